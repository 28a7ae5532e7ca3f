#pragma once
// Plug descriptors: every module type lists its plugs as InterfaceObject values, the position in
// the list being the plug index. One list serves the document module (which makes its plugs from
// it) and the engine module (which binds the plugs to its own members through the two addresses).
//
// The addresses are only meaningful in a list produced by the very engine module they point into;
// a catalogue record's copy was made by a temporary object, so its addresses are never followed.

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Plug directions.
enum : int32_t { DR_IN = 0, DR_OUT = 1, DR_CONTAINER_IO = 2, DR_PARAMETER = 3 };

// Plug data types.
enum : int32_t {
    DT_ENUM = 0,
    DT_TEXT = 1,
    DT_MIDI = 2,
    DT_DOUBLE = 3,
    DT_BOOL = 4,
    DT_FSAMPLE = 5, // audio voltage
    DT_FLOAT = 6,
    DT_VST_PARAM = 7, // hosted plug-in normalised value
    DT_INT = 8,
};

// Descriptor flag bits.
enum : int32_t {
    IO_AUDIO_INPUT = 0x1,
    IO_IGNORE_PATCH_CHANGE = 0x2,
    IO_RENAME = 0x4,
    IO_AUTODUPLICATE = 0x8,
    IO_FILENAME = 0x10,
    IO_SETABLE_OUTPUT = 0x20,
    IO_CUSTOMISABLE = 0x40,
    IO_SEPARATE_INPUTS = 0x80,
    IO_MINIMISED = 0x100,
    IO_NO_POLYPHONY = 0x200,
    IO_UI_COMMUNICATION = 0x400,
    IO_LIST_FOLLOWING = 0x800,
    IO_UNLOCK_ONLY = 0x1000,
    IO_HIDE_WHEN_UNWIRED = 0x2000,
    IO_NO_LIST_CHECK = 0x4000,
    IO_PATCH_STORE = 0x8000,
    IO_UI_PATCH_STORE = 0x10000,
    IO_PRIVATE = 0x20000,
};

// Two pairs, each written high end first; what they scale is up to the plug that reads them.
struct plug_range {
    double v[4] = {100, 0, 10, 0};
};

// Static plug table row of a descriptor registration; texts are UTF-8 (the tables are ours).
struct plug_table_entry {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* default_text;
    const char* metadata;
    int32_t flags;
};

class InterfaceObject {
  public:
    InterfaceObject(void* value_address, std::string name, int32_t direction, int32_t datatype,
                    std::string default_text, std::string metadata, int32_t flags, std::string help_text,
                    float** buffer_pointer_address);
    explicit InterfaceObject(const plug_table_entry& entry);

    int32_t get_direction() const { return direction_; }
    const std::string& get_name() const { return name_; }
    const std::string& get_default() const { return default_text_; }
    const std::string& get_metadata() const { return metadata_; }
    std::string get_help_text() const { return help_text_; }
    int32_t get_flags() const { return flags_; }
    int32_t get_datatype() const { return datatype_; }
    void* get_value_address() const { return value_address_; }
    float** get_buffer_pointer_address() const { return buffer_pointer_address_; }

    // Parses the metadata as four numbers separated by single spaces or commas; anything other
    // than exactly four tokens keeps the defaults 100, 0, 10, 0.
    void get_range(plug_range& range) const;

    // The descriptor of plugs whose index lies past their module's list.
    static const InterfaceObject& default_descriptor();

  private:
    void apply_construction_rule();

    float** buffer_pointer_address_ = nullptr; // not owned
    int32_t direction_ = DR_IN;
    std::string help_text_;
    std::string name_;
    std::string default_text_;
    std::string metadata_;
    int32_t flags_ = 0;
    int32_t datatype_ = DT_FSAMPLE;
    void* value_address_ = nullptr; // not owned
};

using InterfaceObjectArray = std::vector<InterfaceObject>;

} // namespace kv
