/*
 * Builds the automation pane out of panel controls bound to an object's settings and, for a
 * container, to the patch parameters of its modules. The factory passes other pane kinds on to the
 * property panes and for its own kind puts the tables into a scroll frame. The table constructors
 * make all rows in one pass; from then on edits travel through the attach_to bindings. Cells are
 * bound to variables that the tables own, so each table's destructor removes its cells before its
 * members go.
 */
#include "shell/automation_pane.h"

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_msg_map.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "panels/converters.h"
#include "panels/feature_elements.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "panels/text_labels2.h"
#include "platform/gui/device_context.h"
#include "shell/views.h"

#include <string>

namespace kv {

namespace {

constexpr platform::ColorRef automation_header_colour = platform::rgb(100, 100, 150);
constexpr short automation_style = 4; // the skin's "User 1"
// The blanks widen the controller column.
constexpr char controller_header[] = "Ctrlr                      ";

// Compares whole names, case included: "Program" is left out, but a setting called "Program 2"
// would still be considered.
bool automation_skips(const std::string& name) {
    return name == "Title" || name == "Program" || name == "Program Name";
}

// Hands out a table's cells and tab indices in building order.
class automation_builder {
  public:
    explicit automation_builder(CGroup& table) : table_(table) {}

    // Accepts null and leaves the cell empty, so callers can pass on the result of
    // create_panel_control unchecked. VF_OWNED marks the visual for DeleteOwnedChildren, which the
    // tables call when they are destroyed.
    void place(CVisualOb* visual, int row, int column) {
        if (visual == nullptr) return;
        visual->SetFlags(VF_OWNED, true);
        table_.AddItem(visual, row, column);
    }
    void place_tabbed(CVisualOb* visual, int row, int column) {
        if (visual == nullptr) return;
        // The order of calls is the tab order, whatever the column. A null visual uses up no
        // index, so the numbers stay without gaps: a first row with all four cells takes 0 to 3
        // and the next row starts at 4.
        visual->SetTabIndex(tab_++);
        place(visual, row, column);
    }
    void header(const char* text, int row, int column) {
        auto* label = new CMyTextLabel(text, {}, true);
        label->SetTextColor(automation_header_colour);
        place(label, row, column);
    }

