/*
 * Builds the small visuals a drawn module asks for: each Add function makes a widget, ties it to
 * the module's variables or event, gives it a rectangle when a host is passed, and hands it over
 * through AddOwnedChild. The class keeps no state, so one static object serves the whole program
 * once install_drawn_editor_visuals has put its address into the model services.
 */
#include "panels/drawn_editor_visuals.h"

#include "model/base/model_services.h"
#include "panels/control_mapper.h"
#include "panels/group.h"
#include "panels/param_controls.h"
#include "panels/text_label.h"
#include "panels/text_labels2.h"
#include "panels/visual_ob.h"

namespace kv {

void drawn_editor_visuals::SetSizeGrip(CVisualOb& module_visual) {
    module_visual.SetFlags(VF_RESIZABLE, true);
}

void drawn_editor_visuals::MakeKeyTarget(CVisualOb& host) {
    // A visual clears the target when it dies, so the target never outlives its host.
    CVisualOb::SetKeyTarget(&host);
}

int drawn_editor_visuals::GetViewType(CVisualOb& visual) {
    return visual.GetViewType();
}

void drawn_editor_visuals::AddEventButton(CVisualOb& module_visual, const std::string& caption,
                                          generic_feature& event) {
    auto* button = new CMyButton(caption, {}, nullptr);
    // The mapper goes with the button's position control; a button whose event has gone presses
    // nothing.
    auto* mapper = new control_mapper_event_trig;
    if (!mapper->bind(&event, &button->PositionControl())) button->PositionControl().detach();
    module_visual.AddOwnedChild(button, false);
}

void drawn_editor_visuals::AddTextReadout(CVisualOb& module_visual, CVisualOb* host, generic_feature& text) {
    auto* label = new CMyTextLabel3;
    // A variable of another type leaves the label following the shared dummy: an empty read-out.
    label->TextControl().attach_to(&text);
    // A host at (10, 20, 110, 70) and a preferred size of 60 by 15 give the label (10, 70, 70,
    // 85). Without a host no rectangle is set here.
    if (host != nullptr) {
        const VisualRect below = host->GetRect();
        const VisualSize size = label->GetPreferredSize();
        label->SetRect({below.left, below.bottom, below.left + size.cx, below.bottom + size.cy});
    }
    module_visual.AddOwnedChild(label, false);
}

void drawn_editor_visuals::AddEditRow(CVisualOb& module_visual, CVisualOb* host,
                                      std::span<const edit_row_cell> cells) {
    auto* row = new CGroup;
    row->SetTabIndex(1);
    // Columns count every cell, tab indices only the edit boxes: label, edit, label, edit take
    // columns 0 to 3, and the two edits get tabs 1 and 2.
    int column = 0;
    int tab = 1;
    for (const edit_row_cell& cell : cells) {
        CVisualOb* item = nullptr;
        if (cell.parameter != nullptr) {
            auto* edit = new CMyEdit(1);
            if (cell.width > 0) edit->widthChars = cell.width;
            edit->SetParameter(cell.parameter);
            edit->SetTabIndex(tab++);
            item = edit;
        } else {
            item = new CMyTextLabel(cell.label, {}, true);
        }
        item->SetFlags(VF_OWNED, true);
        row->AddItem(item, 0, column++);
    }
    if (host != nullptr) {
        const VisualRect below = host->GetRect();
        // Asked for after the loop, when the row holds all its items.
        const VisualSize size = row->GetPreferredSize();
        row->SetRect({below.left, below.bottom, below.left + size.cx, below.bottom + size.cy});
    }
    module_visual.AddOwnedChild(row, false);
}

void install_drawn_editor_visuals() {
    // Static because the services keep only its address; a second call would store the same one.
    static drawn_editor_visuals visuals;
    program_model_services().owner_drawn_visuals = &visuals;
}

} // namespace kv
