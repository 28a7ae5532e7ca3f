/*
 * Builds the panel of a hosted VST plug-in: the plug-in's own editor inside a child window, or a
 * parameter table when it has no editor. The service registers itself with the program's hosting
 * services, and BuildPanel picks the pane from the wrapper's flags, then nests it in a scrolling
 * frame and the module's patch selector. The table is filled entirely in its constructor, while
 * the editor pane opens nothing until its Open runs.
 */
#include "shell/vst_panes.h"

#include "hosting/hosting_services.h"
#include "model/base/iterator.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/param_services.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "platform/gui/window.h"
#include "platform/vst/vst2.h"
#include "shell/views.h"

#include <memory>

namespace kv {

namespace {

constexpr platform::ColorRef vst_table_text = platform::rgb(0, 0, 0);

// A null visual leaves its cell empty, so a factory's result can be passed on unchecked.
void place_owned(CGroup& table, CVisualOb* visual, int row, int column) {
    if (visual == nullptr) return;
    visual->SetFlags(VF_OWNED, true);
    table.AddItem(visual, row, column);
}

void place_label(CGroup& table, const std::string& text, int row, int column) {
    auto* label = new CMyTextLabel(text, {}, true);
    label->SetTextColor(vst_table_text);
    place_owned(table, label, row, column);
}

bool is_program_parameter(const std::string& name) {
    return name == "Program" || name == "Program Name";
}

} // namespace

CControlClient_vst1::CControlClient_vst1(Ctl_VST_Plugin& module) {
    SetFlags(VF_OWNED, true);
    SetRowSeparators(true);
    place_label(*this, "Name", 0, 0);
    place_label(*this, "Value", 0, 1);
    place_label(*this, "Units", 0, 2);
    int row = 1;
    // Row and tab index advance separately: a parameter with a control, then a renamable one
    // without, then another with a control take rows 1, 2 and 3 but tab indexes 0 and 1.
    int tab = 0;
    std::unique_ptr<GenericIterator<generic_parameter>> it = module.GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        generic_parameter* p = it->CurrentItem();
        if (p == nullptr || !p->follows_programs() || is_program_parameter(p->get_name())) continue;
        CVisualOb* control = p->create_panel_control();
        if (control != nullptr) {
            control->SetTabIndex(tab++);
            place_owned(*this, control, row, 1);
            place_label(*this, p->get_units_text(), row, 2);
        } else if (!p->is_renamable()) {
            // Without a control or a name to edit, the parameter gets no row; row has not
            // advanced, so no gap is left.
            continue;
        }
        // The name cell follows its parameter through a message map that lives as long as the
        // table.
        auto map = std::make_unique<ParamMsgMap>(p, ParamMsgMap::KIND_NAME);
        // The name visual must be made first, because the move below empties map.
        CVisualOb* name = map->create_panel_control();
        if (PanelWidgetFactory* factory = get_panel_widget_factory())
            factory->adopt_param_msg_map(this, std::move(map));
        place_owned(*this, name, row, 0);
        ++row;
    }
}

void CControlClient_vst1::Draw(platform::DeviceContext& dc) {
    FillBackgroundTile(dc);
    CGroup::Draw(dc);
}

CControlClient_vst2::CControlClient_vst2(VST_Wrapper& wrapper) : wrapper_(wrapper) {
    SetFlags(VF_OWNED, true);
}

CControlClient_vst2::~CControlClient_vst2() {
    wrapper_.CloseEditor();
}

VisualSize CControlClient_vst2::GetPreferredSize() {
    const EditorRect r = wrapper_.GetEditorRect();
    return {r.right - r.left, r.bottom - r.top};
}

void CControlClient_vst2::Open() {
    platform::Window& window = CreateShownChildWnd();
    const uintptr_t id = platform::native_window_id(window);
    if (id == 0) return;
    CWndOb::Open();
    // The plug-in takes the id as its parent window.
    wrapper_.OpenEditor(reinterpret_cast<void*>(id)); // NOLINT(performance-no-int-to-ptr)
}

// The editor may not be open here, since Open returns early on a zero id, hence the check.
void CControlClient_vst2::Close() {
    if (wrapper_.IsEditorOpen()) wrapper_.CloseEditor();
    CWndOb::Close();
}

vst_panes_service::vst_panes_service() {
    program_hosting_services().vst_panels = this;
}

vst_panes_service::~vst_panes_service() {
    program_hosting_services().vst_panels = nullptr;
}

void vst_panes_service::BuildPanel(CVisualOb& host, Ctl_VST_Plugin& module) {
    auto* frame = new ScrollDecorator();
    frame->SetScrollMode(ScrollDecorator::MODE_SIZE_TO_TREE);
    frame->SetTabIndex(0);
    VST_Wrapper& wrapper = module.GetWrapper();
    if ((wrapper.GetFlags() & vst2::eff_flags_has_editor) != 0)
        frame->AddChild(new CControlClient_vst2(wrapper), true);
    else
        frame->AddChild(new CControlClient_vst1(module), true);
    CVisualOb* outer = module.CreatePatchSelector(frame);
    host.AddChild(outer, true);
    // A view's root also records the outermost visual, the one just added as its child; for
    // another kind of host the cast gives null and adding the child is enough.
    if (auto* root = dynamic_cast<CKorvantisViewBase*>(&host)) root->SetHosted(outer);
}

} // namespace kv
