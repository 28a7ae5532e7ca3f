/*
 * Keeps a title and a panel rectangle, saves and loads them, and asks the editor services for a
 * picture of them. Saving and the menu methods call CDocOb directly, past the module classes in
 * between, so no module data enters the file and no module commands enter the menu.
 */
#include "editors/panel_box.h"

#include "common/engine_module.h"
#include "editors/editor_services.h"
#include "model/base/iterator.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "platform/framework/archive.h"

namespace kv {

KV_IMPLEMENT_SERIAL(CPanelBox2, CUG, 1);

namespace {
// A group box stores its type part; older ones are all "Panel Group".
constexpr int32_t rev_panel_box_type_part = 41;
} // namespace

CPanelBox2::CPanelBox2(Module_Info* record)
    : panel_rect_ug(record, DocRect{0, 0, 200, 150}, other_views::none),
      title_parameter_(*this, "Title", &CPanelBox2::SetTitle, &CPanelBox2::GetTitle, false, "") {
    // The list points at a member and owns nothing, so the pointer is good only while the box
    // lives.
    parameter_list_.push_back(&title_parameter_);
}

CPanelBox2::~CPanelBox2() {
    NotifyAllAndDetach(NOTIFY_DETACH);
}

void CPanelBox2::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        CDocOb::Serialize(ar); // NOLINT(bugprone-parent-virtual-call): no module part is stored
        ar.WriteText(title_);
        WritePanelRect(ar);
        return;
    }
    if (FileVersion(ar) < rev_panel_box_type_part) {
        // Without a type part in the file the record is found by its catalogue name; if the
        // catalogue has no such record, the one given at construction stays.
        if (Module_Info* record = ModuleFactory::Instance().FindModule("Panel Group")) SetRecord(record);
    } else {
        CDocOb::Serialize(ar); // NOLINT(bugprone-parent-virtual-call)
    }
    // Both branches meet here, because the title and then the rectangle follow in either layout.
    title_ = ar.ReadText();
    ReadPanelRect(ar);
}

CVisualOb* CPanelBox2::CreateVisual(int view_kind) {
    if (view_kind != VIEW_PANEL || program_editor_services().panel_box_visuals == nullptr) return nullptr;
    return program_editor_services().panel_box_visuals(*this);
}

void CPanelBox2::SetTitle(const std::string& title) {
    // Stored before the notification, so an observer that calls GetTitle gets the new text.
    title_ = title;
    Notify(NOTIFY_NAME_CHANGED, 0);
}

std::unique_ptr<GenericIterator<generic_parameter>> CPanelBox2::GetParameterIterator() {
    return std::make_unique<it_parameter_list>(parameter_list_);
}

void CPanelBox2::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    CDocOb::AddContextMenuItems(menu, x, y, view_kind); // NOLINT(bugprone-parent-virtual-call)
}

// A group box only draws: the engine has nothing to run for it.
std::unique_ptr<engine_module> CPanelBox2::CreateDspObject() {
    return nullptr;
}

void CPanelBox2::OnMenuCommand(int view_kind, int command_id) {
    CDocOb::OnMenuCommand(view_kind, command_id); // NOLINT(bugprone-parent-virtual-call)
}

void register_panel_box(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CPanelBox2::runtime_class);
    static constexpr module_row rows[] = {{"Panel Group", nullptr, editor_factory<CPanelBox2>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
