// The document the panel tab group case of the window suite opens:
//
//   kv_panel_tab_group_document make OUT   a new patch whose front panel holds a group box, a tab
//                                          box inside it with the pages "Controls" and "Knobs"
//                                          showing the second, and on that page a slider drawn
//                                          as a knob; Main's structure and panel windows open;
//                                          saved as OUT
//   kv_panel_tab_group_document read DOC   prints the tab box's page names, its page and its
//                                          entries ("title@page:left,top,right,bottom")
//
// Made at every run, so that a change to the stored form reaches the case too.

#include "common/app_services.h"
#include "editors/control.h"
#include "editors/editor_registration.h"
#include "editors/panel_box.h"
#include "editors/tab_box.h"
#include "model/container.h"
#include "model/container_registration.h"
#include "model/document.h"
#include "model/module_factory.h"
#include "platform/framework/user_services.h"
#include "shell/string_table.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kv;

int make(CKorvantisDocBase& document, const std::string& out) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    CContainer* main = document.GetMainContainer();
    test::patch_builder inside{*main, "kv_panel_tab_group_document"};
    CUG* group = inside.add("Panel Group", "Group", 40, 40);
    auto* tabs = dynamic_cast<CTabBox*>(inside.add("Paged Group", "Pages", 40, 160));
    CUG* knob = inside.add("Slider", "Level", 200, 40);
    if (!inside.ok || group == nullptr || tabs == nullptr || knob == nullptr) {
        std::fprintf(stderr, "the group box, tab box or slider could not be made\n");
        return 2;
    }
    group->SetTitle("Group");
    group->SetViewRect(VIEW_PANEL, {20, 20, 300, 220});
    tabs->SetViewRect(VIEW_PANEL, {40, 50, 280, 200});
    // The box's features, as a user sets them in the property pane.
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"Page Names", "Controls,Knobs"},
                                      std::pair<const char*, const char*>{"Page", "1"}})
        if (CPlug2* plug = inside.plug(tabs, name)) plug->set_value_text(value);
    inside.set(knob, "Appearance", "3"); // a knob
    // On the second page, relative to the box.
    knob->SetViewRect(VIEW_PANEL, {30, 30, 30 + 60, 30 + 80});
    if (!tabs->AddEntry(knob, 1)) {
        std::fprintf(stderr, "the tab box refused the slider\n");
        return 2;
    }
    // Both of Main's windows, as the program saves them once the panel has been opened: the
    // panel opens after the structure, in front of it.
    main->AddWindowFlag(WINDOW_FLAG_STRUCTURE | WINDOW_FLAG_PANEL);
    if (!inside.ok || !document.OnSaveDocument(out)) return 2;
    return 0;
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
        return 0;
    }
    std::fprintf(stderr, "%s holds no tab box\n", path.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    register_program_strings();
    register_all_modules();
    register_container_module(ModuleFactory::Instance());
    register_document_classes();
    platform::HeadlessUserServices services;
    platform::set_user_services(&services);
    test::quiet_host host;
    program_services().documents = &host;
    document_core_link link;
    program_services().document_links = &link;
    CKorvantisDocBase document;
    int result = 1;
    if (args.size() == 2 && args[0] == "make")
        result = make(document, args[1]);
    else if (args.size() == 2 && args[0] == "read")
        result = read(document, args[1]);
    else
        std::fprintf(stderr, "usage: kv_panel_tab_group_document make OUT | read DOC\n");
    program_services().document_links = nullptr;
    program_services().documents = nullptr;
    platform::set_user_services(nullptr);
    return result;
}
