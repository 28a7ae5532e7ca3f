#include "editors/control.h"

#include "common/interface_object.h"
#include "model/container.h"
#include "model/line.h"
#include "model/module_factory.h"
#include "model/plug.h"
#include "modules/control/slider_controls.h"
#include "platform/framework/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kv {

KV_IMPLEMENT_SERIAL(CControl, CUG, 1);
KV_IMPLEMENT_SERIAL(Ctl_Slider, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_Combo, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_Text, CControl, 1);

namespace {
constexpr const char* ignore_plug = "Ignore Program Change";

int32_t parse_int(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}
double parse_double(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}
} // namespace

CControl::CControl(Module_Info* record) : CUG(record) {}

CControl::~CControl() = default;

int32_t CControl::ClampIndex(int32_t patch) noexcept {
    return patch < 0 || patch >= max_patches ? 0 : patch;
}

// --- patches -------------------------------------------------------------------------------------

int32_t CControl::GetPatchCount() {
    CPlug2* ignore = FindPlug(ignore_plug);
    if (ignore == nullptr || ignore->GetValueText() == "1") return 1;
    return max_patches;
}

int32_t CControl::GetCurrentPatchIndex() {
    if (!FollowsPrograms()) return 0;
    auto* container = dynamic_cast<CContainer*>(GetParent());
    if (container == nullptr) return 0;
    return static_cast<int16_t>(container->GetCurrentPatch());
}

void CControl::SyncCurrentIndex() {
    const int32_t current = GetCurrentPatchIndex();
    current_index_.store(current < 0 ? 0 : ClampIndex(current), std::memory_order_release);
}

void CControl::SetValueDatatype(int32_t datatype) {
    datatype_ = datatype;
    if (has_storage_ || (datatype != dt_int && datatype != dt_text && datatype != dt_double)) return;
    has_storage_ = true;
    for (auto& v : doubles_) v.store(0.0, std::memory_order_relaxed);
    for (auto& v : ints_) v.store(0, std::memory_order_relaxed);
    if (datatype == dt_text) {
        texts_.assign(max_patches, std::string());
        PublishTexts();
    }
}

void CControl::PublishText(size_t patch) {
    if (patch >= texts_.size()) return;
    published_[patch].publish(std::make_unique<const std::string>(texts_[patch]));
}

void CControl::PublishTexts() {
    for (size_t i = 0; i < texts_.size() && i < max_patches; ++i) PublishText(i);
}

void CControl::RetireTexts() {
    for (auto& slot : published_) slot.collect();
}

bool CControl::CopyPatchText(int32_t patch, std::string& out) const noexcept {
    const int32_t i = patch < 0 ? current_index_.load(std::memory_order_acquire) : ClampIndex(patch);
    const snapshot_read<std::string> read(published_[static_cast<size_t>(i)]);
    if (read.get() == nullptr) return false;
    try {
        out.assign(*read.get());
    } catch (...) {
        return false; // out of memory while growing: the storage keeps its old text
    }
    return true;
}

int32_t CControl::GetPatchValue(int32_t patch) const noexcept {
    const int32_t i = patch < 0 ? current_index_.load(std::memory_order_acquire) : ClampIndex(patch);
    return ints_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
}

double CControl::GetPatchValueDouble(int32_t patch) const noexcept {
    const int32_t i = patch < 0 ? current_index_.load(std::memory_order_acquire) : ClampIndex(patch);
    return doubles_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
}

std::string CControl::GetPatchValueText(int32_t patch) {
    if (GetPatchCount() <= 0) return {};
    int32_t i = patch < 0 ? GetCurrentPatchIndex() : patch;
    if (i < 0 || i >= GetPatchCount()) i = 0;
    char text[64];
    switch (datatype_) {
    case dt_int:
        return std::to_string(ints_[static_cast<size_t>(i)].load());
    case dt_text:
        return static_cast<size_t>(i) < texts_.size() ? texts_[static_cast<size_t>(i)] : std::string();
    case dt_double:
    case dt_float: {
        const auto v = static_cast<double>(static_cast<float>(doubles_[static_cast<size_t>(i)].load()));
        const char* format = v < 1.0 ? "%.3f" : (v < 100.0 ? "%.2f" : "%.1f");
        std::snprintf(text, sizeof text, format, v);
        return text;
    }
    default:
        return "UnSupported Datatype";
    }
}

