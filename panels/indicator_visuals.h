#pragma once
// The pictures of the indicators, which move with the reading their engine twin reports:
//
//   CMyIndicatorBmp   a read-only skin image at the reading (0 to 1): an animation's frame
//                     (the LED's "led") or a bar graph of whole segments (the peak meter's
//                     "bar_graph1"); never hit by the mouse
//   CMyIndicatorText  the volt meter's readout: the module's value text on black
//
// Both watch their module and repaint on each value change (code 31, which the module sends
// after the engine's refresh); they forget the module when it ends or leaves its container. Neither is a
// visual of the module itself (which would move the module's rectangle when laid out).
//
// GUI thread only.

#include "panels/paint_object.h"
#include "panels/skin_bitmap.h"
#include "panels/text_label.h"

#include "editors/indicators.h"

#include <cstdint>
#include <string>

namespace kv {

class CMyIndicatorBmp : public CPaintObject {
  public:
    CMyIndicatorBmp(indicator_base& module, std::string image_name);
    ~CMyIndicatorBmp() override;

    // Takes the image from the skin.
    void Open() override;
    void Close() override;
    VisualSize GetPreferredSize() override;
    void Draw(platform::DeviceContext& dc) override;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    bool IsSelectable() override { return false; }
    bool HitTest(VisualPoint /*p*/) override { return false; }

    // The image's row offset (animation) or lit length (bar graph) at the reading; 0 for other
    // kinds.
    static int32_t ComputePosition(const CAnimBitmap& image, float reading) noexcept;
    int32_t GetPosition() const noexcept { return position_; }

  private:
    void TakeReading();

    indicator_base* module_; // not owned; null once it has ended
    Notifier* notifier_;     // the module's own; compared without touching a module that is ending
    std::string image_name_;
    skin_image_ref image_;
    float reading_ = 0.0f;
    int32_t position_ = 0;
};

class CMyIndicatorText : public CMyTextLabel {
  public:
    explicit CMyIndicatorText(indicator_base& module);
    ~CMyIndicatorText() override;
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;

  private:
    indicator_base* module_; // not owned; null once it has ended
    Notifier* notifier_;     // the module's own; compared without touching a module that is ending
};

// Adds an indicator's widget to its module's visual.
class indicator_visuals final : public indicator_visual_services {
  public:
    void AddIndicatorWidget(indicator_base& module, CVisualOb& visual) override;
};

// Makes these the widgets every indicator gets; called once at start-up.
void install_indicator_visuals();

} // namespace kv
