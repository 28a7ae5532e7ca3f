/*
 * Draws three displays from data their engine twins supply: a spectrum, a set of response curves
 * and a text terminal. Spectrum data is copied from the analyser in Refresh and kept in the
 * module, so painting works from that copy and can be repeated at any time. The functions in
 * spectrum_layout turn frequencies and levels into pixels, and the curve has to use the same
 * scales as the grid for the two to line up. Terminal text arrives by message, waits in a queue,
 * and is moved by Refresh to the lines that painting shows.
 */
#include "editors/displays.h"

#include "engine/scheduler.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "modules/sound/freq_analyser.h"
#include "platform/settings/profile.h"
#include "protocol/codec.h"
#include "protocol/message_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_FreqAn, Ctl_SelfDrawing, 1);
KV_IMPLEMENT_SERIAL(Ctl_FreqResp, Ctl_SelfDrawing, 1);
KV_IMPLEMENT_SERIAL(Ctl_tty, Ctl_SelfDrawing, 1);

namespace {

constexpr owner_drawn_colour display_trace = 0x00FF00; // green
constexpr owner_drawn_colour spectrum_grid = 0x005000; // dark green
constexpr owner_drawn_colour response_axes = 0x006400; // darker green
constexpr const char* terminal_style = "tty";
// The right edge is therefore 10 Hz * 2^11 = 20480 Hz, just beyond the highest logarithmic tick at
// 20 kHz.
constexpr int octaves_shown = 11;   // from 10 Hz
constexpr int top_level_db = 5;     // the picture's top edge
constexpr int levels_shown_db = 75; // over the picture's height

int to_pixel(double v) noexcept {
    return clamped_pixel(v, 1.0e6);
}

} // namespace

// --- Spectrum geometry ---------------------------------------------------------------------------

namespace spectrum_layout {

std::vector<frequency_tick> frequency_ticks(bool linear, float sample_rate, int width) {
    std::vector<frequency_tick> ticks;
    if (linear) {
        const int rate = to_pixel(sample_rate);
        // Leaves before the rate is used as a divisor.
        if (rate <= 0) return ticks;
        // At 44100 Hz, half the rate is 22050 and the integer division brings it down to 20000; in
        // a picture 441 pixels wide that tick stands at x = 400. Below 10000 Hz the start comes
        // out as 0 and there are no ticks.
        for (int f = rate / 2 / 5000 * 5000; f > 10; f -= 1000)
            ticks.push_back({f, to_pixel(static_cast<double>(width) * f * 2 / sample_rate)});
        return ticks;
    }
    // Each doubling of the frequency moves a tick by one eleventh of the width: 20 Hz stands one
    // eleventh in, 40 Hz two, 80 Hz three. The step is chosen from the current frequency, so 1000
    // is followed by 900 and 100 by 90.
    for (int f = 20000; f > 10; f -= f > 1000 ? 1000 : f > 100 ? 100 : 10)
        ticks.push_back({f, to_pixel(width * std::log2(f / 10.0) / octaves_shown + 0.5)});
    return ticks;
}

std::string frequency_label(int frequency) {
    char text[32];
    if (frequency > 999) {
        std::snprintf(text, sizeof text, "%.1f", frequency / 1000.0);
        std::string label = text;
        // 20000 prints as "20.0" and is cut to "20", while 1500 stays "1.5"; the "k" is added
        // after the cut.
        if (label.size() >= 2 && label.compare(label.size() - 2, 2, ".0") == 0)
            label.resize(label.size() - 2);
        return label + "k";
    }
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(frequency));
    return text;
}

int level_row(float decibels, int height) noexcept {
    // The factor is 1/75 as the display has always rounded it.
    const int row = to_pixel((top_level_db - decibels) * static_cast<float>(height) * 0.013333334f + 0.5f);
    // In a picture 50 pixels high, -20 dB gives 25 * 50 / 75 + 0.5, or about 17.2, and so row 17.
    // The limits keep extreme levels from producing huge coordinates.
    if (row > 999) return 1000;
    if (row < 1) return 0;
    return row;
}

} // namespace spectrum_layout

