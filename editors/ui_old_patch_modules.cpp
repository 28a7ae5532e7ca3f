/*
 * Loads old patch parameter modules and replaces two of them by newer types. Serialize reads the
 * old block and leaves the patch values waiting in CPatchManager under the module's address;
 * UpgradeAfterLoad then renames the plugs, creates the successors, hands plugs and waiting values
 * over and deletes the old module. That order matters, because each step uses what the one before
 * left on the module. The level-out type has no such replacement here: it keeps a position and a
 * scaled value in agreement and shows levels fetched from its DSP object.
 */
#include "editors/ui_old_patch_modules.h"

#include "common/helpers.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/document.h"
#include "model/document/objects/container_base.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/patches/patch_manager.h"
#include "modules/control/patch_param_io.h"
#include "platform/framework/archive.h"
#include "platform/framework/runtime_class.h"

#include <cmath>
#include <memory>

namespace kv {

KV_IMPLEMENT_SERIAL(ui_control2, CControl, 1);
KV_IMPLEMENT_SERIAL(ui_param_enum_in, ui_control2, 1);
KV_IMPLEMENT_SERIAL(ui_param_float_in, ui_control2, 1);
KV_IMPLEMENT_SERIAL(ui_param_float_out, ui_control2, 1);

namespace {
// The old control block is followed by the MIDI controller and NRPN.
constexpr int32_t rev_midi_numbers = 95072;
} // namespace

namespace {

// A plug that is not found is skipped, so files that lack it still load.
void rename_plug(CUG& module, const char* from, const char* to) {
    if (CPlug2* plug = module.FindPlug(from)) plug->SetName(to);
}

// Reads the older control block and the controller numbers that follow it in newer files.
void read_old_block(platform::Archive& ar, CUG& module, int datatype) {
    // Refused before anything is written, so a failed attempt leaves no partial block in the
    // archive.
    if (ar.IsStoring())
        throw platform::ArchiveException(platform::ArchiveException::Cause::generic,
                                         ar.GetFile().GetFilePath(), "replaced module types are not stored");
    // The qualified call runs CUG's own reading and bypasses the overrides below it; the older
    // control layout is then read separately.
    module.CUG::Serialize(ar);
    read_legacy_control_data(ar, module, datatype);
    // Older files end the block here. Reading on would take bytes that belong to whatever follows.
    if (CDocOb::FileVersion(ar) < rev_midi_numbers) return;
    const int32_t controller = ar.ReadInt32();
    const int32_t nrpn = ar.ReadInt32();
    // Both numbers are read before this test, so the archive stands at the right place even when
    // no values are waiting. Taking the values removes them from the manager, hence the add after
    // the change.
    if (std::unique_ptr<pending_patch_values> values = CPatchManager::pending_patch_values_take(&module)) {
        values->controller_number = controller;
        values->parameter_number = nrpn;
        CPatchManager::pending_patch_values_add(&module, std::move(values));
    }
}

// The plug shows the current patch's stored value, so that the successor that takes the plug's
// text over does not write another value into that patch.
void show_current_pending_value(CUG& module, const char* plug_name) {
    CPlug2* plug = module.FindPlug(plug_name);
    // Taking transfers ownership, so each way out of this function has to give the values back;
    // otherwise the later rekey would find nothing to move to the successor.
    std::unique_ptr<pending_patch_values> values = CPatchManager::pending_patch_values_take(&module);
    if (plug == nullptr || values == nullptr) {
        if (values != nullptr) CPatchManager::pending_patch_values_add(&module, std::move(values));
        return;
    }
    CPatchManager* manager = module.GetPatchManager();
    // Without a patch manager patch 0 is shown.
    const size_t patch = static_cast<size_t>(manager != nullptr ? manager->GetCurrentPatch() : 0);
    // Doubles come first, integers only when the patch has no double. Integers show their low 16
    // bits, so -1 appears as 65535. A patch beyond both arrays leaves the plug's text alone.
    if (patch < values->double_values.size())
        plug->SetValueText(double_to_short_text(values->double_values[patch]));
    else if (patch < values->int_values.size())
        plug->SetValueText(int_to_string(values->int_values[patch] & 0xFFFF));
    CPatchManager::pending_patch_values_add(&module, std::move(values));
}

// A new module of the type in the container; null when the type is not in the catalogue.
CUG* add_successor(container_base& container, const char* type) {
    // The container takes ownership; the returned pointer is for use while the module stays in it.
    std::unique_ptr<CUG> made = CDocOb::CreateModuleByName(type);
    if (!made) return nullptr;
    return static_cast<CUG*>(container.AddChild(std::move(made)));
}

} // namespace

// --- Common base ----------------------------------------------------------------------------

ui_control2::ui_control2(Module_Info* record) : CControl(record), long_name_(this) {}

// A new module gets its feature plugs here, a loaded one in UpgradeAfterLoad, once its stored
// plugs have been read.
void ui_control2::Initialise(bool loaded) {
    CUG::Initialise(loaded); // NOLINT(bugprone-parent-virtual-call): the control's spreading is skipped
    if (!loaded) CreateFeaturePlugs();
}

void ui_control2::UpgradeAfterLoad(int file_version) {
    CUG::UpgradeAfterLoad(file_version);
    UpdateFeaturePlugs();
}

// The title is copied before the base call, which may change it when a wire arrives. If it did,
// the old title is put back and the hint emptied; otherwise the hint is left alone.
void ui_control2::OnWireAdded(CLine2* wire) {
    const std::string title = GetTitle();
    CControl::OnWireAdded(wire);
    if (GetTitle() != title) {
        SetTitle(title);
        SetHint({});
    }
}

// --- Patch Parameter - List -----------------------------------------------------------------

ui_param_enum_in::ui_param_enum_in(Module_Info* record) : ui_control2(record), value_(this) {
    SetValueDatatype(dt_int);
}

void ui_param_enum_in::Serialize(platform::Archive& ar) {
    read_old_block(ar, *this, dt_int);
}

bool ui_param_enum_in::GetFeature(int index, feature_info& info) {
    if (index == 0) {
        describe_variable(info, "Value", &value_, DT_ENUM);
        return true;
    }
    // Feature 1 has no description in this class, so a new module would stop after "Value";
    // the class is only met in loaded documents, whose plugs carry their own indexes.
    if (index == 2) {
        describe_variable(info, "Short Name", &GetTitleVariable(), DT_TEXT);
        return true;
    }
    return false;
}

// Replaces this module by a PatchMemListIn2. The current patch's value is put on the plug before
// TakePlugsFrom, so it travels with the plug, and the waiting values are rekeyed before Delete,
// while this address still identifies them. Without a container or the successor type, the module
// stays, with its plug already renamed.
void ui_param_enum_in::UpgradeAfterLoad(int file_version) {
    ui_control2::UpgradeAfterLoad(file_version);
    rename_plug(*this, "Short Name", "Name");
    show_current_pending_value(*this, "Value");
    container_base* container = container_of(GetParent());
    CUG* successor = container != nullptr ? add_successor(*container, "PatchMemListIn2") : nullptr;
    if (successor == nullptr) return;
    successor->TakePlugsFrom(this);
    CPatchManager::pending_patch_values_rekey(this, successor);
    Delete();
}

// --- Patch Parameter - Voltage --------------------------------------------------------------

ui_param_float_in::ui_param_float_in(Module_Info* record)
    : ui_control2(record), unscaled_(this), scaled_(this), hi_(this), lo_(this),
      ignore_program_change_(this) {
    SetValueDatatype(dt_double);
    hi_.set_value_quiet(10.0f);
}

void ui_param_float_in::Serialize(platform::Archive& ar) {
    read_old_block(ar, *this, dt_float);
}

bool ui_param_float_in::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_variable(info, "Unscaled Value", &unscaled_, DT_FLOAT);
        return true;
    case 1:
        describe_variable(info, "Scaled Value", &scaled_, DT_FLOAT);
        return true;
    case 2:
        describe_variable(info, "Hi Value", &hi_, DT_FLOAT);
        return true;
    case 3:
        describe_variable(info, "Lo Value", &lo_, DT_FLOAT);
        return true;
    case 4:
        describe_variable(info, "Ignore Program Change", &ignore_program_change_, DT_BOOL);
        return true;
    case 5:
        describe_variable(info, "Short Name", &GetTitleVariable(), DT_TEXT);
        return true;
    case 6:
        describe_variable(info, "Long Name", &long_name_, DT_TEXT);
        return true;
    default:
        return false;
    }
}

