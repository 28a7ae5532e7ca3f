#pragma once
// The "text entry" panel element and its read-out form.
//
// CMyTextLabel2: text whose value, skin style, mode and line breaking come over features: "Text"
// (relayed: the element writes what the user types), "Style" (0 normal, 1 to 3 headings, 4 to 6
// user styles, anything else normal), "Mode" (0 normal, 1 read-only) and "Multiline". A click and
// release opens a temporary edit box over it, bound to the same variables, that commits when the
// focus leaves it and then goes away. In Read-Only mode only edit mode takes clicks. With no text
// to show and no ground of its style it draws its outline, so that its place can be seen.
//
// CMyTextLabel3: the same, sized for a number such as "8888.8" in every view and not stretched to
// its cell's height.
//
// GUI thread only.

#include "model/base/control.h"
#include "model/base/feature.h"
#include "panels/paint_object.h"

#include <string>

namespace kv {

class SkinFontInfo;

class CMyTextLabel2 : public CPaintObject, public has_features {
  public:
    enum : short { mode_normal = 0, mode_read_only = 1 };

    CMyTextLabel2();
    ~CMyTextLabel2() override;

    // 0 "Text", 1 "Style", 2 "Mode", 3 "Multiline".
    bool GetFeature(int index, feature_info& info) override;
    // Style, text and line breaking repaint; the mode repaints nothing.
    void OnControlValueChanged(generic_control* control) override;

    // In a panel view 4 x 4 (the user sizes it); elsewhere "8888.8" in the style's font.
    VisualSize GetPreferredSize() override;
    void Draw(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    // A release that ends this element's capture opens the edit box.
    void DoLButtonUp(unsigned flags, int x, int y) override;

    control_addin<std::string, MetaData_filename>& TextControl() noexcept { return text_; }
    control_addin<short, MetaData_enum>& StyleControl() noexcept { return style_; }
    control_addin<bool, MetaData_none>& MultilineControl() noexcept { return multiline_; }
    control_std<short, MetaData_enum>& ModeControl() noexcept { return mode_; }

  protected:
    // The style picked by "Style" in this element's skin (the fallback style without one).
    const SkinFontInfo& GetStyleInfo();
    // Draws one text with the element's style and alignment rules.
    void DrawStyledText(platform::DeviceContext& dc, const std::string& text);
    // "8888.8" in the style's font.
    VisualSize NumberExtent();
    // The painted object's own handling, for elements that replace the label's.
    void DrawSelection(platform::DeviceContext& dc) { CPaintObject::Draw(dc); }
    void PressAsPaintedObject(unsigned flags, int x, int y) { CPaintObject::DoLButtonDown(flags, x, y); }
    void ReleaseAsPaintedObject(unsigned flags, int x, int y) { CPaintObject::DoLButtonUp(flags, x, y); }

  private:
    void OpenEditBox();

    control_addin<short, MetaData_enum> style_;
    control_addin<std::string, MetaData_filename> text_;
    control_addin<bool, MetaData_none> multiline_;
    control_std<short, MetaData_enum> mode_;
};

class CMyTextLabel3 : public CMyTextLabel2 {
  public:
    CMyTextLabel3();

    // "8888.8" in the style's font plus 6 each way.
    VisualSize GetPreferredSize() override;
};

} // namespace kv
