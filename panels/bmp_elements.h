#pragma once
// Skin images on front panels whose value and file travel over plugs rather than through a
// mapper.
//
// CMyBmpCtrl2: the widget of a panel's bitmap item. Its features are "Animation Position" (0 to 1,
// the frame or bar shown; the user's drags, clicks and keys write it), "Filename" (the skin image
// to show), "Mouse Down" (true while the left button is held on it) and "Frame Count" (written
// when an image loads). It draws with gamma correction and is hit only where its image has
// pixels, so the transparent corners of a round knob let clicks through to what lies behind.
//
// CMyBmpCtrl3: the same widget as the visual object of the "Image2" module, whose plugs are
// declared by its catalogue record and found by index (FindFeatureControl, FindFeatureB) rather
// than described; it keeps the file name and mouse state in variables of its own, and its bar
// graphs show fractions of a segment.
//
// Values: 0 to 1. Drags move half a percent per pixel (a tenth of that with Ctrl held); the
// arrow keys step one percent.
//
// GUI thread only.

#include "common/app_services.h"
#include "model/base/control.h"
#include "model/base/feature.h"
#include "panels/paint_object.h"
#include "panels/skin_bitmap.h"

#include <cstdint>
#include <string>

namespace kv {

class CMyBmpCtrl2 : public CPaintObject, public has_features {
  public:
    CMyBmpCtrl2();
    ~CMyBmpCtrl2() override;

    // Loads the image (an element without one opens too and shows a placeholder), then reads
    // the position.
    void Open() override;
    // The image's frame with its padding; 20 x 20 without an image.
    VisualSize GetPreferredSize() override;
    // Never for a bar graph or a picture that takes no mouse, nor in edit mode.
    bool IsSelectable() override;
    // Only where the frame shown has a pixel that is not fully transparent (knobs) or not 0 (bar
    // graphs); without an image, anywhere in the rectangle.
    bool HitTest(VisualPoint p) override;
    std::string GetToolTipText() override { return {}; }
    void OnMenuCommand(int /*id*/, int /*x*/, int /*y*/) override {}

    void Draw(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    void DoLButtonUp(unsigned flags, int x, int y) override;
    void DoMouseMove(unsigned flags, int x, int y) override;
    void DoKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void DoKeyUp(unsigned key, unsigned repeat, unsigned flags) override;

    // 0 "Animation Position", 1 "Filename", 2 "Mouse Down", 3 "Frame Count".
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;

    // 0: 32-bit colour pixels; 1: grey coverage.
    virtual int32_t GetImageFormat() { return 0; }
    // Where frame 0's top-left corner is drawn, in the element's coordinates.
    virtual platform::Point GetOrigin();
    // Loads the image named by the file name unless one is held or the name is empty, and
    // writes "Frame Count" (0 without an image).
    void LoadImage();
    // The user's value, limited to 0..1; a change is written to "Animation Position" (while open),
    // whose variable reports it back.
    void SetValue(float value);
    // Frame offset or bar length in pixels for the value.
    virtual int32_t ComputePosition() const;
    // Recomputes the position and repaints when it moved.
    void Refresh();

    float GetValue() const noexcept { return value_; }
    int32_t GetPosition() const noexcept { return position_; }
    CAnimBitmap* GetImage() const noexcept { return image_.get(); }

    control_addin<float, MetaData_float>& PositionControl() noexcept { return position_control_; }
    control_std<int, MetaData_none>& FrameCountControl() noexcept { return frame_count_; }
    control_addin<std::string, MetaData_filename>& FilenameControl() noexcept { return filename_; }
    control_std<bool, MetaData_none>& MouseDownControl() noexcept { return mouse_down_; }

  protected:
    virtual std::string GetFileName() { return filename_.get_value(); }
    virtual void SetMouseDown(bool down) { mouse_down_.get_attached()->set_value(down); }
    // The file name changed while open: a new image, a new size, the whole element repainted.
    void ReloadImage();
    // The placeholder of an element without an image: a grey outline and a small picture.
    void DrawPlaceholder(platform::DeviceContext& dc);
    // The edit-mode selection drawing alone, without the image.
    void DrawSelection(platform::DeviceContext& dc) { CPaintObject::Draw(dc); }
    int32_t MouseResponse() const noexcept { return image_ ? image_->GetMouseResponse() : -1; }
    void SetPositionQuietly(int32_t position) noexcept { position_ = position; }

  private:
    void Step();

    control_addin<float, MetaData_float> position_control_;
    control_std<int, MetaData_none> frame_count_;
    control_addin<std::string, MetaData_filename> filename_;
    control_std<bool, MetaData_none> mouse_down_;
    skin_image_ref image_;
    int32_t position_ = 0;
    float rotary_mode_ = 0.0f;
    float value_ = 0.0f;
};

class CMyBmpCtrl3 : public CMyBmpCtrl2, public visual_object {
  public:
    CMyBmpCtrl3();

    // The catalogue's view of the visual sets flags through this.
    using CVisualOb::SetFlags;
    void SetFlags(int32_t bits, bool on) override { CVisualOb::SetFlags(static_cast<uint32_t>(bits), on); }

    bool GetFeature(int /*index*/, feature_info& /*info*/) override { return false; }
    // Index 0: the position control; null otherwise.
    generic_control* FindFeatureControl(int index);
    // Index 1: the file-name variable, 2: the mouse-down variable; null otherwise.
    generic_feature* FindFeatureB(int index) override;
    // The own file-name variable changed: reload while open.
    void OnFeatureChanged(generic_feature* feature) override;
    // Bar graphs show the fraction of a segment too (rounded to a pixel).
    int32_t ComputePosition() const override;

    variable_addin<std::string, MetaData_filename>& FilenameVariable() noexcept { return filename_; }
    variable<bool, MetaData_none>& MouseDownVariable() noexcept { return mouse_down_; }

  protected:
    std::string GetFileName() override { return filename_.get_value(); }
    void SetMouseDown(bool down) override { mouse_down_.set_value(down); }

  private:
    variable_addin<std::string, MetaData_filename> filename_;
    variable<bool, MetaData_none> mouse_down_;
};

} // namespace kv
