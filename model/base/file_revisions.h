#pragma once
// The document-file revisions at which a stored layout changed in more than one object's reader.
// Each is the first revision written the new way: a reader takes the newer layout when the file's
// revision (CDocOb::FileVersion) is at least the constant and the older one below it. A change
// that only one reader sees is named in that reader's own source. The revision writers put in a
// file is CDocOb::current_file_version; the numbers below are never written.

#include <cstdint>

namespace kv {

// A stored object begins with its type part, the type's legacy number (an id text later); before,
// a module stored that number after its title and an old view object carried none.
inline constexpr int32_t rev_type_number_leads = 8;

// Modules and wires are stored as document objects with their own type part (and a module with its
// structure rectangle); before, an old view object stood for each, and the ends of a wire were
// stored in either order and listed in their plugs only after loading.
inline constexpr int32_t rev_view_objects_retired = 37;

// Panel controls drawn by their module store two more words after the control block, which
// nothing reads any more; gone again at rev_drawn_control_words_dropped.
inline constexpr int32_t rev_drawn_control_words = 46;
inline constexpr int32_t rev_drawn_control_words_dropped = 53;

// Wires are children of their container; before, only the plugs they join listed them.
inline constexpr int32_t rev_wires_in_container = 47;

// Containers hold programs: their names are stored with the container, "Patch Select" is a module
// of its own rather than a panel control, and a plug-in module is stored as a module with programs.
inline constexpr int32_t rev_container_programs = 50;

// Containers and wires carry their own catalogue record; older ones get "Container" and "Line".
inline constexpr int32_t rev_container_wire_records = 94811;

// The patch manager stores its patch parameters, each naming the plug it belongs to; before, the
// manager held only the patch names and the current patch.
inline constexpr int32_t rev_patch_parameters_stored = 95311;

// A container's children and a patch manager's parameters run up to an end mark (a null object,
// a negative type id); before, a count led them.
inline constexpr int32_t rev_lists_end_at_mark = 95321;

} // namespace kv