// Splits the old module in two: a PatchMemFloatIn that holds the value and a FloatToVolts that
// turns it into the signal. The names are changed first, so that the memory receives the plugs
// under their new names. Without a container the old module stays, renamed.
void ui_param_float_in::UpgradeAfterLoad(int file_version) {
    ui_control2::UpgradeAfterLoad(file_version);
    rename_plug(*this, "Short Name", "Name");
    rename_plug(*this, "Hi Value", "Max Value");
    rename_plug(*this, "Lo Value", "Min Value");
    rename_plug(*this, "Unscaled Value", "Animation Position");
    rename_plug(*this, "Scaled Value", "Value");
    show_current_pending_value(*this, "Value");
    container_base* container = container_of(GetParent());
    if (container == nullptr) return;
    CUG* memory = add_successor(*container, "PatchMemFloatIn");
    CUG* to_volts = add_successor(*container, "FloatToVolts");
    if (memory == nullptr || to_volts == nullptr) return;
    CPlug2* volts = to_volts->FindPlug("Volts Out");
    CPlug2* signal = FindPlug("Signal Out");
    // The wires of Signal Out move to the converter before TakePlugsFrom, which hands this
    // module's remaining plugs to the memory.
    if (volts != nullptr && signal != nullptr) volts->MoveConnectionsFrom(signal);
    DocRect rect = GetViewRect(VIEW_STRUCTURE);
    // Both edges move, so the width is kept: an old module at left 200 puts the converter at 320.
    rect.left += 120;
    rect.right += 120;
    to_volts->SetViewRect(VIEW_STRUCTURE, rect);
    memory->TakePlugsFrom(this);
    // Runs after TakePlugsFrom, so the catalogue name replaces whatever title the memory had by
    // then.
    if (memory->GetRecord() != nullptr) memory->SetTitle(memory->GetRecord()->GetName());
    CPlug2* value_out = memory->FindPlug("Value Out");
    CPlug2* float_in = to_volts->FindPlug("Float In");
    // This wire closes the chain: the memory's value passes through the converter to the wires
    // that once left Signal Out.
    if (value_out != nullptr && float_in != nullptr) value_out->Connect(float_in);
    CPatchManager::pending_patch_values_rekey(this, memory);
    Delete();
}

