#pragma once
// The one rule that turns a file name from a document, a setting or a dialog into a full path:
// every reader of a named file (documents, prefabs, WAV and MIDI files, SoundFonts, program banks,
// embedded files) completes its names here, so a name means the same file everywhere.
//
// Any thread; touches the disk only for the case-insensitive look-up.

#include <string>
#include <string_view>

namespace kv {

// The full path of a name of the file kind ("wav", "kv1", ...) whose default folder is given.
// - '\' and '/' both separate folders (documents written elsewhere use '\').
// - A name without an extension gets "." and the kind (not for an empty kind or "*"); a dot that
//   starts the file name is not an extension.
// - An absolute name ("/...") is complete as it stands.
// - A name with a drive ("X:...") or a network name ("\\server\...") cannot be found here: its
//   file name alone is taken, in the kind's folder.
// - Any other name is taken below the kind's folder, leading separators dropped (as it stands
//   when the folder is empty).
// - When that path names nothing, a path that differs only in the case of its letters (element by
//   element, below the folder) is used instead when one exists.
std::string complete_file_path(std::string_view path, std::string_view kind, std::string_view folder);

} // namespace kv
