#pragma once
// The document side of the indicators: the LED, the peak meter and the volt meter show a value
// that the engine measures instead of one the user sets. Each keeps a single value (patch 0), which
// its engine twin replaces whenever it asks for a refresh ("refr"); the panels draw that value.
// Their twins are plain engine modules, not controls: nothing is ever sent to them, and they never
// follow programs.
//
// Two older document classes live only between reading a document and its upgrade pass: an old
// push button, which becomes a "Slider" with button appearance, and an old LED object, which
// becomes an "LED Indicator".
//
// The volt meter's text is CControl's value text of its one value: three decimals below 1 V, two
// below 100 V, else one.
//
// Threads: GUI thread only. The twins' published readings are atomics that Refresh reads after
// the engine's refresh request.

#include "editors/control.h"

#include <string>

namespace kv {

class CVisualOb;
class ModuleFactory;
class indicator_base;

// Makes an indicator's panel widget in a visual made for it; the panels put it in the services
// record at start-up. Until then the indicators add nothing to their visuals. GUI thread only.
class indicator_visual_services {
  public:
    virtual ~indicator_visual_services() = default;
    virtual void AddIndicatorWidget(indicator_base& module, CVisualOb& visual) = 0;
};

// What an indicator shows, made from its twin's published value.
class indicator_base : public CControl {
  public:
    explicit indicator_base(Module_Info* record = nullptr);

    // The module's caption, then its widget (read-only).
    void BuildVisual(CVisualOb* visual) override;
    // The skin image the reading is shown with; empty for a text readout.
    virtual std::string GetIndicatorImage() const = 0;

    // Reads the twin's published value, stores it as patch 0's value ("%f" without trailing
    // zeros) and tells observers (code 31, data 1). Nothing without a twin.
    void Refresh() override;
    // Nothing reaches an indicator's twin from the document: the twin is made without the
    // controls' "read your value" notification, and edits send nothing.
    std::unique_ptr<engine_module> CreateDspObject() override;
    void SendValueToEngine() override {}

    // The last reading: 0 to 1 for the LED and the peak meter, volts for the volt meter.
    float GetReading() const noexcept { return reading_; }
    // Sets the reading as if the twin had reported it (the value published by the twin, before
    // scaling); the engine's path ends here too.
    void TakeReading(float published);

  protected:
    // The reading for the twin's published value.
    virtual float Scale(float published) = 0;
    // The twin's published value; false without a twin of the expected kind.
    virtual bool ReadTwin(float& published) = 0;

  private:
    float reading_ = 0.0f;
};

class Ctl_LED : public indicator_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_LED(Module_Info* record = nullptr) : indicator_base(record) {}
    bool TakesMidiAutomation() override { return false; }
    std::string GetIndicatorImage() const override { return "led"; }

  protected:
    // The twin's level is 0 to 100.
    float Scale(float published) override { return published * 0.01f; }
    bool ReadTwin(float& published) override;
};

class Ctl_PeakMeter : public indicator_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_PeakMeter(Module_Info* record = nullptr) : indicator_base(record) {}
    bool TakesMidiAutomation() override { return true; }
    std::string GetIndicatorImage() const override { return "bar_graph1"; }

  protected:
    float Scale(float published) override { return published * 0.01f; }
    bool ReadTwin(float& published) override;
};

class Ctl_VoltMeter : public indicator_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_VoltMeter(Module_Info* record = nullptr) : indicator_base(record) {}
    bool TakesMidiAutomation() override { return true; }
    std::string GetIndicatorImage() const override { return {}; }

  protected:
    // Sample units to volts; in "AC RMS" mode the twin publishes the mean square.
    float Scale(float published) override;
    bool ReadTwin(float& published) override;
};

// An old push button: read as a control, replaced by a "Slider" right after reading.
class Ctl_PushButton : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_PushButton(Module_Info* record = nullptr);
    // Any revision: a "Slider" takes this module's place (wires, values, rectangles, title),
    // holds hi where this button's value was above 0 and lo elsewhere, and looks like a button
    // (a toggle one when "Toggle" was "1"). Without a container nothing happens.
    void UpgradeAfterLoad(int file_version) override;
};

// An old LED object: its stored block is the module's and, when read, a rectangle after it.
class CLED : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CLED(Module_Info* record = nullptr) : CUG(record) {}
    void Serialize(platform::Archive& ar) override;
    // An "LED Indicator" takes this module's place.
    void UpgradeAfterLoad(int file_version) override;
};

// Gives the indicator rows their document classes and lets old documents holding the obsolete
// classes be read.
void register_indicator_modules(ModuleFactory& catalogue);

} // namespace kv