// --- Patch Parameter - Level Out ------------------------------------------------------------

ui_param_float_out::ui_param_float_out(Module_Info* record)
    : ui_control2(record), unscaled_(this), scaled_(this), hi_(this), lo_(this), scale_(this) {
    SetValueDatatype(dt_double);
    // The same upper end that get_normalised falls back on when the Hi Value plug is missing.
    hi_.set_value_quiet(10.0f);
    // Must be set before GetFeature describes index 4, which passes this text on as the plug's
    // list.
    scale_.get_metadata()->set_text("Volts,dB,VU Stretch (-20 to +3)");
}

bool ui_param_float_out::GetFeature(int index, feature_info& info) {
    switch (index) {
    case 0:
        describe_variable(info, "Unscaled Value", &unscaled_, DT_FLOAT);
        return true;
    case 1:
        describe_variable(info, "Scaled Value", &scaled_, DT_FLOAT);
        return true;
    case 2:
        describe_variable(info, "Hi Value", &hi_, DT_FLOAT);
        return true;
    case 3:
        describe_variable(info, "Lo Value", &lo_, DT_FLOAT);
        return true;
    case 4:
        describe_variable(info, "Scale", &scale_, DT_ENUM, scale_.get_metadata()->get_text());
        return true;
    case 5:
        describe_variable(info, "Short Name", &GetTitleVariable(), DT_TEXT);
        return true;
    case 6:
        describe_variable(info, "Long Name", &long_name_, DT_TEXT);
        return true;
    default:
        return false;
    }
}

// Maps a readout to a position in three straight pieces that meet at their limits: -20 gives 0,
// -8.75 gives 0.1125, -3 gives 0.4, 0 gives 0.7 and +3 gives 1. Values below -20 stay at 0, while
// values above +3 go past 1, as nothing limits the upper end.
double ui_param_float_out::vu_stretch_position(double shown) noexcept {
    if (shown >= -3.0) return (shown + 3.0) * 0.1 + 0.4;
    if (shown >= -8.75) return (shown + 7.0) * 0.05 + 0.2;
    const double u = (shown + 20.0) * 0.01;
    return u < 0.0 ? 0.0 : u;
}

// On the volts scale a level of 0.5 reads 5. On the others a level of 1 reads 10 and 0.1 reads
// -10. The floor keeps log10 away from zero and joins the curve smoothly, since 0.00000001 also
// gives -150.
double ui_param_float_out::readout_of_level(float level, short scale) noexcept {
    if (scale <= scale_volts) return static_cast<double>(level) * 10.0;
    if (level < 0.00000001f) return -150.0;
    return 20.0 * std::log10(static_cast<double>(level)) + 10.0;
}

