#pragma once
// The persistence registry, one map from a numeric class id to a factory, shared by the
// document-side patch parameters (ids 0, 1, 4, 6, 8) and their engine twins (ids 20 to 24), so
// that an id read from a file or a queue is never ambiguous; and patch_engine_link, what the
// patches need of the engine (its editor-to-engine queue and the engine-side manager's factory),
// which the engine installs.
//
// GUI thread only (the registry is built at start-up and read from the thread that builds the
// engine graph).

#include <cstdint>
#include <map>
#include <memory>

namespace kv {

class lock_free_fifo;
class ug_container;

// --- Persistence registry ---------------------------------------------------------------------

// Class ids of the registry. Document side: the plug data type of the parameter's value.
enum : int {
    PP_TYPE_ENUM = 0,
    PP_TYPE_TEXT = 1,
    PP_TYPE_BOOL = 4,
    PP_TYPE_FLOAT = 6,
    PP_TYPE_INT = 8,
    DSP_PP_TYPE_TEXT = 20,
    DSP_PP_TYPE_ENUM = 21,
    DSP_PP_TYPE_FLOAT = 22,
    DSP_PP_TYPE_BOOL = 23,
    DSP_PP_TYPE_INT = 24,
};

// What the registry makes; users cast to the base they expect (a cast that fails is a class id
// of the other side, handled like an unknown one).
class persistent_object {
  public:
    virtual ~persistent_object() = default;
};

class PersistanceRegister_base {
  public:
    virtual ~PersistanceRegister_base() = default;
    // A new default-constructed object of the registered type.
    virtual std::unique_ptr<persistent_object> create() const = 0;

    using map_type = std::map<int, std::unique_ptr<PersistanceRegister_base>>;
    // The map, built on first use.
    static map_type& registry();
    // Inserts; an id already present keeps its first factory and the answer is false.
    static bool add(int id, std::unique_ptr<PersistanceRegister_base> factory);
    // A new object of the type registered under the id; null when no factory has it.
    static std::unique_ptr<persistent_object> create(int id);
    // As create, cast to T; null when the id is unknown or names another kind of object.
    template <class T>
    static std::unique_ptr<T> create_as(int id) {
        std::unique_ptr<persistent_object> made = create(id);
        auto* typed = dynamic_cast<T*>(made.get());
        if (typed == nullptr) return nullptr;
        (void)made.release();
        return std::unique_ptr<T>(typed);
    }
};

template <class T, int Id>
class PersistanceRegister final : public PersistanceRegister_base {
  public:
    static constexpr int class_id = Id;
    std::unique_ptr<persistent_object> create() const override { return std::make_unique<T>(); }
    // Enters the type into the registry (false when the id was taken).
    static bool Register() { return add(Id, std::make_unique<PersistanceRegister>()); }
};

// --- What patches need of the engine -----------------------------------------------------------

// The engine's bridge puts it in the services record. The default answers that no engine exists:
// nothing is sent.
class patch_engine_link {
  public:
    virtual ~patch_engine_link() = default;
    // The editor-to-engine queue of the engine that runs the receiver with that handle (or builds
    // its graph); null when there is none. Frames committed on it while the graph is built reach
    // the engine at once.
    virtual lock_free_fifo* GetUiToDspQueue(int32_t /*handle*/) { return nullptr; }
    // Makes the engine-side patch manager, registered under the handle, which the engine
    // container keeps as its patch manager.
    virtual void CreateDspPatchManager(int32_t /*handle*/, ug_container& /*container*/) {}
};

patch_engine_link& get_patch_engine_link();

} // namespace kv