void CControl::SetPatchValue(int32_t patch, int32_t value) {
    const int32_t current = GetCurrentPatchIndex();
    if (patch < 0) patch = current;
    if (patch < 0 || patch >= GetPatchCount()) return;
    if (ints_[static_cast<size_t>(patch)].load() == value) return;
    ints_[static_cast<size_t>(patch)].store(value, std::memory_order_release);
    if (patch == current) ReloadCurrentValue(true);
    SetModified();
}

void CControl::SetPatchValueDouble(int32_t patch, double value) {
    const int32_t current = GetCurrentPatchIndex();
    if (patch < 0) patch = current;
    if (patch < 0 || patch >= GetPatchCount()) return;
    if (doubles_[static_cast<size_t>(patch)].load() == value) return;
    doubles_[static_cast<size_t>(patch)].store(value, std::memory_order_release);
    if (patch == current) ReloadCurrentValue(true);
    SetModified();
}

void CControl::SetPatchValueText(int32_t patch, const std::string& text) {
    switch (datatype_) {
    case dt_int:
        SetPatchValue(patch, parse_int(text));
        break;
    case dt_text: {
        const int32_t current = GetCurrentPatchIndex();
        if (patch < 0) patch = current;
        if (patch < 0 || patch >= GetPatchCount() || static_cast<size_t>(patch) >= texts_.size()) return;
        if (texts_[static_cast<size_t>(patch)] == text) return;
        texts_[static_cast<size_t>(patch)] = text;
        PublishText(static_cast<size_t>(patch));
        if (patch == current) ReloadCurrentValue(true);
        SetModified();
        break;
    }
    case dt_double:
    case dt_float:
        SetPatchValueDouble(patch, parse_double(text));
        break;
    default:
        break;
    }
}

void CControl::SetPatchValueRaw(int32_t patch, const std::string& text) {
    if (patch < 0 || patch >= max_patches) return;
    const auto i = static_cast<size_t>(patch);
    switch (datatype_) {
    case dt_int:
        ints_[i].store(parse_int(text), std::memory_order_release);
        break;
    case dt_text:
        if (i < texts_.size()) {
            texts_[i] = text;
            PublishText(i);
        }
        break;
    case dt_double:
    case dt_float:
        doubles_[i].store(parse_double(text), std::memory_order_release);
        break;
    default:
        break;
    }
}

void CControl::SetAllPatches(const std::string& text) {
    const int32_t count = GetPatchCount();
    if (count <= 0) return;
    SetPatchValueText(0, text);
    CopyPatchValue(0, 1, count - 1);
}

void CControl::CopyPatchValue(int32_t from, int32_t first, int32_t last) {
    const int32_t count = GetPatchCount();
    if (from < 0 || from >= count) return;
    first = std::clamp(first, 0, count - 1);
    last = std::clamp(last, 0, count - 1);
    const auto f = static_cast<size_t>(from);
    for (int32_t p = first; p <= last; ++p) {
        const auto i = static_cast<size_t>(p);
        ints_[i].store(ints_[f].load(), std::memory_order_release);
        doubles_[i].store(doubles_[f].load(), std::memory_order_release);
        if (i < texts_.size() && f < texts_.size()) {
            texts_[i] = texts_[f];
            PublishText(i);
        }
    }
    const int32_t current = GetCurrentPatchIndex();
    if (current >= first && current <= last) ReloadCurrentValue(true);
}

// --- the engine twin -----------------------------------------------------------------------------

void CControl::ReloadCurrentValue(bool from_edit) {
    if (GetPatchCount() <= 0) return;
    SyncCurrentIndex();
    if (from_edit) SendValueToEngine();
}

void CControl::SendValueToEngine() {
    if (dynamic_cast<ug_control*>(GetDspObject()) != nullptr)
        SendToDspClones(ug_control::notify_value_changed, 0);
}

std::unique_ptr<engine_module> CControl::CreateDspObject() {
    // Replaced texts that a read still held when they were replaced go now.
    RetireTexts();
    SyncCurrentIndex();
    std::unique_ptr<engine_module> twin = CUG::CreateDspObject();
    if (twin) SendToDspClones(ug_control::notify_created, 0);
    return twin;
}

