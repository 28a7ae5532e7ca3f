/*
 * Builds a strip of program controls from a module's parameters and stacks it above the panel it
 * wraps. The constructor adds the elements as row 0 items; the factory further down then adds the
 * panel as the row 1 item. FlowBar computes the row 0 rectangles without moving anything, and both
 * the size query and LayOut rely on it. The buttons act through mappers that hold the module, and
 * the menu class supplies their pop-ups.
 */
#include "panels/patch_sel_decorator.h"

#include "model/base/model_services.h"
#include "model/document/storage/ug_with_patches.h"
#include "model/parameters/generic_parameter.h"
#include "panels/bmp_ctrl.h"
#include "panels/param_controls.h"
#include "panels/text_label.h"
#include "platform/framework/user_services.h"
#include "platform/gui/device_context.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kv {

namespace {

constexpr int panel_row = 1;
constexpr int program_name_width_chars = 15;
constexpr platform::ColorRef bar_colour = 0xFFFFFF;

std::unique_ptr<control_mapper_bmc_menu> menu_mapper(int kind, CUG_with_patches* module) {
    return std::make_unique<control_mapper_bmc_menu>(kind, module, nullptr);
}

// The parameter's default control, widened for a program's name where it is a list or a text.
CVisualOb* default_control(generic_parameter& parameter, int width_chars) {
    // Width 0 keeps the control's own width. A control that is neither list nor edit is returned
    // unwidened, and null is left to the caller to skip.
    CVisualOb* control = parameter.create_panel_control();
    if (control == nullptr || width_chars <= 0) return control;
    if (auto* list = dynamic_cast<CMyCombobox*>(control))
        list->SetWidthChars(width_chars);
    else if (auto* edit = dynamic_cast<CMyEdit*>(control))
        edit->widthChars = width_chars;
    return control;
}

} // namespace

CPatchSelDecorator::CPatchSelDecorator(CUG_with_patches* module) {
    SetFlags(VF_OWNED, true);
    SetTabIndex(1);
    // Without a module the bar stays empty: not even FILE and COPY are added.
    if (module == nullptr) return;
    generic_parameter* program = module->FindParameter("Program", false);
    generic_parameter* program_name = module->FindParameter("Program Name", false);
    generic_parameter* channel = module->FindParameter("Channel", false);
    if (program != nullptr) {
        AddElement(new CMyBmpCtrl("arrow_left",
                                  menu_mapper(control_mapper_bmc_menu::kind_previous_program, module)));
        AddElement(
            new CMyBmpCtrl("arrow_right", menu_mapper(control_mapper_bmc_menu::kind_next_program, module)));
    }
    if (program_name != nullptr) {
        if (CVisualOb* names = default_control(*program_name, program_name_width_chars)) AddElement(names);
        AddElement(
            new CMyBmpCtrl("drop_down", menu_mapper(control_mapper_bmc_menu::kind_program_menu, module)));
    }
    if (channel != nullptr) {
        // Grouping makes the label and the channel control one element, so the flow measures them
        // together and a wrap cannot part them.
        auto* group = new CGroup;
        // On the bar's white as FILE and COPY stand, not on a label's own ground.
        auto* label = new CMyTextLabel("Chan", {}, true);
        label->SetTextColor(platform::rgb(0, 0, 0));
        label->SetFlags(VF_OWNED, true);
        group->AddItem(label, 0, 0);
        if (CVisualOb* control = default_control(*channel, 0)) {
            // AddElement marks just the group as owned; what lies inside it needs the flag set
            // separately.
            control->SetFlags(VF_OWNED, true);
            group->AddItem(control, 0, 1);
        }
        AddElement(group);
    }
    auto* file = new CMyTextButton("FILE", {}, button_colour, button_colour,
                                   menu_mapper(control_mapper_bmc_menu::kind_bank_menu, module));
    file->SetTransparent(true);
    file->SetTextColor(button_colour);
    AddElement(file);
    auto* copy = new CMyTextButton(" COPY", {}, button_colour, button_colour,
                                   menu_mapper(control_mapper_bmc_menu::kind_copy_patches, module));
    copy->SetTransparent(true);
    copy->SetTextColor(button_colour);
    AddElement(copy);
}

