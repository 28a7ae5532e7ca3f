#pragma once
// Panel elements whose values reach them through features: each value sits in a variable, and
// the element holds a control attached to it (by the panel item that exposes the features as
// plugs, or directly by its owner).
//
// CMyComboBox2: a drop-down list of the "List" variable's enumeration; choosing an item writes
// its value once. CMyEdit2: an edit box of the "Text" variable; what is typed is written when the
// box loses the focus or, in a single line, on Return, and only when it was changed. Both show
// their text in the skin style that "Style" picks (0 normal, 1 to 3 headings, 4 to 6 user styles,
// anything else normal).
//
// CMyListEntry: a text label showing the current item of "List"; a click opens a temporary
// drop-down list over it. CMyBoolEntry: a list entry over a bool ("False", "True").
//
// Temporary lists and edit boxes go away when they lose the focus, a temporary list also when its
// dropped-down list closes (a choice made, or the list left). They never end inside a
// handler of their own native control: writing a value may rebuild the panel that holds them, so
// the write and the removal both run after the toolkit's event, and each checks first that the
// element still exists.
//
// GUI thread only.

#include "model/base/control.h"
#include "model/base/feature.h"
#include "panels/text_labels2.h"
#include "panels/wnd_ob.h"
#include "platform/gui/native_control.h"

#include <functional>
#include <memory>
#include <string>

namespace kv {

class ModuleFactory;

// The window, the native control in it, and the deferred end of a temporary element.
class feature_window_element : public CWndOb, public has_features, protected platform::NativeControlHandler {
  public:
    ~feature_window_element() override;

    void Open() override;
    void Close() override;
    void SetRect(const VisualRect& rect) override;
    // The native control takes the keyboard focus.
    void SetFocus() override;
    std::string GetToolTipText() override { return {}; }

    // The native control while open; null otherwise.
    platform::NativeControl* GetControl() noexcept { return control_.get(); }
    // Set: the element removes itself from its parent when it loses the focus.
    void SetDestroyOnKillFocus(bool on) noexcept { destroy_on_kill_focus_ = on; }
    bool GetDestroyOnKillFocus() const noexcept { return destroy_on_kill_focus_; }

  protected:
    feature_window_element() = default;
    virtual platform::NativeKind Kind() = 0;
    // The control is made and placed; the visual is not open yet.
    virtual void OnControlCreated() {}
    virtual void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) = 0;
    // True: Return ends the element as the loss of the focus does, rather than moving the focus on
    // (which a window system may not follow with the control's loss of the focus).
    virtual bool EndsOnReturn() { return false; }
    // The skin style of the Style value.
    const SkinFontInfo& StyleInfo(short style);
    void ApplyFont(short style);
    // Runs the work after the toolkit's event being handled, when this element still exists.
    void AfterEvent(std::function<void(feature_window_element&)> work);
    // After the event: the parent destroys this element (once).
    void DestroyAfterEvent();
    // The native control has the focus: this element becomes the focused visual.
    void NoteFocus();
    // Expires when this element is deleted.
    std::weak_ptr<int> Liveness() const { return alive_; }

  private:
    void OnControlNotify(platform::NativeControl& control, platform::NativeNotify what) final;

    std::unique_ptr<platform::NativeControl> control_;
    bool destroy_on_kill_focus_ = false;
    bool destroy_posted_ = false;
    // Expires with the element, so work posted for it can tell whether it is still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// An edit box that writes what was typed when it ends: when it loses the focus, and on Return in
// a single line, which then moves the focus on unless the box goes. Return does not wait for the
// focus to leave: the next element may take the focus without a window of its own, and a window
// system need not hand the keyboard on. Only a changed text is written, whole, once, after the
// toolkit's event; a box that goes on the loss of the focus goes first.
class committing_edit : public feature_window_element {
  public:
    bool IsChanged() const noexcept { return changed_; }

