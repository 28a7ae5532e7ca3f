// The toolkit-free half of the dialogs: the sort order of sorted controls and the controls kept
// in memory.

#include "platform/gui/dialog.h"

#include <algorithm>

namespace kv::platform {

namespace {

// Byte order with ASCII letters folded, so "osc" and "Osc" sort together; other bytes (UTF-8
// sequences) keep their order.
bool text_less_ignoring_case(std::string_view a, std::string_view b) {
    // Folding yields unsigned char, because where char is signed the bytes of a UTF-8 sequence are
    // negative and would sort ahead of the ASCII letters.
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a')
                                    : static_cast<unsigned char>(c);
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&fold](char x, char y) { return fold(x) < fold(y); });
}

} // namespace

// Walks to the first entry that sorts after text, so a text equal to others goes in behind them:
// with "Bass" and "osc" present, "Osc" gets position 2. An empty list gives 0, and a text that
// sorts last gives texts.size(). The list must already be in this order.
size_t sorted_position(const std::vector<std::string>& texts, std::string_view text) {
    size_t position = 0;
    while (position < texts.size() && !text_less_ignoring_case(text, texts[position])) ++position;
    return position;
}

MemoryDialogControls::MemoryDialogControls(const DialogTemplate& layout) {
    for (const DialogControl& control : layout.controls) {
        // Indexing creates the state. Two controls with the same id share one, and the later
        // control decides its kind and order.
        state& s = controls_[control.id];
        s.kind = control.kind;
        s.sorted = control.sorted;
    }
}

MemoryDialogControls::state* MemoryDialogControls::find(int id) {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

// Texts and data are parallel lists and must be emptied together. The selection is dropped too,
// since its index would point past the end; the window text stays.
void MemoryDialogControls::ResetContent(int id) {
    if (state* s = find(id)) {
        s->texts.clear();
        s->data.clear();
        s->selected = -1;
    }
}

// Returns the index where the item landed, which in a sorted control need not be the last. Unknown
// ids and the two text kinds, which take no items, give -1. With item 1 selected, an insertion at
// 1 moves the selection to 2; a selection of -1 stays, as the position is never negative.
int MemoryDialogControls::AddString(int id, std::string_view text, intptr_t data) {
    state* s = find(id);
    if (s == nullptr || s->kind == DialogControlKind::read_only_text ||
        s->kind == DialogControlKind::edit_text)
        return -1;
    const size_t at = s->sorted ? sorted_position(s->texts, text) : s->texts.size();
    s->texts.insert(s->texts.begin() + static_cast<std::ptrdiff_t>(at), std::string(text));
    s->data.insert(s->data.begin() + static_cast<std::ptrdiff_t>(at), data);
    // The selected item stays selected when another goes in before it.
    if (s->selected >= static_cast<int>(at)) ++s->selected;
    return static_cast<int>(at);
}

int MemoryDialogControls::GetCount(int id) {
    const state* s = find(id);
    return s == nullptr ? 0 : static_cast<int>(s->texts.size());
}

int MemoryDialogControls::GetCurSel(int id) {
    const state* s = find(id);
    return s == nullptr ? -1 : s->selected;
}

// An index of -1 clears the selection, while one out of range leaves the old selection alone. No
// handler is told, unlike in Choose.
void MemoryDialogControls::SetCurSel(int id, int index) {
    state* s = find(id);
    if (s == nullptr || index < -1 || index >= static_cast<int>(s->texts.size())) return;
    s->selected = index;
}

std::string MemoryDialogControls::GetItemText(int id, int index) {
    const state* s = find(id);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->texts.size())) return {};
    return s->texts[static_cast<size_t>(index)];
}

// The 0 for an unknown id or index looks the same as an item stored with data 0.
intptr_t MemoryDialogControls::GetItemData(int id, int index) {
    const state* s = find(id);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->data.size())) return 0;
    return s->data[static_cast<size_t>(index)];
}

void MemoryDialogControls::SetWindowText(int id, std::string_view text) {
    if (state* s = find(id)) s->text = std::string(text);
}

std::string MemoryDialogControls::GetWindowText(int id) {
    const state* s = find(id);
    return s == nullptr ? std::string() : s->text;
}

std::vector<std::string> MemoryDialogControls::Items(int id) {
    const state* s = find(id);
    return s == nullptr ? std::vector<std::string>() : s->texts;
}

// Acts as a user picking an item. The selection is stored before the handler runs, so a handler
// that calls GetCurSel sees the new index. Picking the item already selected still notifies, and
// -1 is refused.
void MemoryDialogControls::Choose(DialogHandler& handler, int id, int index) {
    state* s = find(id);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->texts.size())) return;
    s->selected = index;
    handler.OnSelChange(*this, id);
}

} // namespace kv::platform
