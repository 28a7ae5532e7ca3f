// The toolkit-free half of the property sheets: the controls and the sheet kept in memory, and
// the number fields' reading.

#include "platform/gui/property_sheet.h"

#include "platform/framework/user_services.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kv::platform {

// Runs property pages without a display: a map from control id to plain state stands in for the
// windows, and the sheet holds one such set of controls per page it has shown. The setters change
// that state silently; the user actions (Click, Choose, Type, Slide, Spin) first ask takes_input,
// then change the state, then call OnCommand, so a handler reads the new values. A spin button
// stores no number: its position is read from and written to its buddy's text, with
// parse_int_field doing the reading. The sheet creates a page's controls before OnInitDialog, and
// Apply later walks the pages created so far.
bool parse_int_field(std::string_view text, int& value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // std::from_chars accepts a minus sign but no plus, so the plus is dropped here: " +12 " is
    // read as 12. A lone "+" becomes empty and is refused below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    // Read wider than int, so that 2147483648 parses and is then refused by the range check. Text
    // too long even for this type comes back as an error from from_chars.
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The end test refuses trailing characters: "12x" stops at the x, and "1 2" at the inner
    // blank.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return false;
    // Written last, so the caller's value keeps what it had when the text is refused.
    value = static_cast<int>(number);
    return true;
}

// --- controls ----------------------------------------------------------------------------------

MemoryPageControls::MemoryPageControls(const PageTemplate& layout) {
    for (const PageControl& control : layout.controls) {
        // Ids must be unique: a second control with the same id would land in the same entry and
        // overwrite the first one's kind, group and buddy.
        state& s = controls_[control.id];
        s.kind = control.kind;
        s.sorted = control.sorted;
        s.group = control.group;
        s.buddy = control.buddy;
        // For these kinds the layout's text is a label beside the control, not its content, so
        // their window text starts empty. Copying it would make GetWindowText return the label as
        // if the user had typed it.
        if (control.kind != PageControlKind::combo_box && control.kind != PageControlKind::editable_combo &&
            control.kind != PageControlKind::list_box && control.kind != PageControlKind::edit &&
            control.kind != PageControlKind::read_only_edit &&
            control.kind != PageControlKind::multi_line_edit)
            s.text = control.text;
    }
}

// The constructor alone adds entries and nothing erases them, so a returned pointer stays valid
// for the life of this object, even across a handler's OnCommand.
MemoryPageControls::state* MemoryPageControls::find(int id) {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

// Leaves the window text alone, so a combo box with a typing field still shows its last text after
// its items are gone.
void MemoryPageControls::ResetContent(int id) {
    if (state* s = find(id)) {
        s->texts.clear();
        s->data.clear();
        s->selected = -1;
    }
}

int MemoryPageControls::AddString(int id, std::string_view text, intptr_t data) {
    state* s = find(id);
    if (s == nullptr || (s->kind != PageControlKind::combo_box &&
                         s->kind != PageControlKind::editable_combo && s->kind != PageControlKind::list_box))
        return -1;
    // The caller must use the returned index and not assume the item went last: in a sorted list
    // holding "a" and "c", "b" goes in at 1.
    const size_t at = s->sorted ? sorted_position(s->texts, text) : s->texts.size();
    s->texts.insert(s->texts.begin() + static_cast<std::ptrdiff_t>(at), std::string(text));
    // Texts and data are parallel vectors; both take the insertion at the same place, or
    // GetItemData would answer for another item.
    s->data.insert(s->data.begin() + static_cast<std::ptrdiff_t>(at), data);
    // Keeps the same item selected when the new one goes in at or before it: with item 1 selected,
    // an insertion at 1 moves the selection to 2. No selection (-1) is below every position and
    // stays.
    if (s->selected >= static_cast<int>(at)) ++s->selected;
    return static_cast<int>(at);
}

int MemoryPageControls::GetCount(int id) {
    const state* s = find(id);
    return s == nullptr ? 0 : static_cast<int>(s->texts.size());
}

int MemoryPageControls::GetCurSel(int id) {
    const state* s = find(id);
    return s == nullptr ? -1 : s->selected;
}

void MemoryPageControls::SetCurSel(int id, int index) {
    state* s = find(id);
    // An index of -1 is let through, as it clears the selection.
    if (s == nullptr || index < -1 || index >= static_cast<int>(s->texts.size())) return;
    // Unlike Choose, this leaves the window text of a combo box with a typing field unchanged; a
    // handler that wants the item's text there sets it itself.
    s->selected = index;
}

std::string MemoryPageControls::GetItemText(int id, int index) {
    const state* s = find(id);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->texts.size())) return {};
    return s->texts[static_cast<size_t>(index)];
}

