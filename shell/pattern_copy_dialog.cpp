/*
 * Runs a modal page that copies one pattern of a sequencer over a range of others. The copy button
 * and the closing check read the three fields through the same function, so both hold to the same
 * limits, but only the button changes the sequencer. The editors reach the dialog through a
 * function pointer that has to be installed before they use it.
 */
#include "shell/pattern_copy_dialog.h"

#include "editors/editor_services.h"
#include "editors/pattern_sequencer.h"
#include "platform/framework/user_services.h"

#include <string>

namespace kv {

namespace {

using platform::PageControlKind;

constexpr int last_pattern = CPattSeq::pattern_count - 1;

// On failure it has already told the user and moved the focus, so a caller only has to stop. A
// number that parses but is out of range has been stored in value by then; don't use it after
// false.
bool read_pattern_field(platform::PageControls& controls, int id, int& value) {
    if (platform::parse_int_field(controls.GetWindowText(id), value) && value >= 0 && value <= last_pattern)
        return true;
    platform::MessageBox("Please enter an integer between 0 and " + std::to_string(last_pattern) + ".", {},
                         platform::mb_icon_warning);
    controls.SetFocus(id);
    return false;
}

void show_pattern_copy(CPattSeq& sequencer) {
    dlg_pattern_copy dialog(sequencer);
    platform::DoModalPage(dlg_pattern_copy::Template(), dialog);
}

} // namespace

const platform::PageTemplate& dlg_pattern_copy::Template() {
    // Each spin entry ends with the id of the edit field it belongs to.
    static const platform::PageTemplate layout{
        "Pattern Copy",
        {
            {1, PageControlKind::label, "From Pat", 0, 0},
            {IDC_FROM, PageControlKind::edit, "", 1, 0},
            {IDC_FROM_SPIN, PageControlKind::spin, "", 2, 0, 1, false, 0, IDC_FROM},
            {IDC_COPY, PageControlKind::push_button, "Copy ->", 3, 0},
            {2, PageControlKind::label, "To Range", 0, 1},
            {IDC_FIRST, PageControlKind::edit, "", 1, 1},
            {IDC_FIRST_SPIN, PageControlKind::spin, "", 2, 1, 1, false, 0, IDC_FIRST},
            {IDC_LAST, PageControlKind::edit, "", 3, 1},
            {IDC_LAST_SPIN, PageControlKind::spin, "", 4, 1, 1, false, 0, IDC_LAST},
        },
        "Close"};
    return layout;
}

void dlg_pattern_copy::OnInitDialog(platform::PageControls& controls) {
    const int current = sequencer_.GetPattern();
    // With pattern 5 current, the source shows 5 and the range 6 to 6.
    controls.SetWindowText(IDC_FROM, std::to_string(current));
    // With the last pattern current the range starts at 32, which must be changed before a copy.
    controls.SetWindowText(IDC_FIRST, std::to_string(current + 1));
    controls.SetWindowText(IDC_LAST, std::to_string(current + 1));
    for (int spin : {IDC_FROM_SPIN, IDC_FIRST_SPIN, IDC_LAST_SPIN}) controls.SetRange(spin, 0, last_pattern);
}

bool dlg_pattern_copy::read_fields(platform::PageControls& controls, int& from, int& first, int& last) {
    // The chain stops at the first bad field, so the user gets one message at a time.
    return read_pattern_field(controls, IDC_FROM, from) && read_pattern_field(controls, IDC_FIRST, first) &&
           read_pattern_field(controls, IDC_LAST, last);
}

void dlg_pattern_copy::OnCommand(platform::PageControls& controls, int id) {
    // Edits and spins report here too, and need no action until a copy.
    if (id != IDC_COPY) return;
    int from = 0;
    int first = 0;
    int last = 0;
    if (read_fields(controls, from, first, last)) sequencer_.CopyPattern(from, first, last);
}

bool dlg_pattern_copy::OnApply(platform::PageControls& controls) {
    int from = 0;
    int first = 0;
    int last = 0;
    // The values are read only for the check and then dropped; closing copies nothing.
    return read_fields(controls, from, first, last);
}

void install_pattern_copy_dialog() {
    program_editor_services().pattern_copy = &show_pattern_copy;
}

} // namespace kv
