// What the panel tab group case of the window suite needs besides the program:
//
//   kv_panel_tab_group_document prefab OUT   a prefab holding one tab box, 180 by 160 pixels, with
//                                            the pages "Page 1" and "Page 2": the catalogue keeps
//                                            tab boxes off the insert menus, so the case inserts
//                                            this one as a prefab, the way a user keeps a panel
//                                            part of their own
//   kv_panel_tab_group_document read DOC     prints the tab box's page names, its page and its
//                                            entries ("title@page:left,top,right,bottom"), then
//                                            the panel rectangles of the group box and the tab
//                                            box and the slider's appearance ("group:l,t,r,b
//                                            tabs:l,t,r,b appearance:n")
//
// Made at every run, so that a change to the stored form reaches the case too.

#include "editors/control.h"
#include "editors/panel_box.h"
#include "editors/tab_box.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "tests/shell/xvfb/document_tool.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

int prefab(CKorvantisDocBase& document, const std::string& out) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    test::patch_builder inside{*document.GetMainContainer(), "kv_panel_tab_group_document"};
    auto* tabs = dynamic_cast<CTabBox*>(inside.add("Paged Group", "Pages", 40, 40));
    if (!inside.ok || tabs == nullptr) {
        std::fprintf(stderr, "no tab box could be made\n");
        return 2;
    }
    tabs->SetViewRect(VIEW_PANEL, {0, 0, 180, 160});
    return document.OnSaveDocument(out) ? 0 : 2;
}

// What the document at path holds of the tab box: "pages page entries", each entry as
// "title@page:left,top,right,bottom".
int read(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    for (CDocOb* child : document.GetMainContainer()->GetChildren()) {
        auto* tabs = dynamic_cast<CTabBox*>(child);
        if (tabs == nullptr) continue;
        std::printf("%s %d", tabs->GetPageNamesText().c_str(), tabs->GetPage());
        for (const CTabBox::entry& e : tabs->GetEntries()) {
            const DocRect r = e.object->GetViewRect(VIEW_PANEL);
            std::printf(" %s@%d:%d,%d,%d,%d", e.object->GetTitle().c_str(), e.page, r.left, r.top, r.right,
                        r.bottom);
        }
        std::printf("\n");
        const auto rect_of = [&](const char* name, const DocRect& r) {
            std::printf("%s:%d,%d,%d,%d ", name, r.left, r.top, r.right, r.bottom);
        };
        for (CDocOb* other : document.GetMainContainer()->GetChildren())
            if (dynamic_cast<CPanelBox2*>(other) != nullptr) rect_of("group", other->GetViewRect(VIEW_PANEL));
        rect_of("tabs", tabs->GetViewRect(VIEW_PANEL));
        for (const CTabBox::entry& e : tabs->GetEntries())
            if (auto* module = dynamic_cast<CUG*>(e.object))
                if (CPlug2* appearance = module->FindPlug("Appearance"))
                    std::printf("appearance:%s", appearance->GetValueText().c_str());
        std::printf("\n");
        return 0;
    }
    std::fprintf(stderr, "%s holds no tab box\n", path.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"prefab", 1,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return prefab(d, a[0]); }},
         {"read", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read(d, a[0]); }}},
        "kv_panel_tab_group_document prefab OUT | read DOC");
}