intptr_t MemoryPageControls::GetItemData(int id, int index) {
    const state* s = find(id);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->data.size())) return 0;
    return s->data[static_cast<size_t>(index)];
}

void MemoryPageControls::SetWindowText(int id, std::string_view text) {
    if (state* s = find(id)) s->text = std::string(text);
}

std::string MemoryPageControls::GetWindowText(int id) {
    const state* s = find(id);
    return s == nullptr ? std::string() : s->text;
}

void MemoryPageControls::SetCheck(int id, bool checked) {
    state* s = find(id);
    if (s == nullptr || (s->kind != PageControlKind::check_box && s->kind != PageControlKind::radio_button))
        return;
    // Clears the whole group, this button included, before the line below sets it. Unchecking
    // skips this step, so a group can end up with no button checked. Buttons whose layout gives no
    // group share group 0.
    if (checked && s->kind == PageControlKind::radio_button)
        for (auto& [other_id, other] : controls_)
            if (other.kind == PageControlKind::radio_button && other.group == s->group) other.checked = false;
    s->checked = checked;
}

bool MemoryPageControls::GetCheck(int id) {
    const state* s = find(id);
    return s != nullptr && s->checked;
}

void MemoryPageControls::SetRange(int id, int low, int high) {
    state* s = find(id);
    if (s == nullptr) return;
    s->low = low;
    s->high = high;
    // The ends may come in reverse order, and std::clamp needs its lower bound first, hence min
    // and max. A slider at 80 given the range 0 to 50 moves to 50. A spin button's buddy keeps its
    // text until the next SetPos.
    if (s->kind == PageControlKind::slider)
        s->position = std::clamp(s->position, std::min(low, high), std::max(low, high));
}

std::pair<int, int> MemoryPageControls::GetRange(int id) {
    const state* s = find(id);
    return s == nullptr ? std::pair<int, int>{0, 0} : std::pair<int, int>{s->low, s->high};
}

void MemoryPageControls::SetPos(int id, int position) {
    state* s = find(id);
    if (s == nullptr) return;
    position = std::clamp(position, std::min(s->low, s->high), std::max(s->low, s->high));
    // The clamped number goes to the buddy's text, and the spin's own position field stays unused.
    // Buddy 0 means none, and the call then does nothing.
    if (s->kind == PageControlKind::spin) {
        if (s->buddy != 0) SetWindowText(s->buddy, std::to_string(position));
        return;
    }
    s->position = position;
}

int MemoryPageControls::GetPos(int id) {
    state* s = find(id);
    if (s == nullptr) return 0;
    if (s->kind == PageControlKind::spin) {
        int number = 0;
        // Returned as typed, without clamping to the range: a buddy holding "250" reads as 250
        // even when the range ends at 100.
        return s->buddy != 0 && parse_int_field(GetWindowText(s->buddy), number) ? number : 0;
    }
    return s->position;
}

void MemoryPageControls::SetTicks(int id, int frequency) {
    if (state* s = find(id)) s->ticks = frequency;
}

void MemoryPageControls::SetPageSize(int id, int size) {
    if (state* s = find(id)) s->page_size = size;
}

int MemoryPageControls::GetTicks(int id) {
    const state* s = find(id);
    return s == nullptr ? 0 : s->ticks;
}

int MemoryPageControls::GetPageSize(int id) {
    const state* s = find(id);
    return s == nullptr ? 0 : s->page_size;
}

void MemoryPageControls::EnableWindow(int id, bool enabled) {
    if (state* s = find(id)) s->enabled = enabled;
}

bool MemoryPageControls::IsWindowEnabled(int id) {
    const state* s = find(id);
    return s != nullptr && s->enabled;
}

void MemoryPageControls::ShowWindow(int id, bool shown) {
    if (state* s = find(id)) s->shown = shown;
}

bool MemoryPageControls::IsWindowVisible(int id) {
    const state* s = find(id);
    return s != nullptr && s->shown;
}

void MemoryPageControls::SetFocus(int id) {
    if (find(id) != nullptr) focus_ = id;
}

std::vector<std::string> MemoryPageControls::Items(int id) {
    const state* s = find(id);
    return s == nullptr ? std::vector<std::string>() : s->texts;
}

// The gate for the user actions. It also answers false for an unknown id, which lets the callers
// dereference find(id) without a test of their own.
bool MemoryPageControls::takes_input(int id) {
    const state* s = find(id);
    return s != nullptr && s->enabled && s->shown;
}

