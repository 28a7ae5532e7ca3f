// The documents the list memory cases of the window suite open, and what they read back:
//
//   kv_list_memory_document chain N OUT   N list memories (PatchMemListIn_B) in rows of 20, each
//                                         one's List Out wired into the next one's Value; Main's
//                                         structure view open; saved as OUT
//   kv_list_memory_document pair OUT      "First" at (40, 40) with its List Out wired into the Value
//                                         of "Second" below it at (40, 200), and "Alone" at (240, 40)
//                                         wired to nothing; Main's structure view open; saved as OUT
//   kv_list_memory_document read DOC      prints a line for each list memory of the document:
//                                         its title, the title of the module whose output feeds
//                                         its Value ("-" for none) and its Name
//
// Made at every run, so that a change to the stored form reaches the case too.

#include "model/document/container.h"
#include "model/document/document.h"
#include "tests/shell/xvfb/document_tool.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kv;

constexpr const char* kind = "PatchMemListIn_B";

int save(CKorvantisDocBase& document, const test::patch_builder& b, const std::string& out) {
    document.GetMainContainer()->AddWindowFlag(WINDOW_FLAG_STRUCTURE);
    if (!b.ok || !document.OnSaveDocument(out)) {
        std::fprintf(stderr, "%s could not be written\n", out.c_str());
        return 2;
    }
    return 0;
}

int make_chain(CKorvantisDocBase& document, const std::string& count_text, const std::string& out) {
    const int count = std::atoi(count_text.c_str());
    if (count < 1 || !document.OnNewDocument()) {
        std::fprintf(stderr, "no new document of %s list memories\n", count_text.c_str());
        return 2;
    }
    test::patch_builder b{*document.GetMainContainer(), "kv_list_memory_document"};
    CUG* previous = nullptr;
    for (int i = 0; i < count && b.ok; ++i) {
        CUG* module =
            b.add(kind, "Memory " + std::to_string(i + 1), 40 + 160 * (i % 20), 40 + 100 * (i / 20));
        if (previous != nullptr) b.wire(previous, "List Out", module, "Value");
        previous = module;
    }
    return save(document, b, out);
}

int make_pair(CKorvantisDocBase& document, const std::string& out) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    test::patch_builder b{*document.GetMainContainer(), "kv_list_memory_document"};
    CUG* first = b.add(kind, "First", 40, 40);
    CUG* second = b.add(kind, "Second", 40, 200);
    b.add(kind, "Alone", 240, 40);
    b.wire(first, "List Out", second, "Value");
    b.add("Patch Select", "Programs", 240, 200);
    document.GetMainContainer()->AddWindowFlag(WINDOW_FLAG_PANEL);
    return save(document, b, out);
}

int read(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    for (CDocOb* child : document.GetMainContainer()->GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        CPlug2* value = module != nullptr ? module->FindPlug("Value") : nullptr;
        if (value == nullptr || module->FindPlug("List Out") == nullptr) continue;
        CPlug2* from = value->GetWireCount() == 1 ? value->GetFirstPartner() : nullptr;
        CUG* feeder = from != nullptr ? from->GetOwner() : nullptr;
        CPlug2* name = module->FindPlug("Name");
        std::printf("%s\t%s\t%s\n", module->GetTitle().c_str(),
                    feeder != nullptr ? feeder->GetTitle().c_str() : "-",
                    name != nullptr ? name->GetValueText().c_str() : "");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"chain", 2,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make_chain(d, a[0], a[1]); }},
         {"pair", 1,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make_pair(d, a[0]); }},
         {"read", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read(d, a[0]); }}},
        "kv_list_memory_document chain N OUT | pair OUT | read DOC");
}
