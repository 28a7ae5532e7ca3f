#pragma once
// Parameter widgets drawn by the toolkit's own controls: an edit box, a drop-down list, a spin
// that steps the number in an edit box, a vertical slider, a check box, a push button and a small
// picture button that picks a file. Each is a window
// object bound to one generic_parameter (not owned) through its ParamWatcher half: it shows the
// parameter's value when opened and on every value notification, and writes the user's edits
// back through the parameter's text or normalised interface. A parameter that refuses a text
// keeps its value; the widgets do not read it back, they wait for the next notification.
//
// Each widget opens a window of its own at its rectangle inside the nearest window-owning
// ancestor, and the native control fills it. Closing destroys both; the binding stays and the
// widget can be opened again. Without a bound parameter a widget shows nothing of one and writes
// nothing.
//
// GUI thread only.

#include "model/base/control.h"
#include "model/base/feature.h"
#include "model/parameters/param_services.h"
#include "panels/control_mapper.h"
#include "panels/param_watcher.h"
#include "panels/text_label.h"
#include "panels/wnd_ob.h"
#include "platform/gui/native_control.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

// What the five widgets share: the window, the native control inside it, and their placing.
class CParamControl : public CWndOb, public ParamWatcher, protected platform::NativeControlHandler {
  public:
    ~CParamControl() override;

    void Open() override;
    void Close() override;
    void SetRect(const VisualRect& rect) override;
    std::string GetToolTipText() override;

    // The native control while open; null otherwise.
    platform::NativeControl* GetControl() noexcept { return control_.get(); }

  protected:
    explicit CParamControl(platform::NativeKind kind) : kind_(kind) {}
    // After the control is made and placed, before the visual opens: show the parameter.
    virtual void OnControlCreated() {}
    // The control's own rectangle inside the window.
    virtual VisualRect ControlRect();
    // What the native control reports, after Enter and Tab have moved the focus.
    virtual void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) = 0;
    // The average character cell of the skin's "control_edit" style (a fixed cell without one).
    VisualSize CharSize();

  private:
    void OnControlNotify(platform::NativeControl& control, platform::NativeNotify what) final;

    platform::NativeKind kind_;
    std::unique_ptr<platform::NativeControl> control_;
};

// One-line edit of the parameter's value text. The text is written when the box loses the focus
// after the user changed it, never per keystroke, and always whole.
class CMyEdit : public CParamControl {
  public:
    explicit CMyEdit(int data_type = 1);

    void SetParameter(generic_parameter* parameter) override;
    void on_value_changed() override;
    void on_range_changed() override;
    VisualSize GetPreferredSize() override;

    // Writes the shown text to the parameter whatever the changed flag (the spin calls it).
    void CommitText();
    bool IsChanged() const noexcept { return changed_; }

    int widthChars = -1; // -1: automatic (6 for texts, 4 otherwise)
    int dataType;

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;

  private:
    bool changed_ = false;
};

// Drop-down list of the parameter's enumeration; items carry their values.
class CMyCombobox : public CParamControl {
  public:
    CMyCombobox();

    void on_value_changed() override;
    void on_list_changed() override;
    VisualSize GetPreferredSize() override;
    void SetWidthChars(int n) noexcept { widthChars_ = n; }

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;

  private:
    void fill();
    // Selects the first item holding the value, else the first item.
    void select_value(int value);
    int widthChars_ = 3;
};

// Up and down arrows that step the number in a buddy edit and commit it through the buddy.
class CMySpinButtonCtrl : public CParamControl {
  public:
    CMySpinButtonCtrl() : CParamControl(platform::NativeKind::spin) {}

    // Not owned; set before opening.
    void SetBuddy(CMyEdit* buddy) noexcept { buddy_ = buddy; }
    CMyEdit* GetBuddy() const noexcept { return buddy_; }
    void on_value_changed() override;
    void on_range_changed() override;
    VisualSize GetPreferredSize() override;

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;

  private:
    CMyEdit* buddy_ = nullptr;
};

// Vertical slider over the normalised value, 0..100 with the maximum at the top.
class CMySliderCtrl : public CParamControl {
  public:
    CMySliderCtrl();

    void on_value_changed() override;
    VisualSize GetPreferredSize() override { return {30, 56}; }

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;
};

// Check box over an on/off parameter: checked when the normalised value is above 0.5; a click
// writes 1 or 0.
class CMyCheckBox : public CParamControl {
  public:
    CMyCheckBox() : CParamControl(platform::NativeKind::check_box) {}

    void on_value_changed() override;
    VisualSize GetPreferredSize() override;

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;
};

// Push button that drives 1 while held and 0 when let go, in this order: the watched parameter
// (normalised), the action mapper, then the variable its "Position" control is attached to. The
// values go out before the toolkit repaints the button, so a press is heard before it is seen. It
// never shows a parameter's value.
class CMyButton : public CParamControl, public has_features {
  public:
    // mapper may be null.
    CMyButton(std::string caption, const VisualRect& rect, std::unique_ptr<control_mapper_bmc> mapper);

