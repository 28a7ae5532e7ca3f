#pragma once
// Values that are not plugs, offered through the uniform parameter interface so that property
// panes, automation tables and panels can show and set them. Each adapter points at the object it
// serves (never owning it) and is owned by that object.
//
// GUI thread only.

#include "common/interface_object.h"
#include "model/document/container_settings.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/parameter_texts.h"
#include "protocol/codec.h"

#include <array>
#include <cstdint>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv {

class CDocOb;

// The program-wide list of skins, by name in list order; index 0 is the pseudo-skin "global".
// The skins put theirs in the services record at start-up; the default lists "default" and the
// skins read from documents.
class skin_name_list {
  public:
    virtual ~skin_name_list() = default;
    virtual std::vector<std::string> GetSkinNames();
    // A container tells which skin its panel draws from, so that a patch written on its own
    // stores the skins it uses and no others. Nothing by default.
    virtual void MarkSkin(const std::string& /*name*/) {}
};
skin_name_list& get_skin_name_list();

// The container's "Skin", "Program" and "Program Name".
class parameter_cug_xtra final : public generic_parameter {
  public:
    enum kind_t { skin = 0, program = 1, program_name = 2 };
    parameter_cug_xtra(container_settings& container, int kind) : container_(container), kind_(kind) {}

    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override;
    void set_value_text(const std::string& text) override;
    std::string get_name() override;
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override;
    std::string get_metadata_text() override;
    int get_max_value() override;
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

  private:
    container_settings& container_;
    int kind_;
};

// A setting reached through member functions of a document object, in one of four forms: a
// float, an int with a fixed list, an int whose list the object gives, a text (optionally a file
// name with a browse button).
template <class Object>
class parameter_cug_xtra2 final : public generic_parameter {
  public:
    using set_float_t = void (Object::*)(float);
    using get_float_t = float (Object::*)();
    using set_int_t = void (Object::*)(int);
    using get_int_t = int (Object::*)();
    using set_text_t = void (Object::*)(const std::string&);
    using get_text_t = std::string (Object::*)();

    parameter_cug_xtra2(Object& object, std::string name, set_float_t set, get_float_t get)
        : set_float_(set), get_float_(get), object_(object), name_(std::move(name)) {}
    parameter_cug_xtra2(Object& object, std::string name, set_int_t set, get_int_t get, std::string metadata)
        : set_int_(set), get_int_(get), object_(object), name_(std::move(name)),
          metadata_(std::move(metadata)) {}
    parameter_cug_xtra2(Object& object, std::string name, set_int_t set, get_int_t get,
                        get_text_t get_metadata)
        : set_int_(set), get_int_(get), get_metadata_(get_metadata), object_(object), name_(std::move(name)) {
    }
    parameter_cug_xtra2(Object& object, std::string name, set_text_t set, get_text_t get, bool browse,
                        std::string extension)
        : set_text_(set), get_text_(get), object_(object), name_(std::move(name)), browse_(browse),
          extension_(std::move(extension)) {}

    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override {
        if (get_float_ != nullptr) return double_text((object_.*get_float_)());
        if (get_text_ == nullptr)
            return get_int_ != nullptr ? std::to_string((object_.*get_int_)()) : std::string();
        return (object_.*get_text_)();
    }
    void set_value_text(const std::string& text) override {
        if (set_float_ != nullptr)
            (object_.*set_float_)(text_to_float(text));
        else if (set_text_ != nullptr)
            (object_.*set_text_)(text);
        else if (set_int_ != nullptr)
            (object_.*set_int_)(text_to_int(text));
        notify_value_changed();
    }
    std::string get_name() override { return name_; }
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override { return metadata_.empty() && get_metadata_ == nullptr ? 1 : 0; }
    std::string get_metadata_text() override {
        return get_metadata_ != nullptr ? (object_.*get_metadata_)() : metadata_;
    }
    int get_max_value() override { return 0; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return extension_; }
    bool wants_browse_button() override { return browse_; }

  private:
    static std::string double_text(double value);
    static float text_to_float(const std::string& text);
    static int text_to_int(const std::string& text);

    set_float_t set_float_ = nullptr;
    get_float_t get_float_ = nullptr;
    set_int_t set_int_ = nullptr;
    get_int_t get_int_ = nullptr;
    set_text_t set_text_ = nullptr;
    get_text_t get_text_ = nullptr;
    get_text_t get_metadata_ = nullptr;
    Object& object_;
    std::string name_;
    std::string metadata_;
    bool browse_ = false;
    std::string extension_;
};

template <class Object>
std::string parameter_cug_xtra2<Object>::double_text(double value) {
    return adapter_double_text(value);
}
template <class Object>
float parameter_cug_xtra2<Object>::text_to_float(const std::string& text) {
    return adapter_text_to_float(text);
}
template <class Object>
int parameter_cug_xtra2<Object>::text_to_int(const std::string& text) {
    return adapter_text_to_int(text);
}

} // namespace kv