  private:
    CGroup& table_;
    int tab_ = 0;
};

void fill_white(CVisualOb& table, platform::DeviceContext& dc) {
    // The old background colour is put back after the fill, so the cells drawn next find the
    // context as the caller left it.
    const platform::ColorRef old = dc.SetBkColor(0xFFFFFF);
    dc.FillSolidRect(table.GetClientRect(), 0xFFFFFF);
    dc.SetBkColor(old);
}

// A text entry over a text variable in the table's style.
CMyTextLabel2* automation_text(generic_feature* text, generic_feature& style) {
    auto* label = new CMyTextLabel2;
    label->TextControl().attach_to(text);
    label->StyleControl().attach_to(&style);
    return label;
}

// The element that edits a patch parameter's value, by the value's type; null for numbers,
// which are shown as their value text.
CVisualOb* patch_value_element(PatchParameter_base& p, generic_feature& style) {
    // Each cast tests both the value type and its metadata, so only a string marked as a file name
    // gets the edit box, and a string with other metadata ends up as a label. A null variable
    // fails every cast and ends there too. The label is given its text once, with no binding
    // attached.
    generic_feature* value = p.GetVariable();
    if (dynamic_cast<variable_base<std::string, MetaData_filename>*>(value) != nullptr) {
        auto* edit = new CMyEdit2;
        edit->TextControl().attach_to(value);
        edit->StyleControl().attach_to(&style);
        return edit;
    }
    if (dynamic_cast<variable_base<bool, MetaData_none>*>(value) != nullptr) {
        auto* entry = new CMyBoolEntry;
        entry->BoolControl().attach_to(value);
        entry->StyleControl().attach_to(&style);
        return entry;
    }
    if (dynamic_cast<variable_base<short, MetaData_enum>*>(value) != nullptr) {
        auto* entry = new CMyListEntry;
        entry->ListControl().attach_to(value);
        entry->StyleControl().attach_to(&style);
        return entry;
    }
    return new CMyTextLabel(p.GetValueText(), {}, true);
}

CMyBoolEntry* automation_flag(variable_base<bool, MetaData_none>& flag, generic_feature& style) {
    auto* entry = new CMyBoolEntry;
    entry->BoolControl().attach_to(&flag);
    entry->StyleControl().attach_to(&style);
    return entry;
}

} // namespace

// --- CControlClient_automation -------------------------------------------------------------------

CControlClient_automation::CControlClient_automation(CDocOb& object) {
    SetFlags(VF_OWNED | VF_FILL_WIDTH, true);
    SetRowSeparators(true);
    style_.set_value(automation_style);
    automation_builder build(*this);
    // The title takes row 0. The first setting accepted below puts the column headers into row 1
    // and its own cells into row 2; if none is accepted, the title stands alone. Column 2 gets no
    // cells.
    build.place(new CMyTextLabel("Automation", {}, false), 0, 0);
    int row = 1;
    bool header_done = false;
    std::unique_ptr<GenericIterator<generic_parameter>> it = object.GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
        generic_parameter* p = it->CurrentItem();
        if (p == nullptr || automation_skips(p->get_name()) || !p->can_be_automated()) continue;
        if (!header_done) {
            build.header("Label", row, 0);
            build.header("Default", row, 1);
            build.header(controller_header, row, 3);
            build.header("RPN", row, 4);
            ++row;
            header_done = true;
        }
        CVisualOb* control = p->create_panel_control();
        if (control != nullptr) {
            build.place_tabbed(control, row, 1);
            // One map for each kind of message: the controller's cell goes into column 3 and the
            // NRPN's into column 4. Only the controller has a substitute when the map offers no
            // control of its own; a missing NRPN cell stays blank.
            for (int kind : {ParamMsgMap::KIND_CONTROLLER, ParamMsgMap::KIND_NRPN}) {
                auto map = std::make_unique<ParamMsgMap>(p, kind);
                CVisualOb* cell = map->create_panel_control();
                if (cell == nullptr && kind == ParamMsgMap::KIND_CONTROLLER) {
                    // Without the panels' own list entry, one bound to the map's controller.
                    auto* entry = new CMyListEntry;
                    entry->ListControl().attach_to(find_feature_target_by_name(map.get(), "AUTO_ID"));
                    entry->StyleControl().attach_to(&style_);
                    cell = entry;
                }
                build.place_tabbed(cell, row, kind == ParamMsgMap::KIND_CONTROLLER ? 3 : 4);
                // The cell refers to this map, so the table keeps the map even if no cell was
                // made. Moving the unique_ptr, or growing the vector later, does not move the map
                // itself, and the cell's binding stays valid.
                maps_.push_back(std::move(map));
            }
        } else if (!p->is_renamable()) {
            // With neither a control nor an editable name there is nothing to show. Leaving before
            // ++row lets the next setting use this row, so no blank line appears.
            continue;
        }
        // The name cell edits the parameter's own "Short Name" feature if it has one; otherwise a
        // KIND_NAME map supplies the control and is kept in maps_ like the others. It is placed
        // last, so Tab reaches it after the row's other cells.
        generic_feature* short_name = nullptr;
        if (auto* featured = dynamic_cast<has_features*>(p))
            short_name = find_feature_target_by_name(featured, "Short Name");
        if (short_name != nullptr) {
            build.place_tabbed(automation_text(short_name, style_), row, 0);
        } else {
            auto map = std::make_unique<ParamMsgMap>(p, ParamMsgMap::KIND_NAME);
            build.place_tabbed(map->create_panel_control(), row, 0);
            maps_.push_back(std::move(map));
        }
        ++row;
    }
}

// Members are destroyed before the base class part, so leaving the cells to CGroup would be too
// late: maps_ and style_ would already be gone.
CControlClient_automation::~CControlClient_automation() {
    // The cells watch the maps: they go first.
    Close();
    DeleteOwnedChildren();
}

void CControlClient_automation::Draw(platform::DeviceContext& dc) {
    fill_white(*this, dc);
    CGroup::Draw(dc);
}

// --- CControlClient_automation2 ------------------------------------------------------------------

