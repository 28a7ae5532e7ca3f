#pragma once
// Every module type of the program: the families below the module editors
// (hosting/builtin_registrations.cpp), then the module editors' families, which give built-in
// types their document twins (panel controls keep their per-patch values there). A new family of
// module types is added to one of those two lists. Programs that open documents call this once at
// start-up (the application, the headless player, the exported plug-in's runtime, which links no
// window layer); later calls do nothing.

namespace kv {

void register_all_modules();

} // namespace kv
