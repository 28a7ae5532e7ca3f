#pragma once
// CMyBmpCtrl: the skinned control of panels and module editors. It shows one skin image as a
// knob, slider, switch, button or bar graph and turns drags, clicks and keys into a value of 0 to
// 100 percent. It holds no parameter itself: its mapper (owned) drives whatever the control
// stands for and moves the control back through SetPosition when that changes.
//
// How the image answers the mouse comes from its description (skin_bitmap.h): vertical or
// horizontal drags (half a percent per pixel, a tenth with Ctrl held), rotary drags (around the
// centre near the rim, straight up and down near the middle), clicks (a momentary button, or a
// toggle when latched) and steps (each press shows the next frame). A bar graph and a picture
// without a mouse response never take the mouse.
//
// A knob may cover only an arc of its frames (arc start and span, fractions of a full turn), as
// the rotary switch of list controls does.
//
// GUI thread only.

#include "panels/control_mapper.h"
#include "panels/paint_object.h"
#include "panels/skin.h"
#include "panels/skin_bitmap.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// One step of a rotary drag, from the last mouse point to this one in a control's own
// coordinates: how far the mouse turned around the centre (scaled by how near the rim it is), and
// how much straight up-and-down movement weighs against the turn (1 at the centre, 0 from ten
// pixels out). The bitmap elements share it, each with its own mixing of the two.
struct rotary_drag_step {
    float turn;
    float straight_weight;
};
rotary_drag_step measure_rotary_drag(const VisualRect& client, VisualPoint now, VisualPoint last);

class CMyBmpCtrl : public CPaintObject, public mapped_bitmap_widget, private skin_image_fallback {
  public:
    // Centred in its group cell, with the tool tip and context menu of its parent.
    CMyBmpCtrl(std::string image_name, std::unique_ptr<control_mapper_bmc> mapper);
    ~CMyBmpCtrl() override;

    // Loads the image once (the control stays closed without one) and takes the mapper's value.
    void Open() override;
    // The image's frame with its padding; 20 x 20 without an image.
    VisualSize GetPreferredSize() override;
    // Never for a bar graph or a picture that takes no mouse, nor in edit mode.
    bool IsSelectable() override;
    bool WantsFocus() override { return !InEditMode(); }
    std::string GetToolTipText() override;
    void OnMenuCommand(int id, int x, int y) override;

    void Draw(platform::DeviceContext& dc) override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    void DoLButtonUp(unsigned flags, int x, int y) override;
    void DoMouseMove(unsigned flags, int x, int y) override;
    void DoKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void DoKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
    // A knob or slider turns by a percent a notch, as by the arrow keys.
    bool OnMouseWheel(unsigned flags, int delta) override;

    // The mapper's target changed: shows the position (0..1).
    void SetPosition(float position) override;
    // The user's value (percent); an equal one changes nothing. With a mapper the value goes to
    // it, which moves the control back; without one the control moves itself.
    void SetValue(float percent);
    // Frame offset, handle position or bar length, in pixels, for the current value.
    int32_t ComputePosition() const;

    void SetLatch(bool on) noexcept { latch_ = on; }
    bool GetLatch() const noexcept { return latch_; }
    // The arc a knob covers, as fractions of a full turn; a span of 0 uses the whole strip.
    void SetArc(float start, float span) noexcept {
        arc_start_ = start;
        arc_span_ = span;
    }
    float GetValue() const noexcept { return value_; }
    int32_t GetPosition() const noexcept { return position_; }
    float GetRotaryMode() const noexcept { return rotary_mode_; }
    const std::string& GetImageName() const noexcept { return image_name_; }
    CAnimBitmap* GetImage() const noexcept { return image_.get(); }
    control_mapper_bmc* GetMapper() const noexcept { return mapper_.get(); }

  private:
    SkinInfo* GetFallbackSkin() override;
    skin_image_ref LookUpImage(bool as_asker);
    // Recomputes the position and repaints when it moved.
    void MoveToValue();
    void Press();
    void Step();
    int32_t MouseResponse() const noexcept { return image_ ? image_->GetMouseResponse() : -1; }

    skin_image_ref image_;
    int32_t position_ = 0;
    float rotary_mode_ = 0.0f;
    bool latch_ = false;
    std::string image_name_;
    float value_ = 0.0f;
    std::unique_ptr<control_mapper_bmc> mapper_;
    float arc_start_ = 0.0f;
    float arc_span_ = 0.0f;
};

} // namespace kv