// --- The spectrum display ------------------------------------------------------------------------

Ctl_FreqAn::Ctl_FreqAn(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_int);
    // Until the first analysis each level is 105 dB under the top edge. At the default height of
    // 50 that is about row 70, so the curve lies below the picture.
    linear_.fill(silence);
    bands_.fill(silence);
}

void Ctl_FreqAn::BuildVisual(CVisualOb* visual) {
    Ctl_SelfDrawing::BuildVisual(visual);
    if (visual != nullptr) get_owner_drawn_visual_services().SetSizeGrip(*visual);
}

void Ctl_FreqAn::Refresh() {
    if (auto* analyser = dynamic_cast<ug_freq_anal*>(GetDspObject())) {
        // The rate is taken only along with new spectra, so the frequency axis keeps matching the
        // levels shown. Without new ones, or without an analyser, the old picture is simply
        // repainted.
        if (analyser->take_spectra(linear_, bands_)) sample_rate_ = analyser->sample_rate();
    }
    Ctl_SelfDrawing::Refresh();
}

bool Ctl_FreqAn::IsLinearScale() {
    CPlug2* scale = FindPlug("Frequency Scale");
    // Without the plug, or with any text other than "0", the scale is logarithmic.
    return scale != nullptr && scale->GetValueText() == "0";
}

float Ctl_FreqAn::GetSpectrumSampleRate() {
    if (sample_rate_ <= 0.0f) {
        // Asked once: the program writes the setting at start-up, and every later rate comes from
        // an analyser.
        const int asked = platform::GetProfileInt(platform::profile_section, "SRATE",
                                                  static_cast<int>(KvAudioMaster::default_sample_rate));
        // A zero or negative setting falls back to the default; a stored zero would count as
        // unknown and give the linear grid no ticks.
        sample_rate_ = asked > 0 ? static_cast<float>(asked) : KvAudioMaster::default_sample_rate;
    }
    return sample_rate_;
}

void Ctl_FreqAn::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    const platform::Size size = surface.GetSize();
    const int w = size.cx;
    const int h = size.cy;
    surface.SelectTextStyle(terminal_style);

    for (int k = 0; k < 4; ++k) {
        // Lines for 0, -20, -40 and -60 dB. Multiplying before dividing keeps the integer result
        // precise: a height of 50 gives rows 3, 16, 30 and 43.
        const int y = (5 * h + 20 * k * h) / levels_shown_db;
        surface.DrawLine({15, y}, {w, y}, spectrum_grid);
        surface.DrawText(5, y - 5, std::to_string(-20 * k));
    }

    // Labels are placed from the right, each where it keeps clear of the one before it.
    const bool linear = IsLinearScale();
    // Starts beyond the right edge so that the first tick, the highest frequency, gets its label.
    int room_left_of = w + 100;
    for (const spectrum_layout::frequency_tick& tick :
         spectrum_layout::frequency_ticks(linear, GetSpectrumSampleRate(), w)) {
        if (tick.x < room_left_of) {
            const std::string label = spectrum_layout::frequency_label(tick.frequency);
            const platform::Size text = surface.GetTextExtent(label);
            surface.DrawText(tick.x, 0, label, owner_drawn_surface::align::centre);
            surface.DrawLine({tick.x, h}, {tick.x, text.cy}, spectrum_grid);
            // Leaves half a label plus one whole label width. After a label 20 pixels wide centred
            // at 100, the next centre must be left of 70; if equally wide it ends before 80, clear
            // of the first one's left edge at 90.
            room_left_of = tick.x - text.cx / 2 - text.cx;
        } else {
            surface.DrawLine({tick.x, h}, {tick.x, h - 8}, spectrum_grid);
        }
    }

    std::vector<platform::Point> curve;
    if (linear) {
        curve.reserve(linear_points + 1);
        // The curve enters from the bottom, just outside the left edge, so the rise to the first
        // level is not drawn as part of the spectrum.
        curve.push_back({-1, h});
        // The 512 points are spread evenly over the width, which stands for half the sample rate
        // as in the linear ticks. At width 128 the last point falls on x = 127.
        for (int i = 0; i < linear_points; ++i)
            curve.push_back(
                {i * 2 * w / 1024, spectrum_layout::level_row(linear_[static_cast<size_t>(i)], h)});
    } else {
        curve.reserve(band_count + 1);
        curve.push_back({-100, h});
        // 528 bands over 11 octaves make 48 to the octave, so band 48 is drawn one eleventh in,
        // where the 20 Hz tick stands. Changing either number alone would shift the curve against
        // the grid.
        for (int i = 0; i < band_count; ++i)
            curve.push_back(
                {i * w / band_count, spectrum_layout::level_row(bands_[static_cast<size_t>(i)], h)});
    }
    surface.Polyline(curve, display_trace, 1);
}

