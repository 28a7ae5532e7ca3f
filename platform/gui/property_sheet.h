#pragma once
// Property sheets and form dialogs built from layouts given as data. A page is a grid of labels,
// group captions, check boxes, radio buttons, push buttons, drop-down lists (also with a typing
// field), list boxes, edits (one line, read-only or several lines), sliders and spin buttons. What a page
// shows and what it applies live in a PageHandler that sees the controls only through PageControls, so one
// handler runs in the toolkit's windows (DoModalSheet, DoModalPage) and against MemoryPageControls, which
// keeps the controls' state in memory without a display.
//
// A sheet holds several pages behind tabs with OK, Cancel and Apply. A page's controls are made
// and its handler's OnInitDialog runs when the page is first shown; a page marks itself modified
// through PageControls::SetModified, and Apply is enabled while any made page is modified. OK and
// Apply call OnApply of every made page in page order; a page never shown is never applied. A
// form dialog is one page with OK (its caption may differ) and Cancel. When a page names a help
// topic, the sheet or form also has a Help button, enabled while such a page is in front, that
// opens the topic through the program's help (platform/framework/user_services.h's show_help).
//
// Items of lists are addressed by their index as shown; a sorted list keeps its items in text
// order, ignoring case (platform/gui/dialog.h's sorted_position). An unknown id or an index out of
// range changes nothing and reads as empty (count 0, selection -1, text "", data 0, position 0).
//
// Thread rules: GUI thread only. The DoModal calls run a modal loop until the window closes.

#include "platform/gui/dialog.h"
#include "platform/gui/image/surface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::platform {

enum class PageControlKind {
    label,           // text
    group,           // a caption over the controls below it
    check_box,       // text beside the box
    radio_button,    // one of the controls of its group number
    push_button,     // text on the button
    combo_box,       // a drop-down list; text is its label
    editable_combo,  // a drop-down list with a typing field; text is its label, the window text
                     // what was typed or chosen
    list_box,        // lines shown at once, one of them selected or none; text is its label
    edit,            // one line the user types; text is its label
    read_only_edit,  // one line the user cannot type into; text is its label
    multi_line_edit, // several lines, scrolling vertically; text is its label
    slider,          // a horizontal track bar
    spin,            // up and down arrows stepping the number in its buddy edit
};

struct PageControl {
    int id = 0; // how the handler names the control; unique within the page
    PageControlKind kind = PageControlKind::label;
    std::string text;
    int column = 0; // place on the page's grid
    int row = 0;
    int column_span = 1;
    bool sorted = false; // combo and list boxes
    int group = 0;       // radio buttons: the buttons of one group exclude each other
    int buddy = 0;       // spin buttons: the edit whose number they step
};

struct PageTemplate {
    std::string caption; // the tab's or the dialog's caption
    std::vector<PageControl> controls;
    // Form dialogs: the caption of the confirming button.
    std::string ok_text = "OK";
    // The page's help topic (a help page, "#anchor" allowed); empty when the page has none.
    std::string help_topic = {};
};

// The controls of one open page: a dialog's lists and texts (of edits, labels, buttons and check
// boxes too), and more.
class PageControls : public DialogControls {
  public:
    // --- check boxes and radio buttons ---
    // Checking a radio button unchecks the others of its group.
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool GetCheck(int id) = 0;
    // --- sliders and spin buttons ---
    // A spin button's position is its buddy's number (0 when the buddy holds none), and setting
    // it writes the buddy.
    virtual void SetRange(int id, int low, int high) = 0;
    virtual std::pair<int, int> GetRange(int id) = 0;
    // Kept within the range.
    virtual void SetPos(int id, int position) = 0;
    virtual int GetPos(int id) = 0;
    // Sliders: a tick every `frequency` steps, and the step of a page key.
    virtual void SetTicks(int id, int frequency) = 0;
    virtual void SetPageSize(int id, int size) = 0;
    // --- every control ---
    virtual void EnableWindow(int id, bool enabled) = 0;
    virtual bool IsWindowEnabled(int id) = 0;
    virtual void ShowWindow(int id, bool shown) = 0;
    virtual bool IsWindowVisible(int id) = 0;
    virtual void SetFocus(int id) = 0;
    // --- the page ---
    // Marks the page modified (enables the sheet's Apply) or not.
    virtual void SetModified(bool modified) = 0;
};

// What a page does. Every call gets the page's controls.
class PageHandler {
  public:
    virtual ~PageHandler() = default;
    // When the page is first shown: fill the controls.
    virtual void OnInitDialog(PageControls& controls) = 0;
    // A user action on a control: a click of a button, check box or radio button, another item
    // of a combo box, text typed into an edit, a slider or spin button moved (its id).
    virtual void OnCommand(PageControls& /*controls*/, int /*id*/) {}
    // OK or Apply. False keeps the dialog or sheet open (a field the page refused).
    virtual bool OnApply(PageControls& controls) = 0;
};

struct SheetPage {
    PageTemplate layout;
    PageHandler* handler = nullptr; // not owned; outlives the sheet
};

// Shows the sheet over the program's windows, with `first_page` in front, until OK (when every
// made page accepted it), Cancel, Escape or the window's close button. What an Apply wrote stays
// after a Cancel.
DialogResult DoModalSheet(std::string_view caption, const std::vector<SheetPage>& pages, int first_page = 0);
// A form dialog: the page with its OK button and Cancel.
DialogResult DoModalPage(const PageTemplate& layout, PageHandler& handler);