void MemoryPageControls::Click(PageHandler& handler, int id) {
    if (!takes_input(id)) return;
    state& s = *find(id);
    if (s.kind == PageControlKind::check_box) SetCheck(id, !s.checked);
    if (s.kind == PageControlKind::radio_button) SetCheck(id, true);
    // Told even when nothing changed, as for a radio button that was already checked. A push
    // button has no state here, so this call is its whole effect.
    handler.OnCommand(*this, id);
}

void MemoryPageControls::Choose(PageHandler& handler, int id, int index) {
    if (!takes_input(id) || index < 0 || index >= GetCount(id)) return;
    state& s = *find(id);
    s.selected = index;
    if (s.kind == PageControlKind::editable_combo) s.text = s.texts[static_cast<size_t>(index)];
    handler.OnCommand(*this, id);
}

void MemoryPageControls::Type(PageHandler& handler, int id, std::string_view text) {
    if (!takes_input(id)) return;
    state& s = *find(id);
    if (s.kind == PageControlKind::read_only_edit || s.kind == PageControlKind::list_box) return;
    // Typed text counts as no item, even when it equals one; the handler then sees GetCurSel at -1
    // and reads the window text instead.
    if (s.kind == PageControlKind::editable_combo) s.selected = -1;
    SetWindowText(id, text);
    handler.OnCommand(*this, id);
}

void MemoryPageControls::Slide(PageHandler& handler, int id, int position) {
    if (!takes_input(id)) return;
    SetPos(id, position);
    handler.OnCommand(*this, id);
}

void MemoryPageControls::Spin(PageHandler& handler, int id, int delta) {
    if (!takes_input(id)) return;
    // The sum is clamped by SetPos: with the range 0 to 100 and "250" in the buddy, a step of -1
    // gives 249 and writes "100". An empty buddy counts as 0. The handler gets the spin button's
    // id, not the buddy's.
    SetPos(id, GetPos(id) + delta);
    handler.OnCommand(*this, id);
}

// --- the sheet ---------------------------------------------------------------------------------

MemoryPropertySheet::MemoryPropertySheet(std::vector<SheetPage> pages, int first_page)
    : pages_(std::move(pages)), made_(pages_.size()) {
    // The vector of controls is sized from the member pages_, which is declared first and already
    // holds the moved pages; the parameter is empty by then. Its slots start null, meaning not yet
    // made.
    ShowPage(first_page);
}

void MemoryPropertySheet::ShowPage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    active_ = index;
    auto& made = made_[static_cast<size_t>(index)];
    if (made) return;
    const SheetPage& page = pages_[static_cast<size_t>(index)];
    // Stored before OnInitDialog runs, so the page already counts as made during that call. If the
    // handler marks the page modified there, Apply starts enabled.
    made = std::make_unique<MemoryPageControls>(page.layout);
    page.handler->OnInitDialog(*made);
}

bool MemoryPropertySheet::IsPageMade(int index) const {
    return index >= 0 && index < static_cast<int>(made_.size()) &&
           made_[static_cast<size_t>(index)] != nullptr;
}

MemoryPageControls& MemoryPropertySheet::Page(int index) {
    ShowPage(index);
    return *made_[static_cast<size_t>(std::clamp(index, 0, static_cast<int>(made_.size()) - 1))];
}

bool MemoryPropertySheet::IsApplyEnabled() const {
    return std::any_of(made_.begin(), made_.end(), [](const auto& m) { return m && m->IsModified(); });
}

bool MemoryPropertySheet::Apply() {
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (!made_[i]) continue;
        // Made pages are asked whether modified or not. There is no rollback: if page 1 of three
        // refuses, page 0 stays applied with its flag cleared, and page 2 is not asked.
        if (!pages_[i].handler->OnApply(*made_[i])) {
            // Set directly, since a page that was asked has been made already and needs no
            // ShowPage.
            active_ = static_cast<int>(i);
            return false;
        }
        made_[i]->SetModified(false);
    }
    return true;
}

bool MemoryPropertySheet::HasHelp() const {
    // Looks at the layouts, not the made pages, so the answer does not change as pages are shown.
    return std::any_of(pages_.begin(), pages_.end(),
                       [](const SheetPage& page) { return !page.layout.help_topic.empty(); });
}

bool MemoryPropertySheet::IsHelpEnabled() const {
    return active_ >= 0 && active_ < static_cast<int>(pages_.size()) &&
           !pages_[static_cast<size_t>(active_)].layout.help_topic.empty();
}

bool MemoryPropertySheet::Help() {
    if (!IsHelpEnabled()) return false;
    show_help(pages_[static_cast<size_t>(active_)].layout.help_topic);
    return true;
}

} // namespace kv::platform
