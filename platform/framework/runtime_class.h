#pragma once
// Runtime-class records and the serialisable object base.
//
// Every class stored in an archive has one RuntimeClass record: the name written into files, the
// schema number of its stored layout, and a factory that makes an empty object for the reader.
// Records are constant data (no constructor runs for them); the registry that lets a reader find a
// class by its stored name is filled only by explicit registration calls made at start-up, so a
// class that nobody registers cannot be read, whatever the linker kept.
//
// A class declares its record with two lines:
//
//     // widget.h
//     class CWidget : public CThing {
//         KV_DECLARE_RUNTIME_CLASS()
//       public:
//         void Serialize(kv::platform::Archive& ar) override;
//     };
//
//     // widget.cpp
//     KV_IMPLEMENT_SERIAL(CWidget, CThing, 1);
//
// and its registration function calls kv::platform::RegisterRuntimeClass(CWidget::runtime_class).
//
// The registry is safe to use from any thread; registration belongs at start-up.

#include <cstdint>
#include <memory>
#include <string_view>

namespace kv::platform {

class Archive;
class Object;

struct RuntimeClass {
    // Makes an empty object for the archive reader; the caller owns it.
    using Factory = std::unique_ptr<Object> (*)();

    const char* name;         // as stored in files, in 8-bit characters
    uint16_t schema;          // number of the stored layout the class writes
    bool versionable;         // the reader accepts any stored schema; Serialize asks the archive which one
    Factory factory;          // null for an abstract class, which a reader refuses
    const RuntimeClass* base; // null only for Object

    // True when this class is other or derives from it.
    bool IsDerivedFrom(const RuntimeClass* other) const noexcept;
    // A new empty object, or null for an abstract class.
    std::unique_ptr<Object> CreateObject() const { return factory ? factory() : nullptr; }
};

// The base of every object an archive can store. Objects are identified by address within an
// archive, so they are not copyable.
class Object {
  public:
    static const RuntimeClass runtime_class;

    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    virtual const RuntimeClass* GetRuntimeClass() const { return &runtime_class; }
    // Writes the object's fields when the archive is storing, reads them when it is loading. The
    // base stores nothing.
    virtual void Serialize(Archive& ar);

    bool IsKindOf(const RuntimeClass* cls) const noexcept { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

// The factory of KV_IMPLEMENT_SERIAL: needs a public default constructor.
template <class T>
std::unique_ptr<Object> CreateObjectOf() {
    return std::make_unique<T>();
}

// Enters a record into the registry under its name. Returns false, leaving the registry unchanged,
// when the name is empty or already registered. The record must live as long as the program.
bool RegisterRuntimeClass(const RuntimeClass& record);
// The registered record of that exact (case-sensitive) name, or null.
const RuntimeClass* FindRuntimeClass(std::string_view name);

} // namespace kv::platform

// Inside the class body. Leaves the class in its public section.
#define KV_DECLARE_RUNTIME_CLASS()                                                                           \
  public:                                                                                                    \
    static const ::kv::platform::RuntimeClass runtime_class;                                                 \
    const ::kv::platform::RuntimeClass* GetRuntimeClass() const override {                                   \
        return &runtime_class;                                                                               \
    }

// In one source file, in the namespace of the class. The stored name is the class name as written.
#define KV_IMPLEMENT_SERIAL(Class, Base, Schema)                                                             \
    constinit const ::kv::platform::RuntimeClass Class::runtime_class {                                      \
#Class, Schema, false, &::kv::platform::CreateObjectOf < Class>, &Base::runtime_class                \
    }

// As KV_IMPLEMENT_SERIAL, for a class whose reader copes with every stored schema.
#define KV_IMPLEMENT_SERIAL_VERSIONABLE(Class, Base, Schema)                                                 \
    constinit const ::kv::platform::RuntimeClass Class::runtime_class {                                      \
#Class, Schema, true, &::kv::platform::CreateObjectOf < Class>, &Base::runtime_class                 \
    }

// A class that is never made by a reader (its objects are always of a derived class).
#define KV_IMPLEMENT_ABSTRACT(Class, Base)                                                                   \
    constinit const ::kv::platform::RuntimeClass Class::runtime_class {                                      \
#Class, 0xFFFF, false, nullptr, &Base::runtime_class                                                 \
    }