void CControl::OnProgramChange(int) {
    if (FollowsPrograms()) ReloadCurrentValue(false);
}

void CControl::Refresh() {
    auto* twin = dynamic_cast<ug_control*>(GetDspObject());
    if (twin == nullptr) return;
    const int32_t patch = FollowsPrograms() ? GetCurrentPatchIndex() : 0;
    SetPatchValueRaw(patch, twin->get_value_text());
    SetModified();
}

// --- wires ---------------------------------------------------------------------------------------

bool CControl::SetPlugText(const std::string& name, const std::string& text) {
    CPlug2* plug = FindPlug(name);
    if (plug == nullptr) return false;
    plug->SetValueText(text);
    return true;
}

void CControl::OnWireAdded(CLine2* wire) {
    if (wire == nullptr) return;
    CPlug2* source = wire->GetFromPlug();
    CPlug2* destination = wire->GetToPlug();
    if (source == nullptr || destination == nullptr || source->GetOwner() != this) return;
    if (std::find(wired_.begin(), wired_.end(), source) == wired_.end()) wired_.push_back(source);
    // Wires a document brings along while it is read keep the values it stored.
    if (GetFileVersion() < current_file_version) return;
    if (source->CountActiveConnections() != 1 || source->GetDatatype() == DT_MIDI) return;
    if (destination == source) return;
    SetTitle(destination->get_name());
    hint_.clear();
    plug_range range;
    destination->GetRange(range);
    SetRange(range.v[0], range.v[1], range.v[2], range.v[3]);
    SetTargetMetadata((destination->GetFlags() & IO_FILENAME) != 0
                          ? destination->GetDescriptor().get_metadata()
                          : std::string());
    RefreshValue();
    const std::string value = destination->GetValueText();
    if (!value.empty()) SetAllPatches(value);
    if ((destination->GetFlags() & IO_IGNORE_PATCH_CHANGE) != 0) SetPlugText(ignore_plug, "1");
}

void CControl::RemovePlugIfUnconnected(CPlug2* plug) {
    // Only the last wire's removal resets: other callers (pasting drops surplus spare plugs)
    // never touch the values.
    const auto was_wired = std::find(wired_.begin(), wired_.end(), plug);
    if (plug != nullptr && was_wired != wired_.end() && plug->GetDirection() != DR_IN &&
        plug->GetWireCount() == 0) {
        wired_.erase(was_wired);
        auto* container = dynamic_cast<CContainer*>(GetParent());
        if (container == nullptr || !container->IsLocked()) {
            SetRange(10.0, 0.0, 10.0, 0.0);
            SetTargetMetadata({});
            RefreshValue();
            SetAllPatches({});
            SetPlugText(ignore_plug, "0");
        }
    }
    CUG::RemovePlugIfUnconnected(plug);
}

// --- stored block --------------------------------------------------------------------------------

