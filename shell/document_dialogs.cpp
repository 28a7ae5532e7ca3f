/*
 * Fills and applies four modal forms, each a page handler that holds a reference to the one object
 * it edits. A form is opened by building its handler on the stack and passing it with its static
 * template to DoModalPage, which returns when the dialog is done. OnInitDialog loads the object's
 * values into the controls, and OnApply reads the controls back, checks the numbers and then
 * writes to the object. A false answer from OnApply keeps the dialog open, so it must come before
 * the first write. shell_dialog_services opens two of the forms for callers that know just its
 * base interfaces.
 */
#include "shell/document_dialogs.h"

#include "engine/bridge/engine_host.h"
#include "model/base/variable.h"
#include "model/document/document.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/user_services.h"
#include "shell/commands.h"

#include <string>

namespace kv {

namespace {

using platform::PageControlKind;

// Reads a number field within limits; on failure tells the user, puts the focus on the field and
// answers false, as every form of the program does.
bool read_number_field(platform::PageControls& controls, int id, int low, int high, int& value) {
    // Both limits are inclusive. The parse must come first, since the comparisons read the value
    // it stores. A number outside the limits has already been stored when this fails, so callers
    // must not use value after a false answer.
    if (platform::parse_int_field(controls.GetWindowText(id), value) && value >= low && value <= high)
        return true;
    platform::MessageBox("Please enter an integer between " + std::to_string(low) + " and " +
                             std::to_string(high) + ".",
                         {}, platform::mb_icon_warning);
    controls.SetFocus(id);
    return false;
}

// The form of read_number_field without limits: text that parses is accepted whatever its size.
// Assign Controller can use it because MakeCode masks the number afterwards.
bool read_whole_number(platform::PageControls& controls, int id, int& value) {
    if (platform::parse_int_field(controls.GetWindowText(id), value)) return true;
    platform::MessageBox("Please enter an integer.", {}, platform::mb_icon_warning);
    controls.SetFocus(id);
    return false;
}

} // namespace

// --- Assign Controller -------------------------------------------------------------------------

namespace {

// Indexed by kind_t, and read both ways: OnInitDialog turns a kind into its button, and
// checked_kind turns an index back into a kind. The order must therefore match the enum values 0
// to 3.
constexpr int kind_buttons[] = {dlg_assign_controller::IDC_CC, dlg_assign_controller::IDC_RPN,
                                dlg_assign_controller::IDC_NRPN, dlg_assign_controller::IDC_NONE};

} // namespace

const platform::PageTemplate& dlg_assign_controller::Template() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The spin entry ends with IDC_NUMBER, which ties it to the edit field.
    static const platform::PageTemplate layout{
        "Assign Controller",
        {
            {IDC_CC, PageControlKind::radio_button, "CC", 0, 0, 1, false, 1},
            {IDC_RPN, PageControlKind::radio_button, "RPN", 0, 1, 1, false, 1},
            {IDC_NRPN, PageControlKind::radio_button, "NRPN", 0, 2, 1, false, 1},
            {IDC_NONE, PageControlKind::radio_button, "None", 0, 3, 1, false, 1},
            {IDC_NUMBER, PageControlKind::edit, "Number", 1, 0},
            {IDC_NUMBER_SPIN, PageControlKind::spin, "", 2, 0, 1, false, 0, IDC_NUMBER},
        }};
    return layout;
}

// Packs kind and number into one value. CC 7 gives (2 << 24) + 7 = 33554439, and NRPN 300 gives (4
// << 24) + 300 = 67109164. The work is done unsigned, so a negative number is masked to its low
// bits and cannot disturb the kind in the top byte.
int32_t dlg_assign_controller::MakeCode(kind_t kind, int number) noexcept {
    const auto n = static_cast<uint32_t>(number);
    switch (kind) {
    case kind_cc:
        return static_cast<int32_t>((uint32_t{CONTROLLER_KIND_CC} << 24) + (n & 0xFFu));
    case kind_rpn:
        return static_cast<int32_t>((uint32_t{CONTROLLER_KIND_RPN} << 24) + (n & 0xFFFFu));
    case kind_nrpn:
        return static_cast<int32_t>((uint32_t{CONTROLLER_KIND_NRPN} << 24) + (n & 0xFFFFu));
    case kind_none:
        break;
    }
    // Reached for kind_none and for a value outside the enum. It cannot be mistaken for a packed
    // code, whose top byte is 2, 3 or 4.
    return -1;
}

