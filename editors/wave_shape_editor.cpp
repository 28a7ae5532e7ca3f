#include "editors/wave_shape_editor.h"

#include "editors/control.h"
#include "expr/evaluator.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "modules/sound/wave_shaper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_WaveShape, Ctl_SelfDrawing2, 1);
KV_IMPLEMENT_SERIAL(Ctl_WaveShape2, Ctl_WaveShape, 1);

namespace {

constexpr owner_drawn_colour shaper_grid = 0x006400; // dark green
constexpr owner_drawn_colour shaper_curve_colour = 0x00FF00;
constexpr const char* shaper_text_style = "tty";
constexpr const char* shape_plug_name = "shape";
constexpr double point_scale = 1.0;
constexpr double formula_scale = 0.95;
constexpr int first_drawn_shaper_revision = 95271;
constexpr int last_trailing_parameter_revision = 95320;
constexpr int first_lasting_shape_plug_revision = 95310;
constexpr int grab_box = 3; // pixels left and above of a point that still grab it (2 right, below)

int shaper_pixel(double v) noexcept {
    return clamped_pixel(v, 1.0e6);
}

std::string volts_label(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%2.0f", static_cast<double>(v));
    return text;
}

} // namespace

// --- Module ----------------------------------------------------------------------------------------

Ctl_WaveShape::Ctl_WaveShape(Module_Info* record) : Ctl_SelfDrawing2(record) {}

Ctl_WaveShape::~Ctl_WaveShape() = default;

void Ctl_WaveShape::Initialise(bool loaded) {
    // Handed over before the plugs look for their parameters, so that the "shape" plug takes this
    // one, with the patches' texts, instead of a new one holding its plain value.
    if (std::unique_ptr<PatchParameter_base> parameter = std::move(legacy_parameter_)) {
        CPlug2* plug = FindPlug(shape_plug_name);
        CPatchManager* manager = GetPatchManager();
        if (plug != nullptr && manager != nullptr) {
            parameter->SetPlug(plug);
            PatchParameter_base* kept = manager->AddParameter(std::move(parameter));
            // The file's patch texts have nowhere to go: the open or paste is refused whole.
            if (kept == nullptr) throw patch_parameters_full();
            // A "shape" plug made anew holds no text: left empty, the reload would put the default
            // text into the current patch over the file's. The plug's text is pushed into the
            // current patch when the plugs are initialised, so it must be that patch's own text,
            // known only once the parameter belongs to the patch memory.
            if (GetShapeText().empty()) plug->SetValueText(kept->GetValueText());
        }
    }
    Ctl_SelfDrawing2::Initialise(loaded);
    Reload();
}

void Ctl_WaveShape::Serialize(platform::Archive& ar) {
    if (!ar.IsStoring() && FileVersion(ar) < first_drawn_shaper_revision) {
        CUG::Serialize(ar); // NOLINT(bugprone-parent-virtual-call)
        read_legacy_control_data(ar, *this, CControl::dt_text);
        return;
    }
    Ctl_SelfDrawing2::Serialize(ar);
    if (ar.IsStoring() || FileVersion(ar) > last_trailing_parameter_revision) return;
    const int32_t type_id = ar.ReadInt32();
    std::unique_ptr<PatchParameter_base> parameter =
        PersistanceRegister_base::create_as<PatchParameter_base>(type_id);
    // Its length depends on its type: nothing after it could be found.
    if (parameter == nullptr)
        throw platform::ArchiveException(platform::ArchiveException::Cause::bad_class,
                                         ar.GetFile().GetFilePath(),
                                         "patch parameter class id " + std::to_string(type_id));
    parameter->Serialize(ar);
    legacy_parameter_ = std::move(parameter);
}

void Ctl_WaveShape::UpgradeAfterLoad(int file_version) {
    // Removed here and made anew, as the plug list declares it, by the module's own upgrade.
    if (file_version >= first_drawn_shaper_revision && file_version < first_lasting_shape_plug_revision)
        if (CPlug2* plug = FindPlug(shape_plug_name)) RemovePlug(plug);
    Ctl_SelfDrawing2::UpgradeAfterLoad(file_version);
}

void Ctl_WaveShape::OnOwnerDrawnVisualBuilt(CVisualOb& module_visual, CVisualOb* /*host*/) {
    get_owner_drawn_visual_services().SetSizeGrip(module_visual);
}

std::string Ctl_WaveShape::GetShapeText() const {
    // The variable, not the plug's own copy of the text: a patch change sets only the former.
    CPlug2* plug = FindPlug(shape_plug_name);
    return plug != nullptr ? plug->get_value_text() : std::string();
}

void Ctl_WaveShape::SetShapeText(const std::string& text) {
    // As a parameter, so that the patch the plug's value is stored in learns of it too.
    if (CPlug2* plug = FindPlug(shape_plug_name)) plug->set_value_text(text);
}

