#pragma once
// Two panel widgets built on the bitmap element (bmp_elements.h).
//
// MyBmpCtrl_Joystick: moves its image inside its rectangle by "Position X" (0 left edge, 1 right
// edge) and "Position Y" (0 bottom, 1 top), which the user drags (half a percent per pixel, a
// tenth of that with Ctrl). Only the image's own pixels take clicks.
//
// CMyBmpCtrlTinted: draws a grey image as coverage of one colour made from "Hue", "Saturation"
// and "Brightness" (each 0 to 1, in linear light); its image is loaded as grey.
//
// GUI thread only.

#include "panels/bmp_elements.h"

namespace kv {

class MyBmpCtrl_Joystick : public CMyBmpCtrl2 {
  public:
    MyBmpCtrl_Joystick();
    ~MyBmpCtrl_Joystick() override;

    // Then reads "Position X" and "Position Y".
    void Open() override;
    // Anywhere on its pixels, except in edit mode, where a press moves the item.
    bool IsSelectable() override { return !InEditMode(); }
    platform::Point GetOrigin() override;
    void DoMouseMove(unsigned flags, int x, int y) override;

    // 0 "Animation Position", 1 "Position X", 2 "Position Y", 3 "Filename", 4 "Mouse Down".
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;

    float GetX() const noexcept { return x_; }
    float GetY() const noexcept { return y_; }
    control_addin<float, MetaData_float>& XControl() noexcept { return position_x_; }
    control_addin<float, MetaData_float>& YControl() noexcept { return position_y_; }

  private:
    float x_ = 0.0f;
    float y_ = 0.0f;
    control_addin<float, MetaData_float> position_x_;
    control_addin<float, MetaData_float> position_y_;
};

// The tint of a hue, saturation and brightness (each limited to 0..1, linear light) as a colour
// value 0x00BBGGRR, each channel encoded with the exponent 1 / 2.2.
platform::ColorRef tint_colour(float hue, float saturation, float brightness);

class CMyBmpCtrlTinted : public CMyBmpCtrl2 {
  public:
    CMyBmpCtrlTinted();
    ~CMyBmpCtrlTinted() override;

    int32_t GetImageFormat() override { return 1; }
    void Draw(platform::DeviceContext& dc) override;

    // 0 "Animation Position", 1 "Filename", 2 "Hue", 3 "Saturation", 4 "Brightness", 5 "Mouse Down".
    bool GetFeature(int index, feature_info& info) override;
    void OnControlValueChanged(generic_control* control) override;

    // Black until hue, saturation or brightness first report a value.
    platform::ColorRef GetColour() const noexcept { return colour_; }
    control_addin<float, MetaData_float>& HueControl() noexcept { return hue_; }
    control_addin<float, MetaData_float>& SaturationControl() noexcept { return saturation_; }
    control_addin<float, MetaData_float>& BrightnessControl() noexcept { return brightness_; }

  private:
    platform::ColorRef colour_ = 0;
    control_addin<float, MetaData_float> hue_;
    control_addin<float, MetaData_float> saturation_;
    control_addin<float, MetaData_float> brightness_;
};

} // namespace kv