// --- The response display ------------------------------------------------------------------------

Ctl_FreqResp::Ctl_FreqResp(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_int);
}

void Ctl_FreqResp::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    const platform::Size size = surface.GetSize();
    const int w = size.cx;
    const int h = size.cy;
    surface.DrawLine({0, h / 2}, {w, h / 2}, response_axes);
    surface.DrawLine({w / 2, 0}, {w / 2, h}, response_axes);
    // One buffer serves all the curves, since each pass overwrites every point. Rows count
    // downwards, so heights are subtracted from h: a height of 0 lies at y = h, just under the
    // last visible row.
    std::vector<platform::Point> curve(points);
    for (size_t c = 0; c < drawn_curves; ++c) {
        for (size_t j = 0; j < points; ++j) curve[j] = {static_cast<int>(j), h - table_[j][c]};
        surface.Polyline(curve, display_trace, 1);
    }
}

// --- The text terminal ---------------------------------------------------------------------------

Ctl_tty::Ctl_tty(Module_Info* record) : Ctl_SelfDrawing(record) {
    SetValueDatatype(dt_int);
}

void Ctl_tty::on_message(int32_t id, my_input_stream& stream) {
    if (id != msg_prnt) {
        Ctl_SelfDrawing::on_message(id, stream);
        return;
    }
    std::string text;
    if (!read_print(stream, text)) return;
    // Each message becomes one entry and is drawn on one row, so "a\nb" is shown as "ab".
    std::erase(text, '\n');
    incoming_.push_back(std::move(text));
    RefreshPending() = false;
    Refresh();
}

void Ctl_tty::Refresh() {
    for (std::string& line : incoming_) {
        if (line.starts_with('<')) {
            // Commands act in order of arrival: "A", "<CLS>", "B" in one batch leaves only "B".
            // The match is exact, and an unknown command leaves the lines alone.
            if (line == "<CLS>") shown_.clear();
            continue;
        }
        shown_.push_back(std::move(line));
        // Checked after each line, so a long batch keeps just its last seven.
        if (shown_.size() > shown_lines) shown_.pop_front();
    }
    // Needed because the lines were moved out: entries left behind would be handled again at the
    // next refresh.
    incoming_.clear();
    RequestOwnerDrawnRepaint();
}

void Ctl_tty::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    surface.SelectTextStyle(terminal_style);
    // The oldest line is at the top. Seven lines of 12 pixels take 84 of the 100 pixels of height.
    int y = 0;
    for (const std::string& line : shown_) {
        surface.DrawText(0, y, line);
        y += line_height;
    }
}

// --- Registration --------------------------------------------------------------------------------

void register_display_modules(ModuleFactory& catalogue) {
    for (const platform::RuntimeClass* c :
         {&Ctl_FreqAn::runtime_class, &Ctl_FreqResp::runtime_class, &Ctl_tty::runtime_class})
        platform::RegisterRuntimeClass(*c);
    // One terminal class serves two catalogue rows, so it is registered once above but listed
    // twice here.
    static constexpr module_row rows[] = {{"Freq Analyser", nullptr, editor_factory<Ctl_FreqAn>()},
                                          {"Freq Response Test", nullptr, editor_factory<Ctl_FreqResp>()},
                                          {"MIDI Monitor", nullptr, editor_factory<Ctl_tty>()},
                                          {"Monitor", nullptr, editor_factory<Ctl_tty>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
