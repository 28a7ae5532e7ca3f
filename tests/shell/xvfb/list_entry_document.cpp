// The documents the list entry and text entry cases of the window suite open:
//
//   kv_list_entry_document make OUT       a new patch whose front panel holds a list entry wired
//                                         to the page of a tab box with the pages "Page 1" and
//                                         "Page 2", showing the first; Main's structure and
//                                         panel windows open; saved as OUT
//   kv_list_entry_document read DOC       prints the value the entry's plug holds and the tab
//                                         box's page (0 for the first page)
//   kv_list_entry_document make_text OUT  the same panel with a text entry in the list entry's
//                                         place, wired to the text of a Text To Float that
//                                         holds "2.5"
//   kv_list_entry_document read_text DOC  prints the text entry's text and the text the Text To
//                                         Float holds
//
// Made at every run, so that a change to the stored form reaches the case too.

#include "editors/control_ob.h"
#include "editors/tab_box.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "panels/control_frame.h"
#include "panels/feature_elements.h"
#include "tests/shell/xvfb/document_tool.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

// The entry of the type given 60 pixels above the tab box, whose outline the cases find it by.
int make(CKorvantisDocBase& document, const std::string& out, bool text) {
    if (!document.OnNewDocument()) {
        std::fprintf(stderr, "no new document\n");
        return 2;
    }
    CContainer* main = document.GetMainContainer();
    test::patch_builder inside{*main, "kv_list_entry_document"};
    CUG* entry =
        text ? inside.add("Text Entry2", "Speed", 40, 40) : inside.add("List Entry2", "Wave List", 40, 40);
    auto* tabs = dynamic_cast<CTabBox*>(inside.add("Paged Group", "Pages", 240, 40));
    const bool made = text ? dynamic_cast<control_ob_text*>(entry) != nullptr
                           : dynamic_cast<control_ob_list*>(entry) != nullptr;
    if (!inside.ok || !made || tabs == nullptr) {
        std::fprintf(stderr, "the entry or tab box could not be made\n");
        return 2;
    }
    entry->SetViewRect(VIEW_PANEL, {20, 20, 180, 44});
    tabs->SetViewRect(VIEW_PANEL, {20, 80, 260, 200});
    // The first page: not the item the case picks, so that a pick that never arrives shows.
    if (CPlug2* plug = inside.plug(tabs, "Page")) plug->set_value_text("0");
    if (!text) {
        inside.wire(entry, "List", tabs, "Page");
    } else {
        CUG* number = inside.add("Text To Float", "Number", 40, 160);
        if (CPlug2* plug = inside.plug(number, "Text")) plug->set_value_text("2.5");
        inside.wire(entry, "Text", number, "Text");
    }
    main->AddWindowFlag(WINDOW_FLAG_STRUCTURE | WINDOW_FLAG_PANEL);
    if (!inside.ok || !document.OnSaveDocument(out)) return 2;
    return 0;
}

// The entry's value and the page of the tab box it is wired to, as the document at path holds them.
int read(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    CPlug2* list = nullptr;
    CTabBox* tabs = nullptr;
    for (CDocOb* child : document.GetMainContainer()->GetChildren()) {
        if (dynamic_cast<control_ob_list*>(child) != nullptr)
            list = static_cast<CUG*>(child)->FindPlug("List");
        if (auto* t = dynamic_cast<CTabBox*>(child)) tabs = t;
    }
    if (list == nullptr || list->GetWireCount() != 1 || tabs == nullptr) {
        std::fprintf(stderr, "%s holds no list entry with one wire or no tab box\n", path.c_str());
        return 2;
    }
    std::printf("%s %d\n", list->GetValueText().c_str(), tabs->GetPage());
    return 0;
}

// The text that the text entry of the document at path gives the module it is wired to.
int read_text(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    for (CDocOb* child : document.GetMainContainer()->GetChildren()) {
        CPlug2* text = dynamic_cast<control_ob_text*>(child) != nullptr
                           ? static_cast<CUG*>(child)->FindPlug("Text")
                           : nullptr;
        if (text != nullptr && text->GetWireCount() == 1) {
            std::printf("%s %s\n", text->GetValueText().c_str(),
                        text->GetFirstPartner()->GetValueText().c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "%s holds no text entry with one wire\n", path.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    // The entry's plugs follow its widget's features: the widgets must be known, as in the program.
    install_panel_elements();
    panel_item_visuals visuals;
    program_model_services().object_visuals = &visuals;
    const int result = test::document_tool::run(
        argc, argv,
        {{"make", 1,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make(d, a[0], false); }},
         {"read", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read(d, a[0]); }},
         {"make_text", 1,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make(d, a[0], true); }},
         {"read_text", 1,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read_text(d, a[0]); }}},
        "kv_list_entry_document make OUT | read DOC | make_text OUT | read_text DOC");
    program_model_services().object_visuals = nullptr;
    return result;
}
