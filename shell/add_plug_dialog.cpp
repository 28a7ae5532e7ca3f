/*
 * Runs the modal dialog that adds a user plug to a control-plugs module. show_add_plug_dialog
 * makes the handler and opens the dialog, OnInitDialog fills both lists from the tables in
 * CControlPlugs, and OnOK turns the selections back into table rows for AddUserPlug. What links
 * the two is the data of each list item, which holds its row index.
 */
#include "shell/add_plug_dialog.h"

#include "editors/small_modules.h"

#include <cstdint>
#include <iterator>

namespace kv {

const platform::DialogTemplate& dlg_add_plug::Template() {
    using platform::DialogControlKind;
    static const platform::DialogTemplate layout{
        "Add Plug",
        {
            {IDC_PLUG_PAIR, DialogControlKind::combo_box, "Direction (Plug/Feature)", 0, 0, false},
            {IDC_PLUG_TYPE, DialogControlKind::combo_box, "Type", 1, 0, false},
            {IDC_EXTRA_INFO, DialogControlKind::edit_text, "Extra Info", 0, 1, false},
        }};
    return layout;
}

void dlg_add_plug::OnInitDialog(platform::DialogControls& controls) {
    for (size_t i = 0; i < std::size(CControlPlugs::pairs); ++i)
        controls.AddString(IDC_PLUG_PAIR, CControlPlugs::pairs[i].label, static_cast<intptr_t>(i));
    for (size_t i = 0; i < std::size(CControlPlugs::kinds); ++i)
        controls.AddString(IDC_PLUG_TYPE, CControlPlugs::kinds[i].label, static_cast<intptr_t>(i));
    controls.SetCurSel(IDC_PLUG_PAIR, 0);
    controls.SetCurSel(IDC_PLUG_TYPE, 0);
}

bool dlg_add_plug::OnOK(platform::DialogControls& controls) {
    // The row comes from the item's data, not from its position in the list. No selection, or data
    // outside the table, falls back to row 0: with 3 rows, data 2 gives row 2 and data 3 gives row
    // 0.
    const auto chosen = [&controls](int id, size_t count) {
        const int index = controls.GetCurSel(id);
        const intptr_t data = index < 0 ? 0 : controls.GetItemData(id, index);
        return data >= 0 && static_cast<size_t>(data) < count ? static_cast<size_t>(data) : size_t{0};
    };
    const auto& pair = CControlPlugs::pairs[chosen(IDC_PLUG_PAIR, std::size(CControlPlugs::pairs))];
    const auto& kind = CControlPlugs::kinds[chosen(IDC_PLUG_TYPE, std::size(CControlPlugs::kinds))];
    module_.AddUserPlug(pair.direction, pair.feature_direction, kind.datatype,
                        controls.GetWindowText(IDC_EXTRA_INFO));
    return true;
}

void show_add_plug_dialog(CControlPlugs& module) {
    dlg_add_plug handler(module);
    (void)platform::DoModal(dlg_add_plug::Template(), handler);
}

} // namespace kv
