#pragma once
// The editors of the two wave shapers: "WaveShaper", whose transfer curve runs through 11 points
// the user drags, and "WaveShaper2", whose curve is a formula in x (volts) typed into its "shape"
// text.
//
// Both keep the curve only as the module's "shape" text, one per patch. Points live on a grid of
// 0 .. 100 both ways: grid x = (volts in + 5) x 10, grid y = (5 - volts out) x 10, so y grows
// downwards and the top edge is +5 V. A dragged point is written back as text with one decimal
// and read again from it, so what is shown is always what is stored.
//
// The engine twin is handed finished curves: every new text is turned into a lookup table here,
// on the GUI thread, and published through the twin's curve slot (protocol/snapshot_slot.h); the
// twin is then told (notify_curve_changed) so that an output held static is worked out again.
// The engine never parses a text or runs the formula.
//
// The formula shaper shows its curve but takes no drag: a drag would write points over its
// formula. Its formula is shown, and may be typed, in a read-out label under the picture.
//
// GUI thread only.

#include "editors/self_drawing.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;
class PatchParameter_base;

namespace wave_shape_text {
inline constexpr const char* default_points = "(-5.0,-5.0)(-4.0,-4.0)(-3.0,-3.0)(-2.0,-2.0)(-1.0,-1.0)"
                                              "(0.0,0.0)(1.0,1.0)(2.0,2.0)(3.0,3.0)(4.0,4.0)(5.0,5.0)";
inline constexpr const char* default_formula = "5 * sin(x/PI)";
} // namespace wave_shape_text

class Ctl_WaveShape : public Ctl_SelfDrawing2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int point_count = 11;
    struct grid_point {
        float x = 0.0f;
        float y = 0.0f;
    };

    explicit Ctl_WaveShape(Module_Info* record = nullptr);
    ~Ctl_WaveShape() override;
    Ctl_WaveShape(const Ctl_WaveShape&) = delete;
    Ctl_WaveShape& operator=(const Ctl_WaveShape&) = delete;

    // --- module ---
    void Initialise(bool loaded) override;
    // Files before revision 95271 hold the module's block and then an old panel control's
    // block, whose per-patch texts reach the "shape" plug's patch parameter. Files of revisions
    // 95271 .. 95320 hold the "shape" plug's patch parameter after the module; it is handed to the
    // patch memory when the module is initialised.
    void Serialize(platform::Archive& ar) override;
    // Files of revisions 95271 .. 95309 kept a "shape" plug of another kind: it is made anew.
    void UpgradeAfterLoad(int file_version) override;
    // A new "shape" text is shown and handed to the engine; other plugs as any module's.
    void OnPlugValueChanged(CPlug2* plug) override;
    // The "shape" plug's variable changes on its own when the patch memory switches patches: the
    // new patch's text is shown and handed to the engine.
    void OnFeatureChanged(generic_feature* feature) override;
    // The twin starts with the curve of the current text.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // The text an empty "shape" becomes.
    virtual std::string DefaultText() const { return wave_shape_text::default_points; }

    // --- picture ---
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;

    // --- state ---
    // The current patch's text, as the plug's variable holds it.
    std::string GetShapeText() const;
    void SetShapeText(const std::string& text);
    const std::array<grid_point, point_count>& GetPoints() const noexcept { return points_; }
    int GetDraggedPoint() const noexcept { return dragged_; }
    // Curves handed to the twin since the module was made.
    int GetCurvesSent() const noexcept { return curves_sent_; }

  protected:
    void OnOwnerDrawnVisualBuilt(CVisualOb& module_visual, CVisualOb* host) override;
    // Shows the current text (an empty one first becomes the default) and hands its curve over.
    virtual void Reload();
    // Reloads unless the text is the one shown already: a new text arrives both as the plug's
    // value and as its variable's.
    void ReloadIfChanged();
    void NoteShown(const std::string& text) { shown_text_ = text; }
    void SendCurveToEngine();
    // The axes, ticks and volt labels; scale shrinks the volt range on both axes (the formula
    // shaper leaves a margin).
    static void DrawGrid(owner_drawn_surface& surface, double scale);

  private:
    std::array<grid_point, point_count> points_{};
    int dragged_ = -1;
    int last_x_ = 0;
    int last_y_ = 0;
    int curves_sent_ = 0;
    std::string shown_text_;
    std::unique_ptr<PatchParameter_base> legacy_parameter_;
};

class Ctl_WaveShape2 : public Ctl_WaveShape {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_WaveShape2(Module_Info* record = nullptr);
    std::string DefaultText() const override { return wave_shape_text::default_formula; }
    void OnOwnerDrawnLButtonDown(owner_drawn_host&, unsigned, int, int) override {}
    void OnOwnerDrawnLButtonUp(owner_drawn_host&, unsigned, int, int) override {}
    void OnOwnerDrawnMouseMove(owner_drawn_host&, unsigned, int, int) override {}
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;

  protected:
    // The formula, readable and editable, in a read-out label under the picture.
    void OnOwnerDrawnVisualBuilt(CVisualOb& module_visual, CVisualOb* host) override;
    void Reload() override;
};

// The picture row of the formula's value at each column of a picture of width x height, as the
// formula shaper draws it: +5 V and -5 V lie 0.475 x height above and below the centre.
std::vector<platform::Point> formula_curve_points(const std::string& formula, int width, int height);

// Lets documents holding wave-shaper editors be read and gives "WaveShaper" and "WaveShaper2"
// their editors. Runs after the sound modules have registered their engine factories.
void register_wave_shape_editors(ModuleFactory& catalogue);

} // namespace kv