// The caption of the open sheet or form dialog; empty when none is open. Tests close it with
// inject_dialog_key (desktop_services.h): Return is OK, Escape Cancel.
std::string open_sheet_caption();
// Input for the open sheet's page in front, as the user's: a click of a button, check box, radio
// button or (step +1 or -1) a spin button's arrow; text typed into an edit or a combo box's typing
// field. False when no such
// control is shown there.
bool click_in_open_sheet(int id, int step = 1);
bool type_in_open_sheet(int id, std::string_view text);
// What that control shows: its text, and whether it is checked; empty and false when none.
std::string open_sheet_text(int id);
bool open_sheet_checked(int id);
// A click of the open sheet's or form's Help button; false when it has none or it is disabled.
bool click_open_sheet_help();

// A picture of a sheet as it first shows with page `index` in front (that page made and filled,
// the others not), drawn offscreen at the sheet's own size.
Surface RenderSheet(std::string_view caption, const std::vector<SheetPage>& pages, int index);
// A picture of a form dialog as it first shows.
Surface RenderPage(const PageTemplate& layout, PageHandler& handler);

// The controls of a page kept in memory, with the user's actions for tests.
class MemoryPageControls final : public PageControls {
  public:
    explicit MemoryPageControls(const PageTemplate& layout);

    void ResetContent(int id) override;
    int AddString(int id, std::string_view text, intptr_t data) override;
    int GetCount(int id) override;
    int GetCurSel(int id) override;
    void SetCurSel(int id, int index) override;
    std::string GetItemText(int id, int index) override;
    intptr_t GetItemData(int id, int index) override;
    void SetWindowText(int id, std::string_view text) override;
    std::string GetWindowText(int id) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void SetRange(int id, int low, int high) override;
    std::pair<int, int> GetRange(int id) override;
    void SetPos(int id, int position) override;
    int GetPos(int id) override;
    void SetTicks(int id, int frequency) override;
    void SetPageSize(int id, int size) override;
    void EnableWindow(int id, bool enabled) override;
    bool IsWindowEnabled(int id) override;
    void ShowWindow(int id, bool shown) override;
    bool IsWindowVisible(int id) override;
    void SetFocus(int id) override;
    void SetModified(bool modified) override { modified_ = modified; }

    bool IsModified() const noexcept { return modified_; }
    int GetFocus() const noexcept { return focus_; }
    int GetTicks(int id);
    int GetPageSize(int id);
    // The texts of a combo or list box in the order shown.
    std::vector<std::string> Items(int id);

    // As the user would; each tells the handler. A disabled or hidden control takes nothing.
    // Click: a push button; a check box toggles; a radio button becomes its group's checked one.
    // Choose: an item of a list; a combo box with a typing field then shows the item's text.
    // Type: an edit's text; typed into a combo box's field it leaves no item chosen.
    void Click(PageHandler& handler, int id);
    void Choose(PageHandler& handler, int id, int index);
    void Type(PageHandler& handler, int id, std::string_view text);
    // A slider to a position (kept within its range).
    void Slide(PageHandler& handler, int id, int position);
    // A spin button's arrow: steps its buddy's number by delta within the range.
    void Spin(PageHandler& handler, int id, int delta);

  private:
    struct state {
        PageControlKind kind = PageControlKind::label;
        bool sorted = false;
        int group = 0;
        int buddy = 0;
        std::vector<std::string> texts;
        std::vector<intptr_t> data;
        int selected = -1;
        std::string text;
        bool checked = false;
        int low = 0, high = 100, position = 0, ticks = 0, page_size = 0;
        bool enabled = true;
        bool shown = true;
    };
    state* find(int id);
    bool takes_input(int id);

    std::map<int, state> controls_;
    bool modified_ = false;
    int focus_ = 0;
};

// A sheet kept in memory: pages made when first shown, their modified flags, Apply, OK, Cancel.
class MemoryPropertySheet {
  public:
    // Shows `first_page`.
    explicit MemoryPropertySheet(std::vector<SheetPage> pages, int first_page = 0);

    // Brings the page to the front, making it (OnInitDialog) when first shown.
    void ShowPage(int index);
    bool IsPageMade(int index) const;
    // The page's controls; the page is shown first.
    MemoryPageControls& Page(int index);
    int GetActivePage() const noexcept { return active_; }
    bool IsApplyEnabled() const;
    // OnApply of every made page, in order; the pages are then no longer modified. False (the
    // sheet stays open) when a page refused, with that page in front.
    bool Apply();
    // As Apply; true when the sheet closes.
    bool OK() { return Apply(); }
    // Whether the sheet has a Help button (a page names a help topic), and whether it is enabled
    // (the page in front names one).
    bool HasHelp() const;
    bool IsHelpEnabled() const;
    // The Help button: opens the help topic of the page in front; false when it is disabled.
    bool Help();

  private:
    std::vector<SheetPage> pages_;
    std::vector<std::unique_ptr<MemoryPageControls>> made_;
    int active_ = 0;
};

// Reads a whole decimal number (an optional sign, then digits, blanks around allowed) as a
// form's number fields take them; false when the text is none or beyond the int range.
bool parse_int_field(std::string_view text, int& value);

} // namespace kv::platform
