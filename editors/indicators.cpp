/*
 * Carries measured values from the engine into the document and replaces two obsolete module
 * classes after loading. For an indicator, Refresh asks ReadTwin for the published number and
 * hands it to TakeReading, which scales it, stores it as text in patch 0 and notifies observers;
 * the subclasses supply just the reading and the scaling. The obsolete classes are registered so
 * that old documents can be read, and their UpgradeAfterLoad then puts a current module in their
 * place.
 */
#include "editors/indicators.h"

#include "common/engine_module.h"
#include "editors/editor_services.h"
#include "model/base/notifier.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "modules/control/led_meter.h"
#include "modules/control/voice_monitor.h"
#include "platform/framework/archive.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_LED, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_PeakMeter, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_VoltMeter, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_PushButton, CControl, 1);
KV_IMPLEMENT_SERIAL(CLED, CUG, 1);

namespace {

// "%f" without its trailing zeros and point: 1.000000 is "1", 0.250000 is "0.25".
std::string indicator_value_text(float reading) {
    // The largest float has 39 digits before the point, so 64 bytes hold any finite reading. The
    // test for a point keeps whole-number zeros from being stripped: 0.000000 ends as "0", not as
    // an empty text.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(reading));
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

// A missing plug and a text that does not start with a number both give 0.
float indicator_plug_number(CUG& module, const char* name) {
    CPlug2* plug = module.FindPlug(name);
    return plug != nullptr ? std::strtof(plug->GetValueText().c_str(), nullptr) : 0.0f;
}

} // namespace

// --- indicators ----------------------------------------------------------------------------------

indicator_base::indicator_base(Module_Info* record) : CControl(record) {
    // One value, whatever the container's programs: patch count 1 comes from having no "Ignore
    // Program Change" plug.
    SetValueDatatype(dt_double);
}

std::unique_ptr<engine_module> indicator_base::CreateDspObject() {
    return CUG::CreateDspObject(); // NOLINT(bugprone-parent-virtual-call)
}

void indicator_base::BuildVisual(CVisualOb* visual) {
    // The module's own box and plugs, not a panel control's widgets: the indicator adds its own.
    CUG::BuildVisual(visual); // NOLINT(bugprone-parent-virtual-call)
    if (indicator_visual_services* visuals = program_editor_services().indicator_visuals;
        visual != nullptr && visuals != nullptr)
        visuals->AddIndicatorWidget(*this, *visual);
}

void indicator_base::Refresh() {
    float published = 0.0f;
    // Without a matching twin the last reading and its stored text stay as they were, and
    // observers hear nothing.
    if (!ReadTwin(published)) return;
    TakeReading(published);
}

void indicator_base::TakeReading(float published) {
    float reading = Scale(published);
    // Infinity and NaN become 0 before anything is stored, since "%f" would write them as words
    // instead of digits. The notification goes last, so observers that read the module find the
    // new value in place.
    if (!std::isfinite(reading)) reading = 0.0f;
    reading_ = reading;
    SetPatchValueRaw(0, indicator_value_text(reading));
    ReloadCurrentValue(true);
    Notify(NOTIFY_VALUE_CHANGED, 1);
}

bool Ctl_LED::ReadTwin(float& published) {
    auto* twin = dynamic_cast<ug_led*>(GetDspObject());
    if (twin == nullptr) return false;
    published = twin->display_value();
    return true;
}

bool Ctl_PeakMeter::ReadTwin(float& published) {
    // The peak meter reads the same twin class as the LED, so a change to the range of
    // display_value() reaches both; their Scale functions turn 50 into 0.5.
    auto* twin = dynamic_cast<ug_led*>(GetDspObject());
    if (twin == nullptr) return false;
    published = twin->display_value();
    return true;
}

bool Ctl_VoltMeter::ReadTwin(float& published) {
    auto* twin = dynamic_cast<ug_volt_meter*>(GetDspObject());
    if (twin == nullptr) return false;
    published = twin->published();
    return true;
}

// A published 0.25 means 2.5 V in the plain mode, but 5 V in RMS mode, where the root, 0.5, is
// taken before the factor of 10. A missing "Mode" plug, or text that is not a number, selects the
// plain mode.
float Ctl_VoltMeter::Scale(float published) {
    CPlug2* mode = FindPlug("Mode");
    const bool rms = mode != nullptr && std::strtol(mode->GetValueText().c_str(), nullptr, 10) == 1;
    if (!rms) return published * 10.0f;
    // A mean square below 0 is the twin's "nothing measured yet".
    return published > 0.0f ? std::sqrt(published) * 10.0f : 0.0f;
}

// --- obsolete classes ----------------------------------------------------------------------------

Ctl_PushButton::Ctl_PushButton(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_double);
}

void Ctl_PushButton::UpgradeAfterLoad(int /*file_version*/) {
    auto* container = dynamic_cast<CContainer*>(GetParent());
    if (container == nullptr) return;
    // The slider is made and checked before the document is touched, so a failure leaves the old
    // button whole. The raw pointer stays usable after the move because the container then owns
    // the same object.
    std::unique_ptr<CUG> made = CreateModuleByName("Slider");
    auto* slider = dynamic_cast<CControl*>(made.get());
    if (slider == nullptr) return; // no slider type: the old button stays
    container->AddChild(std::move(made));
    slider->TakePlugsFrom(this);
    const float lo = indicator_plug_number(*this, "Lo Value");
    const float hi = indicator_plug_number(*this, "Hi Value");
    // The old value serves only as on or off: with lo 0 and hi 10, a stored 1 becomes 10 and a
    // stored 0 or below becomes 0.
    for (int32_t i = 0; i < max_patches; ++i)
        slider->SetPatchValueDouble(i, GetPatchValueDouble(i) > 0.0 ? hi : lo);
    CPlug2* toggle = FindPlug("Toggle");
    const bool toggles = toggle != nullptr && toggle->GetValueText() == "1";
    if (CPlug2* appearance = slider->FindPlug("Appearance")) appearance->SetValueText(toggles ? "5" : "4");
    // Kept last, because the lines above still read this module's plugs and values.
    Delete();
}

// The rectangle follows the base block, so the order of the two reads matters. Its value is
// dropped, but it must still be consumed, or whatever comes next in the archive would be read from
// the wrong place.
void CLED::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    // The old object kept a rectangle of its own; its replacement keeps the module's.
    if (!ar.IsStoring()) (void)ar.ReadRect();
}

void CLED::UpgradeAfterLoad(int /*file_version*/) {
    ReplaceWith("LED Indicator"); // may delete this module
}

// --- registration --------------------------------------------------------------------------------

namespace {} // namespace

// Five classes are registered for reading but four get a catalogue row: CLED has none here, as it
// exists only to be read and replaced.
void register_indicator_modules(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(Ctl_LED::runtime_class);
    platform::RegisterRuntimeClass(Ctl_PeakMeter::runtime_class);
    platform::RegisterRuntimeClass(Ctl_VoltMeter::runtime_class);
    platform::RegisterRuntimeClass(Ctl_PushButton::runtime_class);
    platform::RegisterRuntimeClass(CLED::runtime_class);
    static constexpr module_row rows[] = {{"LED Indicator", nullptr, editor_factory<Ctl_LED>()},
                                          {"Peak Meter", nullptr, editor_factory<Ctl_PeakMeter>()},
                                          {"Volt Meter", nullptr, editor_factory<Ctl_VoltMeter>()},
                                          {"Button", nullptr, editor_factory<Ctl_PushButton>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