// The radio buttons themselves hold the current kind; the handler keeps no copy. If none is
// checked the answer is CC, the same default that OnInitDialog uses.
dlg_assign_controller::kind_t dlg_assign_controller::checked_kind(platform::PageControls& controls) {
    for (int k = 0; k < 4; ++k)
        if (controls.GetCheck(kind_buttons[k])) return static_cast<kind_t>(k);
    return kind_cc;
}

void dlg_assign_controller::OnInitDialog(platform::PageControls& controls) {
    kind_t kind = kind_cc;
    // The right shift keeps the sign, so a stored -1 is still -1 here and gets its own case. A CC
    // code, and a value with an unknown top byte, goes to the default and opens as CC.
    switch (controller_.get_value() >> 24) {
    case CONTROLLER_KIND_RPN:
        kind = kind_rpn;
        break;
    case CONTROLLER_KIND_NRPN:
        kind = kind_nrpn;
        break;
    case -1:
        kind = kind_none;
        break;
    default:
        break;
    }
    controls.SetCheck(kind_buttons[kind], true);
    // Called directly so that the number field, its visibility and the spin range match the button
    // just checked. The button has to be set first, because OnKindChanged reads the kind from the
    // controls.
    OnKindChanged(controls);
}

void dlg_assign_controller::OnKindChanged(platform::PageControls& controls) {
    const int32_t code = controller_.get_value();
    // Without this, a parameter with no controller would show the low bits of -1, that is 255 for
    // CC or 65535 for RPN and NRPN, instead of 0.
    const int32_t stored = code == -1 ? 0 : code;
    const kind_t kind = checked_kind(controls);
    const bool has_number = kind != kind_none;
    controls.ShowWindow(IDC_NUMBER, has_number);
    controls.ShowWindow(IDC_NUMBER_SPIN, has_number);
    if (kind == kind_cc) {
        // The number shown comes from the stored code, not from the field, so switching kinds
        // discards what the user has typed. With RPN 300 stored, choosing CC shows 300 & 0xFF =
        // 44, and going back to RPN shows 300 again.
        controls.SetRange(IDC_NUMBER_SPIN, 0, 127);
        controls.SetWindowText(IDC_NUMBER, std::to_string(stored & 0xFF));
    } else if (has_number) {
        // 16383 is the largest 14-bit number, the limit for RPN and NRPN numbers in MIDI.
        controls.SetRange(IDC_NUMBER_SPIN, 0, 16383);
        controls.SetWindowText(IDC_NUMBER, std::to_string(stored & 0xFFFF));
    } else {
        controls.SetWindowText(IDC_NUMBER, "0");
    }
}

// Ids other than the four radio buttons match nothing and are ignored.
void dlg_assign_controller::OnCommand(platform::PageControls& controls, int id) {
    for (const int button : kind_buttons)
        if (button == id) OnKindChanged(controls);
}

bool dlg_assign_controller::OnApply(platform::PageControls& controls) {
    const kind_t kind = checked_kind(controls);
    int number = 0;
    // The field is hidden for "None", so it is not read and cannot block the dialog. The number
    // then stays 0, and MakeCode ignores it.
    if (kind != kind_none && !read_whole_number(controls, IDC_NUMBER, number)) return false;
    controller_.set_value(MakeCode(kind, number));
    return true;
}

// --- Patch Copy --------------------------------------------------------------------------------

const platform::PageTemplate& dlg_patch_mgr::Template() {
    // Each spin entry ends with the id of its edit field. The last string, "Copy ->", captions the
    // button that leads to OnApply.
    static const platform::PageTemplate layout{
        "Patch Copy",
        {
            {1, PageControlKind::label, "Copy Current Patch", 0, 0, 3},
            {2, PageControlKind::label, "To Range", 0, 1},
            {IDC_FIRST, PageControlKind::edit, "", 1, 1},
            {IDC_FIRST_SPIN, PageControlKind::spin, "", 2, 1, 1, false, 0, IDC_FIRST},
            {IDC_LAST, PageControlKind::edit, "", 3, 1},
            {IDC_LAST_SPIN, PageControlKind::spin, "", 4, 1, 1, false, 0, IDC_LAST},
        },
        "Copy ->"};
    return layout;
}

