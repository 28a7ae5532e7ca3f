/*
 * Implements a panel item whose content is the front panel of a sibling in the same container. The
 * choice is held as the sibling's title and turned into a module or a list position on demand by
 * scanning the parent's children, so no pointer to a sibling can go stale. The setters behind the
 * two parameters change the field, mark the document modified and end in NotifyChanged.
 * Serializing and menus go straight to CDocOb, past the module classes between.
 */
#include "editors/portal.h"

#include "editors/editor_services.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "platform/framework/archive.h"

#include <algorithm>

namespace kv {

KV_IMPLEMENT_SERIAL(CPortal, CUG, 1);

namespace {
// A sub panel stores its scroll mode; older ones size to their tree.
constexpr int32_t rev_scroll_mode = 68;
} // namespace

namespace {

// The list parser splits items at "," and reads a number after "=": a title holding either would
// add items or renumber the ones after it.
std::string list_item_text(std::string title) {
    // One character replaces one character, for the shown text only: "Lead,A=1" is listed as
    // "Lead;A:1", while target_name_ keeps the real title.
    std::replace(title.begin(), title.end(), ',', ';');
    std::replace(title.begin(), title.end(), '=', ':');
    return title;
}

// GetCandidates casts whatever passes here to CUG without a check, so a type added to this test
// must derive from CUG. Null gives false.
bool is_candidate(CDocOb* object) {
    return dynamic_cast<CContainer*>(object) != nullptr || dynamic_cast<Ctl_VST_Plugin*>(object) != nullptr;
}

} // namespace

CPortal::CPortal(Module_Info* record)
    : panel_rect_ug(record, DocRect{0, 0, 200, 150}, other_views::none),
      sub_panel_parameter_(*this, "Sub Panel", &CPortal::SetTargetIndex, &CPortal::GetTargetIndex,
                           &CPortal::GetTargetList),
      scroll_parameter_(*this, "Scroll Bars", &CPortal::SetScrollMode, &CPortal::GetScrollMode,
                        std::string("Auto,None,Enable")),
      parameters_{&sub_panel_parameter_, &scroll_parameter_} {}

// The module's destructor tells the observers (16) before the parameters go.
CPortal::~CPortal() = default;

void CPortal::Serialize(platform::Archive& ar) {
    // The module part is not stored: a portal has no plugs, title or structure box of its own.
    CDocOb::Serialize(ar); // NOLINT(bugprone-parent-virtual-call)
    if (ar.IsStoring()) {
        ar.WriteText(target_name_);
        WritePanelRect(ar);
        ar.WriteInt32(scroll_mode_);
        return;
    }
    // Reading follows the order of writing: title, rectangle, mode.
    target_name_ = ar.ReadText();
    ReadPanelRect(ar);
    // A file of revision 67 has no mode word; reading one there would take bytes that belong to
    // what follows. Mode 3 is set this way and has no item in the "Scroll Bars" list, which names
    // 0 to 2.
    scroll_mode_ = FileVersion(ar) >= rev_scroll_mode ? ar.ReadInt32() : SCROLL_SIZE_TO_TREE;
}

CVisualOb* CPortal::CreateVisual(int view_kind) {
    if (view_kind != VIEW_PANEL || program_editor_services().portal_visuals == nullptr) return nullptr;
    return program_editor_services().portal_visuals(*this);
}

void CPortal::OnSkinChanged() {
    // A hosted plug-in as target, or no target at all, makes the cast null and nothing happens.
    if (auto* container = dynamic_cast<CContainer*>(FindTarget())) container->OnSkinChanged();
}

void CPortal::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    CDocOb::AddContextMenuItems(menu, x, y, view_kind); // NOLINT(bugprone-parent-virtual-call)
}

void CPortal::OnMenuCommand(int view_kind, int command_id) {
    CDocOb::OnMenuCommand(view_kind, command_id); // NOLINT(bugprone-parent-virtual-call)
}

std::unique_ptr<GenericIterator<generic_parameter>> CPortal::GetParameterIterator() {
    return std::make_unique<it_parameter_list>(parameters_);
}

// --- Target ----------------------------------------------------------------------------------------

std::vector<CUG*> CPortal::GetCandidates() {
    std::vector<CUG*> found;
    auto* container = dynamic_cast<CContainer*>(GetParent());
    if (container == nullptr) return found;
    for (CDocOb* child : container->GetChildren())
        if (is_candidate(child)) found.push_back(static_cast<CUG*>(child));
    return found;
}

std::string CPortal::GetTargetList() {
    std::string list = none_text;
    for (CUG* candidate : GetCandidates()) list += "," + list_item_text(candidate->GetTitle());
    return list;
}

int CPortal::GetTargetIndex() {
    const std::vector<CUG*> candidates = GetCandidates();
    // The title is the only key: if candidates 2 and 3 share a title, choosing 3 reads back as 2.
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i]->GetTitle() == target_name_) return static_cast<int>(i) + 1;
    return 0;
}

void CPortal::SetTargetIndex(int index) {
    const std::vector<CUG*> candidates = GetCandidates();
    // With two candidates 0, 1 and 2 are accepted. The sign is tested first, because a negative
    // index cast to size_t would be huge.
    if (index < 0 || static_cast<size_t>(index) > candidates.size()) return;
    // An empty name, rather than "<none>", so that a sibling titled "<none>" is not taken.
    target_name_ = index == 0 ? std::string() : candidates[static_cast<size_t>(index) - 1]->GetTitle();
    SetModified();
    NotifyChanged();
}

CUG* CPortal::FindTarget() {
    // Without this test an untitled candidate would match a portal that has no target.
    if (target_name_.empty()) return nullptr;
    for (CUG* candidate : GetCandidates())
        if (candidate->GetTitle() == target_name_) return candidate;
    return nullptr;
}

void CPortal::SetScrollMode(int mode) {
    scroll_mode_ = mode;
    SetModified();
    NotifyChanged();
}

void CPortal::NotifyChanged() {
    Notify(NOTIFY_PORTAL_CHANGED, reinterpret_cast<intptr_t>(this));
    // A portal outside a container has no parent, so then its own observers alone are told.
    if (CDocOb* parent = GetParent()) parent->Notify(NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(this));
}

void register_portal(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CPortal::runtime_class);
    static constexpr module_row rows[] = {{"Sub Panel", nullptr, editor_factory<CPortal>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