  protected:
    committing_edit() = default;
    // The text typed; runs after the event, while the element exists.
    virtual void Commit(const std::string& text) = 0;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) final;
    bool EndsOnReturn() final { return true; }
    // The box shows the stored text again.
    void ForgetChange() noexcept { changed_ = false; }

  private:
    bool changed_ = false;
};

// Opens a temporary element over a visual, on the same rectangle: an owned child of the nearest
// view of modules (else of the tree's root), given the focus. Without a parent the element is
// deleted and the answer is false.
bool open_temporary_over(CVisualOb& over, feature_window_element* element);

class CMyComboBox2 : public feature_window_element {
  public:
    CMyComboBox2();
    ~CMyComboBox2() override;

    // 0 "List" (relayed), 1 "Style".
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetadataChanged(generic_control* control) override;
    // widthChars characters of the style, and the style's height with the box's edges.
    VisualSize GetPreferredSize() override;

    control_addin<short, MetaData_enum>& ListControl() noexcept { return list_; }
    control_addin<short, MetaData_enum>& StyleControl() noexcept { return style_; }
    int widthChars = 3;

  protected:
    platform::NativeKind Kind() override { return platform::NativeKind::drop_down_list; }
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;

  private:
    void Fill();
    void SelectValue();
    // The user's choice reaches the List variable: the end on focus loss waits meanwhile.
    void WriteChoice(short value);

    control_addin<short, MetaData_enum> list_;
    control_addin<short, MetaData_enum> style_;
};

class CMyEdit2 : public committing_edit {
  public:
    CMyEdit2();
    ~CMyEdit2() override;

    // 0 "Text" (relayed), 1 "Style"; the Multiline control is not a feature.
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;
    // widthChars (6 when -1) characters of the style, plus 2; the style's height.
    VisualSize GetPreferredSize() override;

    control_addin<std::string, MetaData_filename>& TextControl() noexcept { return text_; }
    control_addin<short, MetaData_enum>& StyleControl() noexcept { return style_; }
    control_addin<bool, MetaData_none>& MultilineControl() noexcept { return multiline_; }
    int widthChars = -1;

  protected:
    platform::NativeKind Kind() override;
    void OnControlCreated() override;
    void Commit(const std::string& text) override { text_.set_value(text); }

  private:
    control_addin<std::string, MetaData_filename> text_;
    control_addin<short, MetaData_enum> style_;
    control_addin<bool, MetaData_none> multiline_;
};

class CMyListEntry : public CMyTextLabel2 {
  public:
    CMyListEntry();
    ~CMyListEntry() override;

    // 0 "List" (relayed), 1 "Style".
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetadataChanged(generic_control* control) override;
    // The item of the List value; an empty text for a value the list lacks (a range list shows
    // the number).
    std::string GetShownText();
    void Draw(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    // A release that ends this entry's capture opens the temporary list.
    void DoLButtonUp(unsigned flags, int x, int y) override;

    control_addin<short, MetaData_enum>& ListControl() noexcept { return list_; }

  private:
    control_addin<short, MetaData_enum> list_;
};

class CMyBoolEntry : public CMyListEntry {
  public:
    CMyBoolEntry();
    ~CMyBoolEntry() override;

    void OnControlValueChanged(generic_control* control) override;
    // The user chose an item: the bool follows.
    void OnFeatureChanged(generic_feature* feature) override;

    control_addin<bool, MetaData_none>& BoolControl() noexcept { return bool_; }

  private:
    control_addin<bool, MetaData_none> bool_;
    variable_addin<short, MetaData_enum> choice_;
};

// The panel widgets of the bitmap, joystick, tinted, text and list elements and the visuals of
// the "Image2" and "FloatToBool2" modules; called once at start-up, after the catalogue is filled.
void install_panel_elements();
// The panels' registration of their module types: the visuals of "Image2" and "FloatToBool2".
// Has the signature of a catalogue registration function (module_registration); the window
// program runs it through install_panel_elements, as the programs without a window link no
// panels.
void register_panel_modules(ModuleFactory& catalogue);

} // namespace kv