CControlClient_automation2::CControlClient_automation2(CContainer& container) {
    SetFlags(VF_OWNED | VF_FILL_WIDTH, true);
    SetRowSeparators(true);
    style_.set_value(automation_style);
    // Widths and headers are two arrays read by the same column number, so both need five entries
    // in the same order. The widths add up to 400.
    const int widths[] = {80, 80, 100, 80, 60};
    for (int column = 0; column < 5; ++column) SetColumnWidth(column, widths[column]);
    automation_builder build(*this);
    const char* headers[] = {"Label", "Value", "Controller", "Ignore PC", "Private"};
    for (int column = 0; column < 5; ++column) build.header(headers[column], 0, column);
    CPatchManager* manager = container.GetPatchManager();
    // Without a patch manager the table keeps just its header row.
    if (manager == nullptr) return;
    int row = 1;
    for (const auto& [handle, parameter] : manager->GetParameters()) {
        PatchParameter_base* p = parameter.get();
        if (p == nullptr) continue;
        CPlug2* plug = p->GetPlug();
        CUG* module = plug != nullptr ? plug->GetOwner() : nullptr;
        // Keeps a parameter only if the module owning its plug is this container or lies inside
        // it. One without a plug or an owner is passed over and uses up no row number.
        if (module == nullptr || (module != &container && !module->IsInside(&container))) continue;
        if (CVisualOb* value = patch_value_element(*p, style_)) {
            build.place_tabbed(value, row, 1);
            // The converter lives as long as the controls attached to it: the entry's.
            auto* learn = new control_converter_midi_learn(p);
            // The converter sits between the list entry and the parameter's controller variable:
            // the entry is attached to the converter, and the converter to the variable.
            learn->get_controller_control().attach_to(&p->GetMidiControllerVariable());
            auto* controller = new CMyListEntry;
            controller->ListControl().attach_to(learn);
            controller->StyleControl().attach_to(&style_);
            build.place_tabbed(controller, row, 2);
            build.place_tabbed(automation_flag(p->GetIgnoreProgramChangeVariable(), style_), row, 3);
            build.place_tabbed(automation_flag(p->GetPrivateVariable(), style_), row, 4);
        }
        build.place_tabbed(automation_text(&p->GetNameVariable(), style_), row, 0);
        ++row;
    }
}

// The cells are attached to style_, so they have to go while it still exists.
CControlClient_automation2::~CControlClient_automation2() {
    Close();
    DeleteOwnedChildren();
}

void CControlClient_automation2::Draw(platform::DeviceContext& dc) {
    fill_white(*this, dc);
    CGroup::Draw(dc);
}

// --- the pane ------------------------------------------------------------------------------------

void automation_pane_factory::BuildScrollFrame(CVisualOb& host, CDocOb& object, int pane_kind) {
    if (pane_kind != VIEW_AUTOMATION) {
        properties_.BuildScrollFrame(host, object, pane_kind);
        return;
    }
    auto* frame = new ScrollDecorator();
    frame->SetScrollMode(ScrollDecorator::MODE_SIZE_TO_TREE);
    frame->SetTabIndex(0);
    if (auto* container = dynamic_cast<CContainer*>(&object)) {
        // Both tables share one group because the frame is given a single child here; the object's
        // own settings come first and the patch parameters below them.
        auto* both = new CGroup;
        both->SetFlags(VF_OWNED | VF_PARENT_TIP, true);
        both->AddItem(new CControlClient_automation(object), 0, 0);
        both->AddItem(new CControlClient_automation2(*container), 1, 0);
        frame->AddChild(both, true);
    } else {
        frame->AddChild(new CControlClient_automation(object), true);
    }
    host.AddChild(frame, true);
    // A host that is one of the program's views is also told which frame it now holds; another
    // kind of host just gets the child.
    if (auto* root = dynamic_cast<CKorvantisViewBase*>(&host)) root->SetHosted(frame);
}

void install_automation_panes() {
    // Static because the services keep a plain pointer to it. The assignment replaces the factory
    // set before, so this has to run after the property pane's own set-up; a second call stores
    // the same pointer again.
    static automation_pane_factory factory;
    program_model_services().panes = &factory;
}

} // namespace kv