void Ctl_WaveShape::OnPlugValueChanged(CPlug2* plug) {
    // The text is not sent on as a plain value: the engine is given the curve it makes.
    if (plug != nullptr && plug->get_name() == shape_plug_name) {
        ReloadIfChanged();
        return;
    }
    Ctl_SelfDrawing2::OnPlugValueChanged(plug);
}

void Ctl_WaveShape::OnFeatureChanged(generic_feature* feature) {
    CPlug2* plug = FindPlug(shape_plug_name);
    if (feature != nullptr && plug != nullptr && feature == plug->GetFeatureVariable()) {
        ReloadIfChanged();
        return;
    }
    Ctl_SelfDrawing2::OnFeatureChanged(feature);
}

void Ctl_WaveShape::ReloadIfChanged() {
    if (GetShapeText() != shown_text_) Reload();
}

void Ctl_WaveShape::Reload() {
    // Setting the default below comes back here through OnPlugValueChanged.
    const std::string text = GetShapeText();
    if (text.empty() && FindPlug(shape_plug_name) != nullptr) {
        SetShapeText(DefaultText());
        return;
    }
    NoteShown(text);
    shaper_points parsed;
    for (size_t i = 0; i < parsed.size(); ++i)
        parsed[i] = {static_cast<double>(points_[i].x), static_cast<double>(points_[i].y)};
    wave_shape_parse_points(text, parsed);
    for (size_t i = 0; i < parsed.size(); ++i)
        points_[i] = {static_cast<float>(parsed[i].x), static_cast<float>(parsed[i].y)};
    SendCurveToEngine();
    RequestOwnerDrawnRepaint();
}

void Ctl_WaveShape::SendCurveToEngine() {
    auto* twin = dynamic_cast<ug_wave_shaper*>(GetDspObject());
    if (twin == nullptr) return;
    auto curve = std::make_unique<shaper_curve>();
    twin->build_curve(GetShapeText(), *curve);
    twin->curve_slot().publish(std::move(curve));
    ++curves_sent_;
    SendToDspClones(ug_wave_shaper::notify_curve_changed, 0);
}

std::unique_ptr<engine_module> Ctl_WaveShape::CreateDspObject() {
    std::unique_ptr<engine_module> twin = Ctl_SelfDrawing2::CreateDspObject();
    if (twin) SendCurveToEngine();
    return twin;
}

// --- Picture ---------------------------------------------------------------------------------------

void Ctl_WaveShape::DrawGrid(owner_drawn_surface& surface, double scale) {
    const platform::Size size = surface.GetSize();
    const int w = size.cx;
    const int h = size.cy;
    // The axes lie on whole pixels, the centre rounded down.
    const int cx = w / 2;
    const int cy = h / 2;
    surface.DrawLine({0, cy}, {w, cy}, shaper_grid);
    surface.DrawLine({cx, 0}, {cx, h}, shaper_grid);
    surface.DrawLine({0, h}, {w, 0}, shaper_grid);
    for (int v = -10; v <= 10; v += 2) {
        const int half = v % 5 == 0 ? 4 : 2;
        const int y = shaper_pixel(cy + v * h * scale * 0.05);
        surface.DrawLine({cx - half, y}, {cx + half, y}, shaper_grid);
        const int x = shaper_pixel(cx + v * w * scale * 0.05);
        surface.DrawLine({x, cy + half}, {x, cy - half}, shaper_grid);
    }
    surface.SelectTextStyle(shaper_text_style);
    const int label_top = cy - surface.GetTextExtent("0").cy / 2;
    for (const int v : {-5, -3, 1, 3, 5})
        surface.DrawText(cx + 4, shaper_pixel(label_top - v * h * scale * 0.1), volts_label(v));
    for (const int v : {-4, -2, 0, 2, 4})
        surface.DrawText(shaper_pixel(cx + v * w * scale * 0.1), cy + 4, volts_label(v),
                         owner_drawn_surface::align::centre);
}

void Ctl_WaveShape::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    const platform::Size size = surface.GetSize();
    const double w = size.cx * 0.01;
    const double h = size.cy * 0.01;
    DrawGrid(surface, point_scale);
    std::vector<platform::Point> line;
    line.reserve(point_count);
    for (int i = point_count - 1; i >= 0; --i) {
        const grid_point& p = points_[static_cast<size_t>(i)];
        line.push_back({shaper_pixel(w * p.x), shaper_pixel(h * p.y)});
    }
    surface.Polyline(line, shaper_curve_colour, 1);
    for (const grid_point& p : points_) {
        const int left = shaper_pixel(w * p.x - 3);
        const int top = shaper_pixel(h * p.y - 3);
        surface.FrameRect({left, top, left + 6, top + 6}, shaper_curve_colour);
    }
    if (dragged_ >= 0) {
        const grid_point& p = points_[static_cast<size_t>(dragged_)];
        char text[48];
        std::snprintf(text, sizeof text, "%3.1f,%3.1f", std::trunc(p.x) * 0.1 - 5.0,
                      5.0 - std::trunc(p.y) * 0.1);
        surface.SelectTextStyle(shaper_text_style);
        surface.DrawText(0, 0, text);
    }
}