CPatchSelDecorator::~CPatchSelDecorator() {
    // Closing happens here, while children_ and items_ still exist, because this class's
    // RemoveChild and CreateChildIterator use them; by the time the base destructor runs they are
    // gone.
    CPaintObject::Close();
    // A bar that was built and never opened still holds its owned children.
    DeleteOwnedChildren();
}

void CPatchSelDecorator::AddElement(CVisualOb* element) {
    element->SetFlags(VF_OWNED, true);
    // Tab indexes start at 1, which leaves 0 for the panel: the first element gets column 0 and
    // tab index 1.
    element->SetTabIndex(next_column_ + 1);
    AddItem(element, 0, next_column_);
    ++next_column_;
}

CVisualOb* CPatchSelDecorator::AddItem(CVisualOb* visual, int row, int column) {
    // The check comes before any change, so a rejected call leaves the children and items as they
    // were. Layout follows the order of adding; FlowBar does not read the column.
    if (row < 0 || column < 0) throw std::invalid_argument("negative row or column in a patch selector");
    CVisualOb::AddChild(visual, false);
    items_.push_back({visual, row, column});
    return visual;
}

void CPatchSelDecorator::RemoveChild(CVisualOb* child) {
    CVisualOb::RemoveChild(child);
    // A cell left behind would make the next FlowBar measure a visual that may already be deleted.
    std::erase_if(items_, [&](const CGroup::group_item& i) { return i.visual == child; });
}

std::unique_ptr<it_visual_ob> CPatchSelDecorator::CreateChildIterator() {
    return std::make_unique<it_visual_ob_list>(children_);
}

CVisualOb* CPatchSelDecorator::FindPanel() const {
    for (const CGroup::group_item& item : items_)
        if (item.row == panel_row) return item.visual;
    return nullptr;
}

std::vector<VisualRect> CPatchSelDecorator::FlowBar(int width, int& bottom) {
    std::vector<VisualRect> rects;
    int x = 0;
    int y = 0;
    bottom = 0;
    // At width 100, elements 60, 30 and 20 wide land at x 0, at x 60 and, since 90 + 20 exceeds
    // 100, at x 0 of the row starting at y 24. An exact fit stays on its row.
    for (const CGroup::group_item& item : items_) {
        if (item.row != 0) continue;
        const VisualSize size = item.visual->GetPreferredSize();
        // Also for the first element: one wider than the bar leaves the first row empty.
        if (x + size.cx > width) {
            y += row_height;
            x = 0;
        }
        // Centred in the row: an element 20 pixels high in the first row gets top 2 and bottom 22.
        // The bar's bottom is the lowest element edge, not the row's edge, so with such elements
        // alone the panel starts at 22.
        const int top = y + (row_height - size.cy) / 2;
        rects.push_back({x, top, x + size.cx, top + size.cy});
        x += size.cx + column_gap_;
        bottom = std::max(bottom, top + size.cy);
    }
    return rects;
}

VisualSize CPatchSelDecorator::GetPreferredSize() {
    // A 200 x 100 panel under a bar whose bottom comes out at 24 gives 200 x 124. Without a panel
    // the width is 0, so each element of nonzero width starts a new row. The local bottom leaves
    // bar_bottom_ as last laid out.
    CVisualOb* panel = FindPanel();
    const VisualSize size = panel != nullptr ? panel->GetPreferredSize() : VisualSize{};
    int bottom = 0;
    (void)FlowBar(size.cx, bottom);
    return {size.cx, size.cy + bottom};
}

