#pragma once
// The document side of the panel controls (CControl): a module that keeps one value per patch of
// its container, in one of three datatypes (0 integer list value, 1 text, 3 double). Its engine
// twin (a ug_control) does not receive values in messages: it is told (notification 2 after it is
// made, 1 when the current patch's value changes) and then reads the value through the
// control_patch_values getters; a program change makes it read the new program's value itself.
// The first wire from a control takes over the driven input's range and value; removing the last
// wire resets them.
//
// Threads: everything runs on the GUI thread except the control_patch_values getters, which the
// engine thread calls while the GUI thread may store new values. Numbers are kept in atomics and
// the current patch index the engine resolves "-1" with is an atomic copy updated on the GUI
// thread before every notification, so a read sees an old or a new value, never a torn one. Texts
// reach the engine as snapshots (protocol/snapshot_slot.h), one slot per patch.
//
// Ctl_Slider (double values), Ctl_Combo (list values) and Ctl_Text (texts) are the concrete
// controls of the slider, the list entry and the text entry. Their panel widgets belong to the panels.

#include "model/ug.h"
#include "modules/control/panel_control.h"
#include "protocol/snapshot_slot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CLine2;
class CPlug2;
class ModuleFactory;

class CControl : public CUG, public control_patch_values {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr int32_t max_patches = 128;
    enum : int32_t { dt_int = 0, dt_text = 1, dt_double = 3, dt_float = 6 };

    explicit CControl(Module_Info* record = nullptr);
    ~CControl() override;

    // --- document object ---
    // The stored block after the module's own: id, count, values, panel rectangle, hint. A
    // damaged block throws the archive's error and leaves the values as they were.
    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    std::unique_ptr<engine_module> CreateDspObject() override;
    void OnWireAdded(CLine2* wire) override;
    void RemovePlugIfUnconnected(CPlug2* plug) override;
    void OnProgramChange(int program) override;
    // "refr": the engine's current value becomes the current patch's value.
    void Refresh() override;

    // --- patches ---
    // 128, or 1 when program changes are ignored (or the module has no such setting).
    int32_t GetPatchCount();
    bool FollowsPrograms() { return GetPatchCount() > 1; }
    int32_t GetCurrentPatchIndex();
    void SetValueDatatype(int32_t datatype);
    int32_t GetValueDatatype() const noexcept { return datatype_; }

    // control_patch_values (any thread)
    int32_t GetPatchValue(int32_t patch) const noexcept override;
    double GetPatchValueDouble(int32_t patch) const noexcept override;
    bool CopyPatchText(int32_t patch, std::string& out) const noexcept override;
    std::string GetPatchValueText(int32_t patch);

    void SetPatchValue(int32_t patch, int32_t value);
    void SetPatchValueDouble(int32_t patch, double value);
    void SetPatchValueText(int32_t patch, const std::string& text);
    // Stores without comparing, notifying or marking the document (reading, refresh).
    void SetPatchValueRaw(int32_t patch, const std::string& text);
    void SetAllPatches(const std::string& text);
    void CopyPatchValue(int32_t from, int32_t first, int32_t last);

    virtual void ReloadCurrentValue(bool from_edit);
    virtual void SendValueToEngine();
    // The driven input's range record (four numbers); nothing here.
    virtual void SetRange(double, double, double, double) {}
    virtual void SetTargetMetadata(const std::string&) {}
    void RefreshValue() { ReloadCurrentValue(false); }

    const std::string& GetHint() const noexcept { return hint_; }
    void SetHint(const std::string& hint) { hint_ = hint; }
    const platform::Rect& GetPanelRect() const noexcept { return panel_rect_; }
    int32_t GetParameterId() const noexcept { return parameter_id_; }
    bool IsSingleValue() const noexcept { return single_value_; }

  private:
    // Keeps the index the engine resolves "-1" with in step with the container.
    void SyncCurrentIndex();
    bool SetPlugText(const std::string& name, const std::string& text);
    static int32_t ClampIndex(int32_t patch) noexcept;
    void PublishText(size_t patch);
    void PublishTexts();
    // Frees replaced texts no engine read holds any more.
    void RetireTexts();

    int32_t datatype_ = dt_double;
    bool has_storage_ = false;
    std::array<std::atomic<double>, max_patches> doubles_{};
    std::array<std::atomic<int32_t>, max_patches> ints_{};
    std::vector<std::string> texts_;
    // Reads are writes to the slot's reader count, so a const getter reads through them.
    mutable std::array<snapshot_slot<std::string>, max_patches> published_;
    std::string hint_;
    platform::Rect panel_rect_{0, 0, 10, 10};
    int32_t parameter_id_ = 0;
    bool single_value_ = false;
    std::atomic<int32_t> current_index_{0};
    // Own plugs that have had a wire since the control was made or read (not owned).
    std::vector<const CPlug2*> wired_;
};

class Ctl_Slider : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Slider(Module_Info* record = nullptr);
    // With a MIDI controller assigned, the container's automation is wired around the twin.
    bool TakesMidiAutomation() override { return true; }
    // The driven input's range becomes "Lo Value" and "Hi Value" (its second and first number).
    void SetRange(double hi, double lo, double, double) override;
};

class Ctl_Text : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Text(Module_Info* record = nullptr);
};

class Ctl_Combo : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Combo(Module_Info* record = nullptr);
    bool TakesMidiAutomation() override { return true; }
    // Hands the list text of "Choice" to the new twin.
    std::unique_ptr<engine_module> CreateDspObject() override;
};

CUG* Ctl_Slider_create(Module_Info* record);
CUG* Ctl_Combo_create(Module_Info* record);
CUG* Ctl_Text_create(Module_Info* record);

// Gives the slider and list entry rows their document modules and lets documents holding them be
// read. Runs after the control modules have registered their engine factories.
void register_editor_modules(ModuleFactory& catalogue);

} // namespace kv