// Tries both lookups for a "Program" parameter before giving up. A module without one, or one
// whose text is not an integer, counts as being on program 0.
int dlg_patch_mgr::current_program() {
    generic_parameter* program = module_.FindParameter<generic_parameter>("Program", false);
    if (program == nullptr) program = module_.FindParameter<generic_parameter>("Program", true);
    int value = 0;
    if (program == nullptr || !platform::parse_int_field(program->get_value_text(), value)) return 0;
    return value;
}

void dlg_patch_mgr::OnInitDialog(platform::PageControls& controls) {
    // One step leads to the next program and one more turns numbering from 0 into numbering from
    // 1: with program 4 current, both fields show 6.
    const std::string shown = std::to_string(current_program() + 2);
    controls.SetWindowText(IDC_FIRST, shown);
    controls.SetWindowText(IDC_LAST, shown);
    controls.SetRange(IDC_FIRST_SPIN, 1, 128);
    controls.SetRange(IDC_LAST_SPIN, 1, 128);
}

bool dlg_patch_mgr::OnApply(platform::PageControls& controls) {
    int first = 0;
    int last = 0;
    if (!read_number_field(controls, IDC_FIRST, 1, 128, first) ||
        !read_number_field(controls, IDC_LAST, 1, 128, last))
        return false;
    // From here on the range counts from 0, like current_program. The ends may be typed in either
    // order, and the swap puts the lower one first.
    --first;
    --last;
    if (last < first) std::swap(first, last);
    const int current = current_program();
    // Takes the current program off either end of the range. If the range was that program alone,
    // both lines apply: with 4 current and a range of 4 to 4, first becomes 5 and last 3, which
    // the final test treats as empty.
    if (current == first) ++first;
    if (current == last) --last;
    // The current program lies strictly inside, so the copy is split around it. Fields 1 and 10
    // give 0 to 9; with program 4 current, 0 to 3 is copied here and 5 to 9 below.
    if (current < last && first < current) {
        module_.CopyCurrentPatchTo(first, current - 1);
        first = current + 1;
    }
    // A range that held only the current program is empty now.
    if (first <= last) module_.CopyCurrentPatchTo(first, last);
    return true;
}

// --- File properties ---------------------------------------------------------------------------

const platform::PageTemplate& dlg_doc_prop::Template() {
    static const platform::PageTemplate layout{
        "File properties",
        {
            {IDC_AUTO_PLAY, PageControlKind::check_box, "Auto Play on Open", 0, 0},
            {IDC_OPEN_MESSAGE, PageControlKind::multi_line_edit, "Message to display on Open", 0, 1},
        }};
    return layout;
}

void dlg_doc_prop::OnInitDialog(platform::PageControls& controls) {
    controls.SetWindowText(IDC_OPEN_MESSAGE, document_.GetOpenMessage());
    controls.SetCheck(IDC_AUTO_PLAY, document_.GetAutoPlay());
}

// Any text is accepted, so this form never holds the dialog open.
bool dlg_doc_prop::OnApply(platform::PageControls& controls) {
    document_.SetOpenMessage(controls.GetWindowText(IDC_OPEN_MESSAGE));
    document_.SetAutoPlay(controls.GetCheck(IDC_AUTO_PLAY));
    return true;
}

// --- Debug Options -----------------------------------------------------------------------------

namespace {

// Ties a check box to its engine option bit. OnInitDialog and OnApply both walk the table, so a
// row added here is loaded and stored without further code, provided the template has the box.
struct option_box {
    int id;
    int32_t bit;
};
// In the order the bits are applied.
constexpr option_box option_boxes[] = {
    {dlg_debug_options::IDC_TRACE_POLY_SETUP, CKorvantisAppBase::OPT_TRACE_POLY_SETUP},
    {dlg_debug_options::IDC_RANDOMISE_BLOCK_SIZE, CKorvantisAppBase::OPT_RANDOMISE_BLOCK_SIZE},
    {dlg_debug_options::IDC_BLOCK_BOUNDARY_CHECK, CKorvantisAppBase::OPT_OUTPUT_BLOCK_BOUNDARY_CHECK},
    {dlg_debug_options::IDC_EXCLUSIVE_MODE, CKorvantisAppBase::OPT_DIRECTSOUND_EXCLUSIVE},
    {dlg_debug_options::IDC_VALUES_CHECK, CKorvantisAppBase::OPT_OUTPUT_VALUES_CHECK},
};

} // namespace

