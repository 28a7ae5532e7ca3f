/*
 * Runs two modal pickers whose list items carry pointers to the document's own objects.
 * OnInitDialog fills the lists, storing each object's address as item data, and OnOK turns the
 * selected items back into objects and changes the document. In the Connect dialog OnSelChange
 * works between the two, rebuilding the target plug list whenever the source plug or target module
 * changes. The selection lives in the controls, so the handlers keep nothing but a reference to
 * the object they were opened on.
 */
#include "shell/editing_dialogs.h"

#include "common/interface_object.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"

namespace kv {

namespace {

// Item data carries the object the item stands for, valid while the dialog is open.
template <class T>
intptr_t item_data_of(T* object) {
    // The address is stored without its type. chosen_object must be given the same T the list was
    // filled with, as a pointer to a base class may differ from one to the derived object.
    return reinterpret_cast<intptr_t>(object);
}

// Answers null when the list has no selection, which GetCurSel reports as a negative index.
// Callers have to test for it.
template <class T>
T* chosen_object(platform::DialogControls& controls, int id) {
    const int index = controls.GetCurSel(id);
    return index < 0 ? nullptr : reinterpret_cast<T*>(controls.GetItemData(id, index));
}

} // namespace

// --- Connect -----------------------------------------------------------------------------------

const platform::DialogTemplate& dlg_connect_ug::Template() {
    using platform::DialogControlKind;
    static const platform::DialogTemplate layout{
        "Connect",
        {
            {IDC_FROM_PLUG, DialogControlKind::list_box, "From Plug", 0, 0, true},
            {IDC_TO_MODULE, DialogControlKind::list_box, "To Module", 1, 0, true},
            {IDC_TO_PLUG, DialogControlKind::list_box, "To Plug", 2, 0, true},
            {IDC_FROM_HINT, DialogControlKind::read_only_text, "", 0, 1, false},
            {IDC_TO_HINT, DialogControlKind::read_only_text, "", 2, 1, false},
        }};
    return layout;
}

void dlg_connect_ug::OnInitDialog(platform::DialogControls& controls) {
    for (CPlug2* plug : module_.GetPlugs())
        if (plug->GetDirection() != DR_PARAMETER)
            controls.AddString(IDC_FROM_PLUG, plug->get_name(), item_data_of(plug));
    // A module whose parent is not a container has no neighbours to offer, so it is listed alone
    // and can still be wired to itself.
    auto* container = dynamic_cast<CContainer*>(module_.GetParent());
    if (container == nullptr) {
        controls.AddString(IDC_TO_MODULE, module_.GetTitle(), item_data_of(&module_));
        return;
    }
    CContainer::position pos = container->GetFirstModulePosition();
    while (pos != CContainer::no_position) {
        // GetNextModule returns the module at pos and moves pos on, which is what ends the loop.
        CUG* module = container->GetNextModule(pos);
        controls.AddString(IDC_TO_MODULE, module->GetTitle(), item_data_of(module));
    }
}

void dlg_connect_ug::FillToPlugs(platform::DialogControls& controls) {
    // Cleared before the choices are checked, so a missing choice leaves the list empty. Clearing
    // also drops an earlier target plug that may not suit the new source.
    controls.ResetContent(IDC_TO_PLUG);
    auto* to_module = chosen_object<CUG>(controls, IDC_TO_MODULE);
    auto* from = chosen_object<CPlug2>(controls, IDC_FROM_PLUG);
    if (to_module == nullptr || from == nullptr) return;
    const int datatype = from->GetDatatype();
    const int direction = from->GetDirection();
    for (CPlug2* plug : to_module->GetPlugs()) {
        const int d = plug->GetDirection();
        // The direction test alone would let property-only plugs through, because their direction
        // also differs from that of the source plug; hence the separate test for DR_PARAMETER.
        if (plug->GetDatatype() == datatype && d != direction && d != DR_PARAMETER)
            controls.AddString(IDC_TO_PLUG, plug->get_name(), item_data_of(plug));
    }
}

void dlg_connect_ug::OnSelChange(platform::DialogControls& controls, int id) {
    switch (id) {
    case IDC_TO_MODULE:
        FillToPlugs(controls);
        break;
    case IDC_FROM_PLUG:
        // The source plug sets the datatype and direction that targets must match, so a new one
        // makes the old list invalid.
        FillToPlugs(controls);
        if (CPlug2* from = chosen_object<CPlug2>(controls, IDC_FROM_PLUG))
            controls.SetWindowText(IDC_FROM_HINT, from->GetHintText());
        break;
    case IDC_TO_PLUG:
        if (CPlug2* to = chosen_object<CPlug2>(controls, IDC_TO_PLUG))
            controls.SetWindowText(IDC_TO_HINT, to->GetHintText());
        break;
    default:
        break;
    }
}

bool dlg_connect_ug::OnOK(platform::DialogControls& controls) {
    CPlug2* from = chosen_object<CPlug2>(controls, IDC_FROM_PLUG);
    CPlug2* to = chosen_object<CPlug2>(controls, IDC_TO_PLUG);
    // With either end not chosen, OK closes the dialog without making a wire.
    if (from != nullptr && to != nullptr) from->Connect(to);
    return true;
}

platform::DialogResult dlg_connect_ug::DoModal() {
    return platform::DoModal(Template(), *this);
}

void show_connect_dialog(CUG& module) {
    dlg_connect_ug dialog(module);
    dialog.DoModal();
}

// --- Select ------------------------------------------------------------------------------------

const platform::DialogTemplate& dlg_select_module::Template() {
    static const platform::DialogTemplate layout{
        "Select", {{IDC_CHILDREN, platform::DialogControlKind::list_box, "", 0, 0, true}}};
    return layout;
}

void dlg_select_module::OnInitDialog(platform::DialogControls& controls) {
    for (CDocOb* child : container_.GetChildren()) {
        // Wires are recognised by type before GetTitle is considered, so they all read "Line" and
        // differ just in their item data.
        const std::string text =
            dynamic_cast<CLine2*>(child) != nullptr ? std::string("Line") : child->GetTitle();
        controls.AddString(IDC_CHILDREN, text, item_data_of(child));
    }
}

bool dlg_select_module::OnOK(platform::DialogControls& controls) {
    if (CDocOb* chosen = chosen_object<CDocOb>(controls, IDC_CHILDREN)) {
        // The first call clears the other children and passes over the chosen one, which therefore
        // needs its own call to become selected. Without a choice the existing selection stays as
        // it was.
        container_.SelectAllExcept(false, chosen);
        chosen->SetSelected(true, false);
    }
    return true;
}

platform::DialogResult dlg_select_module::DoModal() {
    return platform::DoModal(Template(), *this);
}

} // namespace kv
