#pragma once
// Where the read-only files installed with the program are: skins, prefabs and help pages below
// share/korvantis beside the bin folder that holds the executable.

#include <string>

namespace kv {

// Empty when the executable's folder cannot be found.
std::string installed_defaults_folder();

} // namespace kv