const platform::PageTemplate& dlg_debug_options::Template() {
    static const platform::PageTemplate layout{
        "Debug Options",
        {
            {IDC_DISABLE_VOICE_SUSPEND, PageControlKind::check_box, "Disable Voice Suspend", 0, 0, 2},
            {IDC_TRACE_POLY_SETUP, PageControlKind::check_box, "Trace Poly Setup", 0, 1, 2},
            {IDC_RANDOMISE_BLOCK_SIZE, PageControlKind::check_box, "Randomise Block Size", 0, 2, 2},
            {IDC_BLOCK_BOUNDARY_CHECK, PageControlKind::check_box, "Output Block Bounday Check", 0, 3, 2},
            {IDC_EXCLUSIVE_MODE, PageControlKind::check_box, "DirectSound Exclusive Mode", 0, 4, 2},
            {IDC_VALUES_CHECK, PageControlKind::check_box, "Output Values Check", 0, 5, 2},
            {IDC_TRACE_ONE_OFF, PageControlKind::check_box, "Trace One Off Events", 0, 6, 2},
            {IDC_TRACE_STAT_CHANGES, PageControlKind::check_box, "Trace Stat Changes", 0, 7, 2},
            {IDC_TRACE_FUNC_CHANGES, PageControlKind::check_box, "Trace Func Changes", 0, 8, 2},
            {1047, PageControlKind::group, "Trace Time", 0, 9, 2},
            {IDC_TRACE_FROM, PageControlKind::edit, "From", 0, 10},
            {IDC_TRACE_TO, PageControlKind::edit, "To", 1, 10},
        }};
    return layout;
}

// The state comes from two places: the option bits through GetOption, and the voice-suspend switch
// and trace window from the debug values, which are read with load().
void dlg_debug_options::OnInitDialog(platform::PageControls& controls) {
    const engine_debug_values& debug = host_.GetDebugValues();
    controls.SetCheck(IDC_DISABLE_VOICE_SUSPEND, debug.disable_voice_suspend.load());
    for (const option_box& box : option_boxes) controls.SetCheck(box.id, host_.GetOption(box.bit));
    // These three switch nothing yet: they always open unchecked.
    for (const int id : {IDC_TRACE_ONE_OFF, IDC_TRACE_STAT_CHANGES, IDC_TRACE_FUNC_CHANGES})
        controls.SetCheck(id, false);
    controls.SetWindowText(IDC_TRACE_FROM, std::to_string(debug.trace_start.load()));
    controls.SetWindowText(IDC_TRACE_TO, std::to_string(debug.trace_end.load()));
}

bool dlg_debug_options::OnApply(platform::PageControls& controls) {
    int from = 0;
    int to = 0;
    // Both numbers are read before anything is stored, so a bad entry leaves all switches as they
    // were. The second field is not checked until the first is good, which gives one message at a
    // time.
    if (!read_whole_number(controls, IDC_TRACE_FROM, from) || !read_whole_number(controls, IDC_TRACE_TO, to))
        return false;
    engine_debug_values& debug = host_.GetDebugValues();
    debug.disable_voice_suspend.store(controls.GetCheck(IDC_DISABLE_VOICE_SUSPEND));
    for (const option_box& box : option_boxes) host_.SetOption(box.bit, controls.GetCheck(box.id));
    debug.trace_start.store(from);
    debug.trace_end.store(to);
    return true;
}

// --- in their windows --------------------------------------------------------------------------

void show_assign_controller(variable_base<int, MetaData_none>& controller) {
    // The handler can live on the stack because the call below is modal. Its result is not needed,
    // since OnApply has already written the new code.
    dlg_assign_controller dialog(controller);
    platform::DoModalPage(dlg_assign_controller::Template(), dialog);
}

void show_document_properties(CKorvantisDocBase& document) {
    dlg_doc_prop dialog(document);
    platform::DoModalPage(dlg_doc_prop::Template(), dialog);
}

void show_debug_options(CKorvantisAppBase& host) {
    dlg_debug_options dialog(host);
    platform::DoModalPage(dlg_debug_options::Template(), dialog);
}

void shell_dialog_services::ShowPatchCopy(CUG_with_patches& module) {
    dlg_patch_mgr dialog(module);
    platform::DoModalPage(dlg_patch_mgr::Template(), dialog);
}

void shell_dialog_services::restart_engine_if_running() {
    EngineSuspendGuard::RestartIfRunning();
}

// The first argument is unused: the dialog reads and writes through the controller variable alone.
void shell_dialog_services::assign_controller(PatchParameter_base* /*object*/,
                                              variable_base<int, MetaData_none>& controller) {
    show_assign_controller(controller);
}

} // namespace kv
