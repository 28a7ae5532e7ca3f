#pragma once
// Text on panels and in module editors, in the fonts and colours of skin styles.
//
// CMyTextLabel: one line of text of its own, or the value text of a parameter it watches, left,
// centred or right-aligned, on its background colour or transparent. A text colour of 0xFFFFFF
// stands for the style's colour, taken when the label opens (so pure white cannot be kept as an
// explicit colour).
//
// CMyTextButton: a label that is pressed with the mouse or the space bar. It drives the watched
// parameter (1 while pressed; latched, each press toggles it) and hands the press and the release
// to its menu mapper; its text shows the on colour while the parameter reads above 0.5, else the
// off colour. A read-only button (flag 0x40) takes no presses.
//
// Colours are 0x00BBGGRR.
//
// GUI thread only.

#include "panels/control_mapper.h"
#include "panels/paint_object.h"
#include "panels/param_watcher.h"
#include "platform/gui/system.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class SkinFontInfo;

class CMyTextLabel : public CPaintObject, public ParamWatcher {
  public:
    enum : uint32_t { transparent = 0x1, centred = 0x8, right_aligned = 0x10 };
    static constexpr platform::ColorRef style_colour = 0xFFFFFF;

    explicit CMyTextLabel(std::string text = {}, const VisualRect& rect = {},
                          bool transparent_background = false);

    // Each stores and repaints.
    void SetText(const std::string& text);
    void SetTransparent(bool on);
    void SetCentered(bool on);
    void SetRightAligned(bool on);
    void SetTextColor(platform::ColorRef colour);
    void SetBackColor(platform::ColorRef colour);
    // Takes effect at the next paint (and, for the colour, the next opening).
    void SetFontStyle(const std::string& style_name) { style_name_ = style_name; }

    const std::string& GetText() const noexcept { return text_; }
    platform::ColorRef GetTextColor() const noexcept { return text_colour_; }
    platform::ColorRef GetBackColor() const noexcept { return back_colour_; }
    uint32_t GetLabelFlags() const noexcept { return label_flags_; }
    const std::string& GetFontStyle() const noexcept { return style_name_; }

    // The style's colour replaces a text colour of 0xFFFFFF.
    void Open() override;
    // The text's extent in the style's font; one blank's when the text is empty.
    VisualSize GetPreferredSize() override;
    // 10 (a new name; data points to the text) replaces the text.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    void Draw(platform::DeviceContext& dc) override;
    // The text becomes the parameter's value text.
    void on_value_changed() override;

  protected:
    // The label's style in the skin it is shown with (the fallback style without one).
    const SkinFontInfo& GetStyle();
    void SetTextColourQuietly(platform::ColorRef colour) noexcept { text_colour_ = colour; }
    // For a drawing that changes the look for one paint only: no repaint is asked for.
    void SetBackColourQuietly(platform::ColorRef colour) noexcept { back_colour_ = colour; }
    void SetLabelFlagQuietly(uint32_t bit, bool on) noexcept {
        label_flags_ = on ? label_flags_ | bit : label_flags_ & ~bit;
    }
    void SetLabelFlag(uint32_t bit, bool on);

  private:
    uint32_t label_flags_ = 0;
    std::string text_;
    platform::ColorRef text_colour_ = style_colour;
    platform::ColorRef back_colour_ = 0xFF0000;
    std::string style_name_ = "control_label";
};

class CMyTextButton : public CMyTextLabel, public mapped_text_button {
  public:
    // menu: owned from now on, may be null; it learns this button as its text button.
    CMyTextButton(std::string text, const VisualRect& rect, platform::ColorRef on_colour,
                  platform::ColorRef off_colour, std::unique_ptr<control_mapper_bmc_menu> menu = nullptr);

    // Latched: a press toggles the parameter and the release leaves it.
    void SetLatch(bool latch) noexcept { latch_ = latch; }
    bool IsLatched() const noexcept { return latch_; }
    control_mapper_bmc_menu* GetMenuMapper() const noexcept { return menu_.get(); }

    // The text colour follows the parameter: on above 0.5, else off.
    void on_value_changed() override;
    // A button takes presses in every mode, unless it is read-only.
    bool IsSelectable() override;
    void DoLButtonDown(unsigned flags, int x, int y) override;
    // Only while this button holds the capture.
    void DoLButtonUp(unsigned flags, int x, int y) override;
    void DoKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void DoKeyUp(unsigned key, unsigned repeat, unsigned flags) override;
    // A chosen command of the mapper's menu goes to the mapper (view type, command id).
    void OnMenuCommand(int id, int x, int y) override;

  private:
    void Press();
    void Release();

    platform::ColorRef off_colour_;
    platform::ColorRef on_colour_;
    bool latch_ = false;
    std::unique_ptr<control_mapper_bmc_menu> menu_;
};

} // namespace kv