void CPatchSelDecorator::SetRect(const VisualRect& rect) {
    const VisualRect current = GetRect();
    if (rect.width() == current.width() && rect.height() == current.height()) {
        CPaintObject::SetRect(rect);
        return;
    }
    CPaintObject::SetRect(rect);
    LayOut();
}

void CPatchSelDecorator::Open() {
    CPaintObject::Open();
    // The skinned buttons know their size only once their images are loaded, on opening.
    LayOut();
}

void CPatchSelDecorator::LayOut() {
    const VisualRect rect = GetRect();
    const std::vector<VisualRect> rects = FlowBar(rect.width(), bar_bottom_);
    size_t next = 0;
    // FlowBar skipped the same items in the same order, so the rectangles match the row 0 items
    // one to one.
    for (const CGroup::group_item& item : items_)
        if (item.row == 0) item.visual->SetRect(rects[next++]);
    if (CVisualOb* panel = FindPanel()) panel->SetRect({0, bar_bottom_, rect.width(), rect.height()});
}

bool CPatchSelDecorator::IsChildInEditMode(CVisualOb& child) {
    return &child == FindPanel() && InEditMode();
}

void CPatchSelDecorator::SetFocus() {
    if (CVisualOb* best = first_in_tab_order(*this))
        best->SetFocus();
    else
        CPaintObject::SetFocus();
}

void CPatchSelDecorator::Draw(platform::DeviceContext& dc) {
    dc.FillSolidRect(GetClientRect(), bar_colour);
}

// --- installation ---------------------------------------------------------------------------------

namespace {

class panel_patch_selector final : public patch_selector_factory {
  public:
    CVisualOb* CreatePatchSelector(CUG_with_patches& module, CVisualOb& panel) override {
        auto* bar = new CPatchSelDecorator(&module);
        bar->AddItem(&panel, panel_row, 0);
        panel.SetTabIndex(0);
        return bar;
    }
};

// The pop-up menus of the bar's buttons (and of any menu button on a panel).
class panel_mapper_menus final : public control_mapper_menus {
  public:
    // The choices pop up at the pointer; the one picked comes back to the button as a menu
    // command, which its mapper hands to the module.
    void PopupChoiceMenu(generic_parameter& parameter, mapped_bitmap_widget* widget) override {
        auto* visual = dynamic_cast<CVisualOb*>(widget);
        if (visual == nullptr) return;
        // The position handed on is the button's lower left corner, converted to window
        // coordinates.
        const VisualPoint at = visual->LocalToWindow(0, visual->GetClientRect().bottom);
        visual->PopupChoiceMenu(at.x, at.y, parameter);
    }
    void PopupBankMenu(mapped_text_button* button) override {
        auto* visual = dynamic_cast<CVisualOb*>(button);
        if (visual == nullptr) return;
        const std::vector<platform::PopupMenuItem> menu = {
            {ID_LOAD_BANK, "Load Bank", false, true, {}},
            {ID_SAVE_BANK, "Save Bank", false, true, {}},
            {ID_LOAD_PROGRAM, "Load Inst", false, true, {}},
            {ID_SAVE_PROGRAM, "Save Inst", false, true, {}},
        };
        // Names the receiver before the menu opens: the command sent afterwards carries the choice
        // and a point but no target.
        CVisualOb::SetContextMenuObject(visual);
        const int chosen = platform::popup_menu(menu);
        const VisualPoint p = CVisualOb::GetLastMousePoint();
        CVisualOb::SendContextMenuCommand(chosen, p.x, p.y);
    }
};

} // namespace

void install_patch_selector(bool on) {
    // Static, so the pointers stored in the services stay valid after this call returns.
    static panel_patch_selector selector;
    static panel_mapper_menus menus;
    program_model_services().patch_selectors = on ? &selector : nullptr;
    program_model_services().mapper_menus = on ? &menus : nullptr;
}

} // namespace kv
