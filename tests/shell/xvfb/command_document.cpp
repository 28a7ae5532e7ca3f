// The documents the command cases of the window suite make and read back:
//
//   kv_command_document prefab OUT TITLE   a patch holding one envelope module titled TITLE,
//                                          saved as OUT (a prefab to import)
//   kv_command_document wide OUT            a prefab of two envelopes 1400 pixels apart, "Near"
//                                          and "Far", saved as OUT
//   kv_command_document list DOC           "locked 0" or "locked 1" for Main, then a line
//                                          "module TITLE LEFT TOP RIGHT BOTTOM" for each of
//                                          Main's modules (its box in the structure view; tabs
//                                          between the fields)
//
// Made at every run, so that a change to the stored form reaches the cases too.

#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/ug.h"
#include "tests/shell/xvfb/document_tool.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

int prefab(CKorvantisDocBase& document, const std::string& out, const std::vector<std::string>& titles) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    test::patch_builder inside{*document.GetMainContainer(), "kv_command_document"};
    int x = 40;
    for (const std::string& title : titles) {
        inside.add("ADSR", title, x, 40);
        x += 1400;
    }
    if (!inside.ok || !document.OnSaveDocument(out)) return 2;
    return 0;
}

int list(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    CContainer& main = *document.GetMainContainer();
    std::printf("locked %d\n", main.IsLocked() ? 1 : 0);
    for (CDocOb* child : main.GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) {
            const DocRect r = module->GetViewRect(VIEW_STRUCTURE);
            std::printf("module\t%s\t%d\t%d\t%d\t%d\n", module->GetTitle().c_str(), r.left, r.top, r.right,
                        r.bottom);
        }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"prefab", 2,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return prefab(d, a[0], {a[1]}); }},
         {"wide", 1,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) {
              return prefab(d, a[0], {"Near", "Far"});
          }},
         {"list", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return list(d, a[0]); }}},
        "kv_command_document prefab OUT TITLE | wide OUT | list DOC");
}
