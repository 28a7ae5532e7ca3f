#pragma once
// Value texts as parameters show and take them, shared by the parameters that present settings
// which are not plugs (a module's settings, a hosted plug-in's, a sequencer's).

#include <string>

namespace kv {

// A list item text: "," and "=" would split or number the enumeration, so they are shown as ";"
// and ":" there.
std::string enum_item_text(std::string text);

// A number as a short text, and texts read as a number: a text that is not one reads as 0, and a
// float is held inside its range.
std::string adapter_double_text(double value);
float adapter_text_to_float(const std::string& text);
int adapter_text_to_int(const std::string& text);

} // namespace kv