    void on_value_changed() override {}
    VisualSize GetPreferredSize() override;
    // Index 0: "Position", a float, driven through the "Position" control.
    bool GetFeature(int index, feature_info& info) override;
    control_std<float, MetaData_float>& PositionControl() noexcept { return position_; }

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;

  private:
    void drive(float value);

    control_std<float, MetaData_float> position_;
    std::string caption_;
    std::unique_ptr<control_mapper_bmc> mapper_;
};

// The application's file dialog for one kind of file: open (true) or save, the kind's extension,
// the path in and out (relative to the kind's folder when it lies inside it). False when the user
// cancelled; the path is then unchanged. The shell puts it in the services record; without one no
// dialog opens.
class file_browser {
  public:
    virtual ~file_browser() = default;
    virtual bool BrowseForFile(bool open, const std::string& kind, std::string& path) = 0;
};

// A 20 x 20 picture button beside a file-name edit: a left press opens the file dialog for the
// parameter's kind at its current file, and the chosen file becomes the parameter's value. It
// never looks pressed. Without a parameter the dialog still opens and nothing is written.
class CMyBrowseButton : public CParamControl {
  public:
    CMyBrowseButton() : CParamControl(platform::NativeKind::bitmap_button) {}

    // Also takes the parameter's file kind.
    void SetParameter(generic_parameter* parameter) override;
    void on_value_changed() override;
    VisualSize GetPreferredSize() override { return {20, 20}; }

    const std::string& GetFileKind() const noexcept { return fileKind; }
    const std::string& GetFileName() const noexcept { return fileName; }
    // The button's picture: 21 x 21 pixels of a raised face with three dots.
    static platform::Surface Picture();

  protected:
    void OnControlCreated() override;
    void OnNativeNotify(platform::NativeControl& control, platform::NativeNotify what) override;

  private:
    std::string fileKind = "wav";
    std::string fileName;
};

// A parameter's value text, read-only, whose click opens an edit box over it where another
// parameter's normalised value (0 to 1) is typed: a hosted plug-in parameter's display text beside
// its knob. What is typed is set when the box loses the focus (Return, Tab or a click elsewhere),
// held at 0 to 1, a text that is no number reading as 0; the box then goes away. The typed
// parameter is not owned and must outlive the label.
class CMyTypedValueLabel : public CMyTextLabel {
  public:
    explicit CMyTypedValueLabel(generic_parameter& typed);

    // Takes clicks in every mode, as a control does.
    bool IsSelectable() override { return !IsFlagSet(VF_READ_ONLY); }
    void DoLButtonDown(unsigned flags, int x, int y) override;
    // A release that ends this label's capture opens the edit box.
    void DoLButtonUp(unsigned flags, int x, int y) override;

  private:
    generic_parameter& typed_;
};

// The widgets a parameter makes its default control from (the services record's panel_widgets,
// filled at start-up). Skinned bitmap controls come from the maker set with
// SetBitmapControlMaker; without one an on/off value gets a check box and a knob is the skin's
// image over the parameter's whole range. The controller list entry is not made here.
class param_widget_factory : public PanelWidgetFactory {
  public:
    using bitmap_control_maker = std::function<CVisualOb*(generic_parameter&, std::string_view, bool)>;
    void SetBitmapControlMaker(bitmap_control_maker maker) { bitmap_maker_ = std::move(maker); }

    CVisualOb* make_bitmap_control(generic_parameter& parameter, std::string_view bitmap,
                                   bool toggle) override;
    CVisualOb* make_edit(generic_parameter& parameter, int style, int width) override;
    CVisualOb* make_spin_button(generic_parameter& parameter, CVisualOb* buddy) override;
    CVisualOb* make_combobox(generic_parameter& parameter, int width) override;
    CVisualOb* make_browse_button(generic_parameter& parameter) override;
    CVisualOb* make_text_label(generic_parameter& parameter) override;
    CVisualOb* make_typed_value_label(generic_parameter& shown, generic_parameter& typed) override;
    CVisualOb* make_list_entry(generic_feature* list_value, generic_feature* style) override;
    CVisualOb* make_group() override;
    void add_group_item(CVisualOb* group, CVisualOb* item, int row, int column) override;
    void adopt_param_msg_map(CVisualOb* parent, std::unique_ptr<ParamMsgMap> map) override;
    void set_flags(CVisualOb* visual, unsigned bits, bool on) override;
    void set_tab_index(CVisualOb* visual, int index) override;
    CVisualOb* make_text_button(generic_parameter& parameter, const std::string& label, uint32_t on_colour,
                                uint32_t off_colour) override;
    // A module's CPU history gets its graph; other parameters draw no picture of their own.
    CVisualOb* make_owner_drawn(generic_parameter& parameter, int width, int height) override;

  private:
    bitmap_control_maker bitmap_maker_;
};

} // namespace kv
