#pragma once
// The toolkit's standard controls as child windows of our Window: push button, check and radio
// box, drop-down list and editable combo, one- and multi-line edit, spin (an up-down pair that can
// write its position into a buddy edit), vertical slider, list box and a button that shows only a
// picture. One class serves every
// kind; operations a kind has no use for do nothing and read as empty.
//
// Changes the user makes are reported to a NativeControlHandler; changes made through this
// interface are not, so a watcher that shows a value never hears its own echo.
//
// The first control made in a Window that takes the focus (every kind but the bitmap button) is
// that window's focus proxy: focusing the window (Window::SetFocus) focuses the control, and
// Window::HasFocus tells whether the control has the focus. A window made to hold one control so
// acts as the control itself.
//
// A drop-down list keeps the focus while its own list is dropped down: the list taking the
// keyboard is not reported as a focus loss, and HasFocus holds until the focus goes elsewhere.
//
// Edits keep every character they are given unless a length limit is set. Spin and slider
// positions are plain ints. A vertical slider's position 0 lies at the top of its track.
//
// The User* calls act as the user would (through the toolkit's own widget where it has one), for
// tests and scripts.
//
// Thread rules: GUI thread only.

#include "platform/gui/image/surface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace kv::platform {

class Window;
class Font;
class NativeControl;

enum class NativeKind {
    button,
    check_box,
    radio_button,
    drop_down_list, // choose one item; no typing
    editable_combo, // type a text or choose one
    edit,
    multi_line_edit,
    spin,
    vertical_slider,
    list_box,
    // Shows its picture and never looks pressed; a left press is reported as `pressed` and the
    // toolkit does nothing more with it (no release, no click, no focus).
    bitmap_button,
};

enum class NativeNotify {
    pressed,     // button: went down (mouse or space)
    released,    // button: came up
    clicked,     // check or radio box toggled, button released over itself
    sel_change,  // list, combo: another item chosen
    text_change, // edit, editable combo: the text was edited
    position,    // spin or slider moved (the buddy, if any, already shows the new position)
    set_focus,
    kill_focus,
    // Drop-down list, combo: its dropped-down list closed by the user (an item picked, Escape, a
    // click elsewhere), after the choice it made was reported. Not when ShowDropDown closed it.
    close_up,
    // Enter, Tab or Shift+Tab was pressed: the owner moves the focus (NavigationKey says which).
    // The control itself takes no text and no step from these keys.
    navigate,
};

class NativeControlHandler {
  public:
    virtual ~NativeControlHandler() = default;
    virtual void OnControlNotify(NativeControl& control, NativeNotify what) = 0;
};

class NativeControl {
  public:
    struct Impl;

    // A hidden child of parent. The handler is not owned and must outlive the control.
    NativeControl(NativeKind kind, Window& parent, NativeControlHandler& handler);
    ~NativeControl();
    NativeControl(const NativeControl&) = delete;
    NativeControl& operator=(const NativeControl&) = delete;

    NativeKind kind() const noexcept { return kind_; }

    // Place in the parent's client area; also shows the control.
    void MoveWindow(const Rect& rect);
    Rect GetWindowRect() const;
    void ShowWindow(bool show);
    bool IsWindowVisible() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;
    void SetFont(const Font& font);
    void SetFocus();
    // Also while the keyboard is in this control's own dropped-down list.
    bool HasFocus() const;

    // Caption of a button or box; text of an edit or editable combo.
    void SetWindowText(std::string_view utf8);
    std::string GetWindowText() const;
    // Edits: the most characters the user may type; 0 (the default): no limit. Text set through
    // SetWindowText is kept whole.
    void SetLimitText(int characters);
    void SetReadOnly(bool read_only);
    bool IsReadOnly() const;
    // Edits: selects the whole text.
    void SelectAll();

    // Lists and combos. Index -1: no item.
    void ResetContent();
    int AddString(std::string_view utf8, intptr_t data);
    // Puts the item at the index (the end when past it); the selection stays on its item.
    int InsertString(int index, std::string_view utf8, intptr_t data);
    int GetCount() const;
    int GetCurSel() const;
    void SetCurSel(int index);
    std::string GetItemText(int index) const;
    intptr_t GetItemData(int index) const;
    // Drop-down lists and combos: the list is dropped down.
    bool GetDroppedState() const;
    // Drop-down lists and combos: drops the list down (once the events already queued are handled)
    // or closes it, as a click on the arrow does.
    void ShowDropDown(bool show);

