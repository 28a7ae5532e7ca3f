#pragma once
// Values that are not plugs, offered through the uniform parameter interface so that property
// panes, automation tables and panels can show and set them. Each adapter points at the object it
// serves (never owning it) and is owned by that object.
//
// GUI thread only.

#include "common/interface_object.h"
#include "model/document/ug.h"
#include "model/parameters/generic_parameter.h"
#include "protocol/codec.h"

#include <array>
#include <cstdint>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv {

class CContainer;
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

// A list item text: "," and "=" would split or number the enumeration, so they are shown as ";"
// and ":" there.
std::string enum_item_text(std::string text);

// A module's CPU load over its last 100 metering windows, shown on a panel with the states of the
// module's engine copies. It registers for CPU figures while a panel shows it and stops at the
// first figures after the last panel has gone. What the copies spent and their states come from
// the module's engine twin, asked at the end of each metering window ("cpur"): the history never
// reads an engine object.
class parameter_cpu_history final : public generic_parameter, private cpu_load_watcher {
  public:
    static constexpr int history_length = 100;
    static constexpr int panel_width = 120;
    static constexpr int panel_height = 19;

    explicit parameter_cpu_history(CUG& module) : module_(module) {}
    ~parameter_cpu_history() override;
    parameter_cpu_history(const parameter_cpu_history&) = delete;
    parameter_cpu_history& operator=(const parameter_cpu_history&) = delete;

    CVisualOb* create_panel_control() override;
    float get_normalised() override { return 0.0f; }
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return {}; }
    void set_value_text(const std::string& /*text*/) override {}
    std::string get_name() override { return "CPU"; }
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override { return DT_TEXT; }
    std::string get_metadata_text() override { return {}; }
    int get_max_value() override { return 0; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    // Percent of the metering window, oldest sample first (what the panel draws left to right).
    std::array<float, history_length> GetHistory() const;
    // Each sample weighs a quarter against the average before it.
    float GetAverage() const noexcept { return average_; }
    // The average as the panel prints it.
    std::string GetAverageText() const;
    bool IsRegistered() const noexcept { return registered_; }
    // The states (cpu_report::copy_state) of the module's engine copies as the twin last told
    // them, the twin first; none while the module has no twin or its twin has not answered yet.
    std::span<const uint8_t> GetCopyStates() const noexcept;

    // A metering window has ended: asks the module's twin what its copies spent (scale makes the
    // engine's ticks percent). The sample is taken when the answer comes; a module that no engine
    // runs spent nothing.
    void add_sample(float scale) override;
    // The twin's answer ("cpur"). The ticks become a sample only when they answer the ask of the
    // last window's end; any answer (also one to the ask made when a panel opened, which only
    // clears the counters) brings the copies' states.
    void TakeCpuReport(const cpu_report& report);

  private:
    // Asks the twin with a new serial; false when the ask was not made.
    bool ask_engine();
    void push_sample(float percent);
    void unregister();

    CUG& module_;
    // Made when a panel first shows the history: most modules never have one.
    std::unique_ptr<std::array<float, history_length>> ring_;
    float average_ = 0.0f;
    int newest_ = 0;
    bool registered_ = false;
    int32_t last_serial_ = 0;
    // The ask a sample waits for (0: none) and the scale of its window.
    int32_t sample_serial_ = 0;
    float sample_scale_ = 0.0f;
    cpu_report copies_;
    const engine_module* reported_twin_ = nullptr; // whose copies copies_ describes; never followed
};

// The container's "Skin", "Program" and "Program Name".
class parameter_cug_xtra final : public generic_parameter {
  public:
    enum kind_t { skin = 0, program = 1, program_name = 2 };
    parameter_cug_xtra(CContainer& container, int kind) : container_(container), kind_(kind) {}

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
    CContainer& container_;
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

// Shared conversions of parameter_cug_xtra2 (model/document/parameter_adapters.cpp).
std::string adapter_double_text(double value);
float adapter_text_to_float(const std::string& text);
int adapter_text_to_int(const std::string& text);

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
