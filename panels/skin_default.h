#pragma once
// The program's own default skin, drawn here from geometry alone: every image the panels ask
// for, with its description text, and the text styles. The files are committed under
// resources/skins/default/ and installed beside the program; a test draws them again and
// compares bytes, so change the drawing and the committed files together (kv_make_default_skin
// writes them).

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct default_skin_file {
    std::string name; // file name inside the skin folder
    std::vector<uint8_t> bytes;
};

// Every file of the skin, in a fixed order.
std::vector<default_skin_file> make_default_skin();
// Writes them into folder (made when missing). False when a file cannot be written.
bool write_default_skin(const std::string& folder);

} // namespace kv