void Ctl_WaveShape::OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned, int x, int y) {
    const platform::Size size = host.GetClientSize();
    dragged_ = -1;
    // The last point drawn lies on top, so it is the one a press takes.
    for (int i = point_count - 1; i >= 0; --i) {
        const grid_point& p = points_[static_cast<size_t>(i)];
        const int px = shaper_pixel(size.cx * 0.01 * p.x);
        const int py = shaper_pixel(size.cy * 0.01 * p.y);
        if (x >= px - grab_box && x <= px + grab_box - 1 && y >= py - grab_box && y <= py + grab_box - 1) {
            dragged_ = i;
            last_x_ = x;
            last_y_ = y;
            host.SetCapture();
            break;
        }
    }
    // A press anywhere on the picture selects it, as on any other visual.
    host.MarkSelected();
}

void Ctl_WaveShape::OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned, int x, int y) {
    if (dragged_ < 0) return;
    const platform::Size size = host.GetClientSize();
    if (size.cx <= 0 || size.cy <= 0) return;
    const auto i = static_cast<size_t>(dragged_);
    // The point follows the mouse at half its speed.
    float nx = points_[i].x + static_cast<float>((x - last_x_) / (size.cx * 0.02));
    float ny = points_[i].y + static_cast<float>((y - last_y_) / (size.cy * 0.02));
    const float lowest = i == 0 ? 0.0f : points_[i - 1].x + 1.0f;
    const float highest = i + 1 == point_count ? 100.0f : points_[i + 1].x - 1.0f;
    nx = std::min(std::max(nx, lowest), highest);
    if (i == 0) nx = 0.0f;
    if (i + 1 == point_count) nx = 100.0f;
    ny = std::clamp(ny, 0.0f, 100.0f);
    points_[i] = {nx, ny};
    last_x_ = x;
    last_y_ = y;

    std::string text;
    for (const grid_point& p : points_) {
        char item[64];
        std::snprintf(item, sizeof item, "(%3.1f,%3.1f)", p.x * 0.1 - 5.0, 5.0 - p.y * 0.1);
        text += item;
    }
    SetShapeText(text);
}

void Ctl_WaveShape::OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned, int, int) {
    if (dragged_ < 0) return;
    host.ReleaseCapture();
    dragged_ = -1;
    RequestOwnerDrawnRepaint();
}

// --- Formula shaper --------------------------------------------------------------------------------

Ctl_WaveShape2::Ctl_WaveShape2(Module_Info* record) : Ctl_WaveShape(record) {}

void Ctl_WaveShape2::Reload() {
    const std::string text = GetShapeText();
    if (text.empty() && FindPlug(shape_plug_name) != nullptr) {
        SetShapeText(DefaultText());
        return;
    }
    NoteShown(text);
    SendCurveToEngine();
    RequestOwnerDrawnRepaint();
}

void Ctl_WaveShape2::OnOwnerDrawnVisualBuilt(CVisualOb& module_visual, CVisualOb* host) {
    Ctl_WaveShape::OnOwnerDrawnVisualBuilt(module_visual, host);
    CPlug2* plug = FindPlug(shape_plug_name);
    if (generic_feature* text = plug != nullptr ? plug->GetFeatureVariable() : nullptr)
        get_owner_drawn_visual_services().AddTextReadout(module_visual, host, *text);
}

std::vector<platform::Point> formula_curve_points(const std::string& formula, int width, int height) {
    std::vector<platform::Point> curve;
    if (width <= 0) return curve;
    curve.reserve(static_cast<size_t>(width));
    const double volts_per_pixel = 10.0 / (width * formula_scale);
    const int centre_column = width / 2;
    const int centre_row = height / 2;
    for (int i = 0; i < width; ++i) {
        const double x = (i - centre_column) * volts_per_pixel;
        const double y = wave_shaper_evaluate_formula(formula, x);
        curve.push_back({i, shaper_pixel(centre_row - y * height * 0.475 * 0.2 + 0.5)});
    }
    return curve;
}

void Ctl_WaveShape2::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    const platform::Size size = surface.GetSize();
    DrawGrid(surface, formula_scale);
    surface.Polyline(formula_curve_points(GetShapeText(), size.cx, size.cy), shaper_curve_colour, 1);
}

// --- Registration ----------------------------------------------------------------------------------

void register_wave_shape_editors(ModuleFactory& catalogue) {
    for (const platform::RuntimeClass* c : {&Ctl_WaveShape::runtime_class, &Ctl_WaveShape2::runtime_class})
        platform::RegisterRuntimeClass(*c);
    static constexpr module_row rows[] = {{"WaveShaper", nullptr, editor_factory<Ctl_WaveShape>()},
                                          {"WaveShaper2", nullptr, editor_factory<Ctl_WaveShape2>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
