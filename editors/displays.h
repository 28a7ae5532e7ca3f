#pragma once
// Three modules that only show what their engine twins produce:
// - Ctl_FreqAn ("Freq Analyser"): the spectrum of a signal, on a linear axis up to half the sample
//   rate or a logarithmic one of 11 octaves from 10 Hz, levels from 5 dB down to -70 dB. The
//   analyser keeps its spectra in engine memory; on "refr" the display copies them out, which also
//   lets the analyser collect its next frame, so it analyses no faster than it is shown.
// - Ctl_FreqResp ("Freq Response Test"): ten response curves of a filter under test over its axes.
//   Nothing writes its table (the twin never measures), so it shows the axes alone.
// - Ctl_tty ("MIDI Monitor", "Monitor"): a small terminal of the last seven text lines that the
//   twin prints ("prnt"). A line beginning with "<" is a command: "<CLS>" clears, others are
//   dropped. Lines are not stored with the document.
//
// The pictures are drawn on the host's black background with the skin's "tty" text style.
//
// GUI thread only.

#include "editors/self_drawing.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;

// Where the spectrum display puts things, for a picture of width x height pixels.
namespace spectrum_layout {
struct frequency_tick {
    int frequency = 0; // Hz
    int x = 0;
};
// The grid's frequencies, highest first. Linear: from half the rate brought down to a multiple of
// 5 kHz, every 1 kHz down to 1 kHz. Logarithmic: 20 kHz to 1 kHz in steps of 1 kHz, then 900 Hz to
// 100 Hz in steps of 100 Hz, then 90 Hz to 20 Hz in steps of 10 Hz.
std::vector<frequency_tick> frequency_ticks(bool linear, float sample_rate, int width);
// "20k", "1.5k", "1k", "900".
std::string frequency_label(int frequency);
// The row of a level in decibels: 5 dB at the top, 75 dB over the height; far below the picture
// (or far above it) the row stops at 1000 (or 0).
int level_row(float decibels, int height) noexcept;
} // namespace spectrum_layout

class Ctl_FreqAn : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int linear_points = 512;
    static constexpr int band_count = 528;
    static constexpr float silence = -100.0f; // dB, what is shown before the first analysis

    explicit Ctl_FreqAn(Module_Info* record = nullptr);

    // The picture may be sized.
    void BuildVisual(CVisualOb* visual) override;
    // The analyser's "refr": takes its newest spectra (when it has new ones) and repaints.
    void Refresh() override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    platform::Size GetOwnerDrawnSize() override { return {128, 50}; }

    // "Frequency Scale" at 0.
    bool IsLinearScale();
    // The rate the shown spectra were made at: the analyser's, once one has reported; before that
    // the rate the program asks its devices for (the "SRATE" setting).
    float GetSpectrumSampleRate();
    const std::array<float, linear_points>& GetLinearLevels() const noexcept { return linear_; }
    const std::array<float, band_count>& GetBandLevels() const noexcept { return bands_; }

  private:
    std::array<float, linear_points> linear_;
    std::array<float, band_count> bands_;
    float sample_rate_ = 0.0f; // 0 until known
};

class Ctl_FreqResp : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int points = 100;
    static constexpr int columns = 12; // of which the first ten are drawn
    static constexpr int drawn_curves = 10;

    explicit Ctl_FreqResp(Module_Info* record = nullptr);
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;

    // Heights in pixels above the bottom edge, one per x position (0..99, not scaled) and curve.
    using table = std::array<std::array<int32_t, columns>, points>;
    const table& GetTable() const noexcept { return table_; }

  private:
    table table_{};
};

class Ctl_tty : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr size_t shown_lines = 7;
    static constexpr int line_height = 12; // pixels, whatever the font

    explicit Ctl_tty(Module_Info* record = nullptr);

    // "prnt" carries one text (read_print): its line feeds are taken out and it is shown at once
    // (the message is its own refresh); a frame that ends before its text shows nothing. Every
    // other message as a module's.
    void on_message(int32_t id, my_input_stream& stream) override;
    // Moves the lines received to the terminal, obeying commands, then repaints.
    void Refresh() override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    platform::Size GetOwnerDrawnSize() override { return {200, 100}; }

    // Oldest first.
    const std::deque<std::string>& GetShownLines() const noexcept { return shown_; }

  private:
    std::deque<std::string> shown_;
    std::vector<std::string> incoming_;
};

// Lets documents holding the displays be read and gives their catalogue rows these document
// modules. Runs after the sound and control modules have registered their engine factories.
void register_display_modules(ModuleFactory& catalogue);

} // namespace kv
