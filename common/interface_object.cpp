/*
 * Fills in plug descriptors and reads the numeric range out of their metadata text. Both
 * constructors end in apply_construction_rule, so the flags read back can hold one bit more than
 * were passed in.
 */
#include "common/interface_object.h"

#include "common/helpers.h"

#include <string_view>

namespace kv {

InterfaceObject::InterfaceObject(void* value_address, std::string name, int32_t direction, int32_t datatype,
                                 std::string default_text, std::string metadata, int32_t flags,
                                 std::string help_text, float** buffer_pointer_address)
    : buffer_pointer_address_(buffer_pointer_address), direction_(direction),
      help_text_(std::move(help_text)), name_(std::move(name)), default_text_(std::move(default_text)),
      metadata_(std::move(metadata)), flags_(flags), datatype_(datatype), value_address_(value_address) {
    apply_construction_rule();
}

// A null text in the table row becomes an empty one, since building a std::string from a null
// pointer is undefined; both addresses stay null.
InterfaceObject::InterfaceObject(const plug_table_entry& entry)
    : direction_(entry.direction), name_(entry.name ? entry.name : ""),
      default_text_(entry.default_text ? entry.default_text : ""),
      metadata_(entry.metadata ? entry.metadata : ""), flags_(entry.flags), datatype_(entry.datatype) {
    apply_construction_rule();
}

void InterfaceObject::apply_construction_rule() {
    if (direction_ == DR_IN && datatype_ == DT_FSAMPLE && (flags_ & (IO_AUDIO_INPUT | IO_NO_POLYPHONY)) == 0)
        flags_ |= IO_AUDIO_INPUT;
}

void InterfaceObject::get_range(plug_range& range) const {
    range = plug_range{};
    std::vector<std::string> tokens;
    std::string_view rest = metadata_;
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of(" ,");
        if (cut == std::string_view::npos) {
            tokens.emplace_back(rest);
            break;
        }
        tokens.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
        // Blanks after a separator are skipped, so "10, 0, 5, 1" makes four tokens. A blank before
        // a comma leaves an empty token: "10 ,0,5,1" counts five and keeps the defaults.
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
                                 rest.front() == '\r' || rest.front() == '\v' || rest.front() == '\f'))
            rest.remove_prefix(1);
        if (tokens.size() > 4) return;
    }
    if (tokens.size() != 4) return;
    for (int i = 0; i < 4; ++i) range.v[i] = cstring_to_double(tokens[static_cast<size_t>(i)]);
}

// The metadata "-1" is a single token, so get_range gives the defaults for this descriptor.
const InterfaceObject& InterfaceObject::default_descriptor() {
    static const InterfaceObject d(nullptr, "?", DR_IN, DT_FSAMPLE, "", "-1", 0, "", nullptr);
    return d;
}

} // namespace kv
