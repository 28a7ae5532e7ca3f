// The document the envelope case of the window suite types into, and its reader.
//
//   kv_envelope_document make OUT   a new document with a multistage envelope "Env" in Main, its
//                                   box sized 240 x 180, saved as OUT
//   kv_envelope_document read DOC   prints the envelope's points as its current patch stores them

#include "editors/envelope_editor.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "tests/shell/xvfb/document_tool.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

int make(CKorvantisDocBase& document, const std::string& out) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    test::patch_builder main{*document.GetMainContainer(), "kv_envelope_document"};
    CUG* env = main.add("Multistage Env", "Env", 40, 40);
    if (!main.ok) return 2;
    // Sized by the user: room for the plugs, a picture and the row of boxes under it.
    env->SetViewRect(VIEW_STRUCTURE, {40, 40, 280, 220});
    if (!document.OnSaveDocument(out)) return 2;
    return 0;
}

int read(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    for (CDocOb* child : document.GetMainContainer()->GetChildren())
        if (auto* env = dynamic_cast<Ctl_Env_Edit*>(child)) {
            std::printf("%s\n", env->GetPatchValueText(-1).c_str());
            return 0;
        }
    std::fprintf(stderr, "%s holds no envelope in Main\n", path.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"make", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make(d, a[0]); }},
         {"read", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read(d, a[0]); }}},
        "kv_envelope_document make OUT | read DOC");
}
