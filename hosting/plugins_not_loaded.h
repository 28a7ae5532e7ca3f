#pragma once
// The report of a document's plug-in modules whose library did not load: a program that opens a
// document says it once, before the document plays without them.
//
// GUI (main) thread only.

#include <string>
#include <vector>

namespace kv {

class CContainer;

// One line for each plug-in module of the container (and those inside it) whose library did not
// load, naming the module's file and, when one is known, why; and one for each module whose type
// the program does not know, naming the type.
std::vector<std::string> plugins_not_loaded(CContainer& top);

} // namespace kv