// Keeps position and scaled value in agreement. A new position sets the scaled value; a change of
// value, scale or limits sets the position.
void ui_param_float_out::OnFeatureChanged(generic_feature* feature) {
    CUG::OnFeatureChanged(feature);
    if (feature != &unscaled_ && feature != &scaled_ && feature != &scale_ && feature != &hi_ &&
        feature != &lo_)
        return;
    // The writes below report back to this method. Without the guard, the position would recompute
    // the value it was just derived from, and the other way round.
    const ui_guard guard(busy_);
    if (!guard.entered()) return;
    const double lo = lo_.get_value();
    const double hi = hi_.get_value();
    if (feature == &unscaled_) {
        // Until the document is ready, a position report leaves the scaled value as it is.
        // Afterwards Lo 0, Hi 10 and position 0.25 give 2.5.
        CKorvantisDocBase* document = GetDocument();
        if (document != nullptr && document->IsReady())
            scaled_.set_value(static_cast<float>(lo + unscaled_.get_value() * (hi - lo)));
    } else {
        const double shown = scaled_.get_value();
        double u = 0.0;
        if (scale_.get_value() == scale_vu_stretch) {
            u = vu_stretch_position(shown);
        } else {
            // Equal limits would divide by zero, so the position is 0. Otherwise 2.5 between 0 and
            // 10 gives 0.25.
            u = hi == lo ? 0.0 : (shown - lo) / (hi - lo);
            // The limit is Lo itself, not 0.
            if (hi > lo && u <= lo) u = lo;
            if (hi <= lo && u >= lo) u = lo;
        }
        unscaled_.set_value(static_cast<float>(u));
    }
    // Both directions end here, so the patch holds the scaled value, not the position.
    SetPatchValueDouble(-1, scaled_.get_value());
}

// Writing scaled_ also moves the position, through OnFeatureChanged. The text is stored after
// that, and the reload comes last so that it finds the new text.
void ui_param_float_out::ShowLevel(float level) {
    const double shown = readout_of_level(level, scale_.get_value());
    scaled_.set_value(static_cast<float>(shown));
    SetPatchValueRaw(0, double_to_short_text(shown));
    ReloadCurrentValue(true);
}

// Without a DSP object of this type, the last readout stays.
void ui_param_float_out::Refresh() {
    if (auto* twin = dynamic_cast<ug_param_float_out*>(GetDspObject())) ShowLevel(twin->level());
}

// Takes the limits from the plugs' texts, not from lo_ and hi_, with 0 and 10 for missing plugs.
// The result is held within 0 to 1: with those limits a patch value of 12 gives 1, and equal
// limits give 0. Other value datatypes are left to the base.
float ui_param_float_out::get_normalised() {
    if (GetValueDatatype() != dt_double) return CControl::get_normalised();
    CPlug2* lo_plug = FindPlug("Lo Value");
    CPlug2* hi_plug = FindPlug("Hi Value");
    const double lo = lo_plug != nullptr ? cstring_to_double(lo_plug->get_value_text()) : 0.0;
    const double hi = hi_plug != nullptr ? cstring_to_double(hi_plug->get_value_text()) : 10.0;
    if (hi == lo) return 0.0f;
    const double n = (GetPatchValueDouble(-1) - lo) / (hi - lo);
    return static_cast<float>(n < 0.0 ? 0.0 : n > 1.0 ? 1.0 : n);
}

// --- Registration ---------------------------------------------------------------------------

void register_ui_old_patch_modules(ModuleFactory& catalogue) {
    // The common base is registered too, although it has no row in the table and so cannot be
    // created from there.
    platform::RegisterRuntimeClass(ui_control2::runtime_class);
    platform::RegisterRuntimeClass(ui_param_enum_in::runtime_class);
    platform::RegisterRuntimeClass(ui_param_float_in::runtime_class);
    platform::RegisterRuntimeClass(ui_param_float_out::runtime_class);
    static constexpr module_row rows[] = {
        {"Patch Parameter - List", nullptr, editor_factory<ui_param_enum_in>()},
        {"Patch Parameter - Voltage", nullptr, editor_factory<ui_param_float_in>()},
        {"Patch Parameter - Level Out", nullptr, editor_factory<ui_param_float_out>()},
    };
    // The table has static storage, so it stays valid after this function returns.
    register_module_rows(catalogue, rows);
}

} // namespace kv