    // Spin and slider. The range may be given in either order for a spin (a reversed spin counts
    // down when its up arrow is pressed); a slider's lower bound is the smaller one.
    void SetRange(int lower, int upper);
    int GetRangeLower() const noexcept { return lower_; }
    int GetRangeUpper() const noexcept { return upper_; }
    void SetPos(int position);
    int GetPos() const noexcept { return pos_; }
    // Slider: a tick mark every `every` positions; 0: none.
    void SetTickFrequency(int every);
    // Spin: the edit that shows its position; not owned, null for none. While a buddy is set the
    // spin starts each step from the buddy's number (its text read as a decimal integer).
    void SetBuddy(NativeControl* buddy) noexcept { buddy_ = buddy; }
    NativeControl* GetBuddy() const noexcept { return buddy_; }

    // The key of the last navigate notification: vk_return or vk_tab; backwards: Shift+Tab.
    unsigned NavigationKey() const noexcept { return navigation_key_; }
    bool NavigationBackwards() const noexcept { return navigation_backwards_; }

    // Bitmap button: the picture it shows, centred (the edges' colour fills the rest).
    void SetBitmap(const Surface& picture);

    // Check and radio boxes.
    void SetCheck(bool checked);
    bool GetCheck() const;

    // The control as the toolkit draws it.
    Surface Grab();

    // --- As the user would ------------------------------------------------------------------------
    // Button: press and release with the mouse; boxes: toggle (a radio box only turns on); bitmap
    // button: a left press.
    void UserClick();
    // Lists and combos: choose the item.
    void UserChoose(int index);
    // Drop-down lists and combos, through the toolkit's mouse events as a pointer gives them: a
    // left click on the arrow (it drops the list down, or closes it when down), and a left click
    // on an item of the dropped-down list (nothing when the list is not down). As for the user, a
    // click on the list that comes within a double-click time of the click that dropped it down
    // is taken for the end of that click and chooses nothing.
    void UserClickArrow();
    void UserClickItem(int index);
    // Edits and editable combos: type the text at the end (Enter and Tab are not text here).
    void UserType(std::string_view utf8);
    // Spin: press the up (steps > 0) or down arrow so many times; slider: move by so many
    // positions (positive: down the track).
    void UserStep(int steps);
    // Slider: drag the thumb to the position.
    void UserDrag(int position);
    // Presses and releases a key (a virtual-key code; flags: mk_shift, mk_control) on the control.
    void UserPressKey(unsigned virtual_key, unsigned flags = 0);
    // The control gains (or loses) the keyboard focus as when the user clicks into (or out of) it.
    void UserFocus(bool gained);

    Impl& impl() noexcept { return *impl_; }

  private:
    friend struct Impl;
    friend std::unique_ptr<NativeControl> make_native_control_in(NativeKind, QWidget&, NativeControlHandler&);
    NativeControl(NativeKind kind, QWidget* host, NativeControlHandler& handler);
    void notify(NativeNotify what);
    // Spin arithmetic: one step from the current (or buddy's) position, clamped to the range.
    void spin_step(int direction);
    // A slider position as the toolkit's value, and back.
    int mirrored(int value) const noexcept {
        return static_cast<int>(static_cast<long long>(lower_) + upper_ - value);
    }

    NativeKind kind_;
    NativeControlHandler& handler_;
    std::unique_ptr<Impl> impl_;
    int lower_ = 0;
    int upper_ = 100;
    int pos_ = 0;
    NativeControl* buddy_ = nullptr;
    unsigned navigation_key_ = 0;
    bool navigation_backwards_ = false;
    bool quiet_ = false; // set while this interface changes the widget: no notifications
};

// A decimal integer at the start of the text (after blanks, with an optional sign); 0 when there
// is none. Numbers past the range of int are clamped to it.
int parse_leading_int(std::string_view text) noexcept;

} // namespace kv::platform
