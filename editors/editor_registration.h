#pragma once
// Every module type of the program, with the document twins that the module editors give some of
// the built-in rows (panel controls keep their per-patch values there). Programs that open
// documents call this once at start-up; later calls do nothing.

namespace kv {

void register_all_modules();

} // namespace kv
