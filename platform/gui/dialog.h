#pragma once
// Small modal dialogs built from a layout given as data: labelled list boxes, drop-down lists
// (combo boxes), read-only texts and one-line text entries on a grid, with OK and Cancel under them. What a
// dialog lists and what its OK does live in a DialogHandler that sees the controls only through
// DialogControls, so the same handler runs in the toolkit's window (DoModal) and against
// MemoryDialogControls, which keeps the controls' state in memory without a display.
//
// Items are addressed by their index in the control as shown. A control marked sorted keeps its
// items in text order, ignoring case; an item equal to others goes after them.
//
// Thread rules: GUI thread only. DoModal runs a modal loop until the dialog closes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

enum class DialogControlKind { list_box, combo_box, read_only_text, edit_text };

struct DialogControl {
    int id = 0; // how the handler names the control; unique within the dialog
    DialogControlKind kind = DialogControlKind::list_box;
    std::string label; // shown above the control; empty: none
    int column = 0;    // place on the dialog's grid
    int row = 0;
    bool sorted = false;
};

struct DialogTemplate {
    std::string caption;
    std::vector<DialogControl> controls;
};

// The controls of an open dialog. An unknown id or an index out of range changes nothing and
// reads as empty (count 0, selection -1, text "", data 0).
class DialogControls {
  public:
    virtual ~DialogControls() = default;
    // Removes every item of a list or combo; the selection becomes none.
    virtual void ResetContent(int id) = 0;
    // Adds an item with its data; returns its index (its sorted place in a sorted control).
    virtual int AddString(int id, std::string_view text, intptr_t data) = 0;
    virtual int GetCount(int id) = 0;
    // The selected item's index; -1 when none is.
    virtual int GetCurSel(int id) = 0;
    // Selects the item; -1 clears the selection. The handler hears no change from it.
    virtual void SetCurSel(int id, int index) = 0;
    virtual std::string GetItemText(int id, int index) = 0;
    virtual intptr_t GetItemData(int id, int index) = 0;
    // The text of a read-only text or text entry control.
    virtual void SetWindowText(int id, std::string_view text) = 0;
    virtual std::string GetWindowText(int id) = 0;
};

// What a dialog does. Every call gets the dialog's controls.
class DialogHandler {
  public:
    virtual ~DialogHandler() = default;
    // Before the dialog shows: fill the controls.
    virtual void OnInitDialog(DialogControls& controls) = 0;
    // The user chose another item of a list or combo.
    virtual void OnSelChange(DialogControls& /*controls*/, int /*id*/) {}
    // OK was pressed; true closes the dialog, false keeps it open.
    virtual bool OnOK(DialogControls& controls) = 0;
};

enum class DialogResult { ok, cancel };

// Shows the dialog over the program's windows until OK (when the handler lets it close) or
// Cancel, Escape or the window's close button.
DialogResult DoModal(const DialogTemplate& layout, DialogHandler& handler);

// Where an item goes in a sorted control holding these texts: after every text that is not
// greater, ignoring case.
size_t sorted_position(const std::vector<std::string>& texts, std::string_view text);

// The controls of a template kept in memory, for driving a handler without a display.
class MemoryDialogControls final : public DialogControls {
  public:
    explicit MemoryDialogControls(const DialogTemplate& layout);

    void ResetContent(int id) override;
    int AddString(int id, std::string_view text, intptr_t data) override;
    int GetCount(int id) override;
    int GetCurSel(int id) override;
    void SetCurSel(int id, int index) override;
    std::string GetItemText(int id, int index) override;
    intptr_t GetItemData(int id, int index) override;
    void SetWindowText(int id, std::string_view text) override;
    std::string GetWindowText(int id) override;

    // The texts of a list or combo in the order shown.
    std::vector<std::string> Items(int id);
    // As the user would: selects the item and tells the handler.
    void Choose(DialogHandler& handler, int id, int index);

  private:
    struct state {
        DialogControlKind kind = DialogControlKind::list_box;
        bool sorted = false;
        std::vector<std::string> texts;
        std::vector<intptr_t> data;
        int selected = -1;
        std::string text;
    };
    state* find(int id);

    std::map<int, state> controls_;
};

// Input for the open dialog made by DoModal, for tests and scripts. False when no such dialog or
// control is open, or the index is out of range. OK and Cancel: inject_dialog_key with Return or
// Escape (desktop_services.h).
bool choose_in_open_dialog(int id, int index);
// What the open dialog shows: the items of a list or combo, the text of a text control; empty
// when no such dialog or control is open.
std::vector<std::string> open_dialog_items(int id);
std::string open_dialog_text(int id);
// The caption of the open dialog; empty when none is open.
std::string open_dialog_caption();

} // namespace kv::platform
