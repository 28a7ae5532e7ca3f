// The document the plug-in hang cases of the window suite play, made with a hosted plug-in the
// window program cannot switch on.
//
//   kv_plugin_hang_document make FOLDER NAME OUT   a new document with an oscillator played through
//                                                  the plug-in NAME of the VST folder FOLDER into
//                                                  the speakers, saved as OUT

#include "hosting/plugin_scan.h"
#include "model/catalogue/file_kinds.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "tests/shell/xvfb/document_tool.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

int make(CKorvantisDocBase& document, const std::string& folder, const std::string& name,
         const std::string& out) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    set_plugin_folders(folder, "");
    scan_files_of_kind(KIND_PLUGIN_LIBRARY);
    test::patch_builder main{*document.GetMainContainer(), "kv_plugin_hang_document"};
    CUG* plugin =
        document.GetMainContainer()->InsertModule(VIEW_STRUCTURE, "*P=VST Plugins\\" + name, 200, 40);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s/%s cannot be inserted\n", folder.c_str(), name.c_str());
        return 2;
    }
    main.wire(main.add("Oscillator", "Osc", 20, 40), "Audio Out", plugin, "Signal in");
    main.to_speakers(plugin, "Signal Out", 380, 40);
    if (!main.ok || !document.OnSaveDocument(out)) return 2;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"make", 3,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make(d, a[0], a[1], a[2]); }}},
        "kv_plugin_hang_document make FOLDER NAME OUT");
}