void CControl::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (ar.IsStoring()) {
        int32_t n = GetPatchCount();
        auto* container = dynamic_cast<CContainer*>(GetParent());
        if (container != nullptr && !container->IsUnderPatchSelect() && n >= 1) n = 1;
        ar.WriteInt32(parameter_id_);
        ar.WriteInt32(n);
        switch (datatype_) {
        case dt_int:
            for (int32_t i = 0; i < n; ++i) ar.WriteInt32(ints_[static_cast<size_t>(i)].load());
            break;
        case dt_text:
            ar.WriteCount(texts_.size());
            for (const std::string& t : texts_) ar.WriteText(t);
            break;
        case dt_double:
            for (int32_t i = 0; i < n; ++i) ar.WriteDouble(doubles_[static_cast<size_t>(i)].load());
            break;
        default:
            break;
        }
        ar.WriteRect(panel_rect_);
        ar.WriteText(hint_);
        return;
    }
    // Everything is read into locals first: a damaged block throws and changes nothing.
    const int revision = FileVersion(ar);
    int32_t id = parameter_id_;
    int32_t n = 0;
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    std::vector<std::string> texts;
    if (revision >= 19) {
        if (revision > 83) id = ar.ReadInt32();
        n = ar.ReadInt32();
        if (datatype_ == dt_int && n > 0) {
            ar.CheckAvailable(static_cast<uint64_t>(n) * 4);
            for (int32_t i = 0; i < n; ++i) ints.push_back(ar.ReadInt32());
        } else if (datatype_ == dt_double && n > 0) {
            ar.CheckAvailable(static_cast<uint64_t>(n) * 8);
            for (int32_t i = 0; i < n; ++i) doubles.push_back(ar.ReadDouble());
        } else if (datatype_ == dt_text) {
            const uint32_t count = ar.ReadCount(4);
            for (uint32_t i = 0; i < count; ++i) texts.push_back(ar.ReadText());
        }
    } else {
        const uint32_t count = ar.ReadCount(4);
        for (uint32_t i = 0; i < count; ++i) texts.push_back(ar.ReadText());
    }
    const platform::Rect rect = ar.ReadRect();
    std::string hint = hint_;
    if (revision > 60) hint = ar.ReadText();

    parameter_id_ = id;
    panel_rect_ = rect;
    hint_ = hint;
    if (revision >= 19) {
        // Counts above the stored patches are read whole and cut to what the control keeps.
        for (size_t i = 0; i < ints.size() && i < max_patches; ++i) ints_[i].store(ints[i]);
        for (size_t i = 0; i < doubles.size() && i < max_patches; ++i) doubles_[i].store(doubles[i]);
        if (datatype_ == dt_text) {
            texts.resize(max_patches);
            texts_ = std::move(texts);
            PublishTexts();
        }
        single_value_ = n == 1 && GetPatchCount() > 1;
    } else {
        const int32_t count = GetPatchCount();
        if (static_cast<int32_t>(texts.size()) < count)
            throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, {},
                                             "fewer control values than patches");
        for (int32_t i = 0; i < count; ++i) SetPatchValueRaw(i, texts[static_cast<size_t>(i)]);
    }
}

void CControl::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    if (loaded && single_value_) {
        if (datatype_ == dt_text) {
            texts_.resize(max_patches);
            PublishTexts();
        }
        CopyPatchValue(0, 1, GetPatchCount() - 1);
    }
}

// --- concrete controls ---------------------------------------------------------------------------

Ctl_Slider::Ctl_Slider(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_double);
}

void Ctl_Slider::SetRange(double hi, double lo, double, double) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", lo);
    if (CPlug2* p = FindPlug("Lo Value")) p->SetValueText(text);
    std::snprintf(text, sizeof text, "%g", hi);
    if (CPlug2* p = FindPlug("Hi Value")) p->SetValueText(text);
}

Ctl_Text::Ctl_Text(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_text);
}

Ctl_Combo::Ctl_Combo(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_int);
}

std::unique_ptr<engine_module> Ctl_Combo::CreateDspObject() {
    std::unique_ptr<engine_module> twin = CControl::CreateDspObject();
    if (auto* combo = dynamic_cast<ug_combobox*>(twin.get())) {
        if (CPlug2* choice = FindPlug("Choice")) combo->choice_list = choice->GetDescriptor().get_metadata();
    }
    return twin;
}

CUG* Ctl_Slider_create(Module_Info* record) {
    return new Ctl_Slider(record);
}

CUG* Ctl_Text_create(Module_Info* record) {
    return new Ctl_Text(record);
}

CUG* Ctl_Combo_create(Module_Info* record) {
    return new Ctl_Combo(record);
}

void register_editor_modules(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CControl::runtime_class);
    platform::RegisterRuntimeClass(Ctl_Slider::runtime_class);
    platform::RegisterRuntimeClass(Ctl_Combo::runtime_class);
    platform::RegisterRuntimeClass(Ctl_Text::runtime_class);
    const struct {
        const char* id;
        EditorFactory factory;
    } rows[] = {
        {"Slider", &Ctl_Slider_create}, {"List Entry", &Ctl_Combo_create}, {"Text Entry", &Ctl_Text_create}};
    for (const auto& r : rows)
        if (Module_Info* record = catalogue.FindModule(r.id))
            catalogue.SetFactories(r.id, r.factory, record->GetEngineFactory());
}

} // namespace kv
