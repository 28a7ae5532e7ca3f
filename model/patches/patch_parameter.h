#pragma once
// Patch parameters: the value of one module plug for each of the 128 patches of its program
// domain. A parameter links the variable bound to the plug (what the module, its widgets and the
// engine see), its patch manager (which patch is current) and its engine twin (kept informed
// through the editor-to-engine queue):
//
//   an edit at the plug        stored as the current patch's value, sent as "ppc" flag 0
//   a patch change             the new patch's value pushed to the plug, sent as "ppc" flag 1
//   a value from the engine    ("ppc" from the twin) stored and shown, never sent back
//   MIDI learn                 "lern" from the twin sets the controller, sent back as "CCID"
//
// The current index is 0 while "Ignore PC" is set (one value for every patch), else the
// manager's current patch; the current value is the value at that index (an enumeration value no
// longer in the plug's list presents the list's first value, leaving the stored one alone).
//
// The five kinds, with their class ids (document side, engine twin) and queue forms:
//   PatchParameter<short, MetaData_enum>            0 / 21   int16; metadata: the list text
//   PatchParameter<std::string, MetaData_filename>  1 / 20   text; metadata: the file kind
//   PatchParameter<bool, MetaData_none>             4 / 23   1 byte; no metadata
//   PatchParameter<float, MetaData_float>           6 / 22   float32; metadata: min, max
//   PatchParameter<int, MetaData_none>              8 / 24   int32; no metadata
// Queue texts are UTF-16 (int32 unit count with the terminator, then the units).
//
// Ownership: the manager owns its parameters; a parameter owns its variables and its control;
// the plug and the manager are not owned (the parameter observes its plug and forgets it when it
// ends). GUI thread only; from_engine_flag only brackets one
// synchronous chain of notifications.

#include "model/base/control.h"
#include "model/base/feature.h"
#include "model/base/notifier.h"
#include "model/base/ui_msg_target.h"
#include "model/base/variable.h"
#include "model/patches/patch_persistence.h"

#include <array>
#include <cstdint>
#include <string>

namespace kv::platform {
class Archive;
}

namespace kv {

class CPlug2;
class PatchParameter_base;
class lock_free_fifo;

// What a patch parameter asks of the manager that holds it (CPatchManager, patch_manager.h).
class patch_parameter_manager {
  public:
    static constexpr int patch_count = 128;

    virtual int GetCurrentPatch() = 0;
    // The editor-to-engine queue for the manager's engine twin: null while its container has no
    // engine twin or no engine has a queue.
    virtual lock_free_fifo* GetQueueToEngine() const = 0;
    // A listed parameter's plug changed from old_plug to its present one.
    virtual void OnParameterPlugChanged(PatchParameter_base& parameter, const CPlug2* old_plug) = 0;

  protected:
    ~patch_parameter_manager() = default;
};

class PatchParameter_base : public has_features,
                            public ui_msg_target,
                            public persistent_object,
                            public Notifiable {
  public:
    PatchParameter_base();
    ~PatchParameter_base() override;
    PatchParameter_base(const PatchParameter_base&) = delete;
    PatchParameter_base& operator=(const PatchParameter_base&) = delete;

    // --- has_features -------------------------------------------------------------------------
    bool GetFeature(int /*index*/, feature_info& /*info*/) override { return false; }
    // A change of midi_controller is sent to the twin ("CCID"); the other variables cause nothing.
    void OnFeatureChanged(generic_feature* feature) override;

    // --- Kind operations ----------------------------------------------------------------------
    // Attaches the control to the plug's variable and pushes the current value to it. False,
    // changing nothing, when already attached; false when the feature is of another type (the
    // parameter keeps its values but drives nothing).
    virtual bool AttachTo(generic_feature* feature) = 0;
    // The stored record (revision-gated when read). Reading does not touch the plug: the value
    // reaches it when the plug attaches.
    void Serialize(platform::Archive& ar);
    // Values of patches first..last (first = last = 0 with "Ignore PC"): int32 n, then n values.
    // Reading puts n values from first on (beyond 127 read and dropped; with first_only all but
    // the first are dropped), then refreshes the plug and the engine when the current patch lies
    // in the range or "Ignore PC" is set.
    void SerializeRange(platform::Archive& ar, int first, int last, bool first_only = false);
    // The reading half of SerializeRange without the refresh: int32 n, then n values from first
    // on. Answers the last slot that took a value (first - 1 when none did).
    int ReadRange(platform::Archive& ar, int first, bool first_only);
    // The plug and the engine follow when the current patch lies in first..last or "Ignore PC"
    // is set.
    void RefreshAfterRange(int first, int last);
    // Pushes the current value to the plug and sends it with flag 1 (the manager has already
    // made the new patch current).
    virtual void OnPatchChanged(int patch) = 0;
    virtual int GetTypeId() const = 0;
    virtual int GetDspTypeId() const = 0;
    // Sends the plug's metadata to the twin ("meta"; an enumeration's list as a snapshot,
    // "plst"); kinds without metadata send nothing.
    virtual void SendMetadata() {}
    virtual bool ShowInAutomation() { return true; }
    virtual bool HideControllerColumn() { return false; }
    virtual bool IsPrivate() { return private_flag_.get_value(); }
    virtual bool ShowLabelColumn() { return true; }
    // The current value / the plug variable's metadata in the queue form of the kind.
    virtual void WriteValue(my_output_stream& stream) = 0;
    // The "ppc" payload: the flag, then the value.
    virtual void WritePpc(my_output_stream& stream, uint8_t flag) = 0;
    virtual void WriteMetadata(my_output_stream& stream) = 0;
    // Applies a value from the engine as the current patch's value, sending nothing back.
    virtual void ReadPpc(my_input_stream& stream) = 0;
    virtual void SetNormalised(float x) = 0;
    virtual float GetNormalised() = 0;
    virtual std::string GetValueText() = 0;
    // The live value, for widgets to bind to.
    virtual generic_feature* GetVariable() = 0;
    // patch_values[first..last] (clamped to 0..127) take patch_values[source]; nothing notified
    // or sent. Nothing when last < first.
    virtual void CopyPatch(int source, int first, int last) = 0;
    // Takes patches first..last of another parameter of the same kind (false for another kind).
    virtual bool CopyRangeFrom(PatchParameter_base& other, int first, int last) = 0;

    // --- Engine messages ----------------------------------------------------------------------
    // "ppc": flag byte (unused here), then the value; "lern": int32 learned controller code.
    void on_message(int32_t id, my_input_stream& stream) override;
    // Only while the manager's container has an engine twin: "ppc" with the flag (0 an edit,
    // 1 a patch change), then the value. A text goes as a snapshot instead ("ptxt", see
    // protocol/value_snapshot.h), so that the engine takes it without allocating.
    void SendValueToDsp(uint8_t flag);
    // Only while the container has an engine twin: "CCID" with midi_controller.
    void SendControllerToDsp();
    // The whole "init" payload: header (engine class id, handles, plug index, controller), value
    // and metadata.
    void WriteInitPayload(my_output_stream& stream);

    // --- Fields -------------------------------------------------------------------------------
    // Binds the plug (no other effect). The parameter follows the plug's life: a plug that ends
    // first leaves the parameter without one.
    void SetPlug(CPlug2* plug);
    int OnNotify(Notifier* notifier, int code, intptr_t data) override;
    CPlug2* GetPlug() const noexcept { return plug_; }
    patch_parameter_manager* GetManager() const noexcept { return manager_; }
    void SetManager(patch_parameter_manager* manager) noexcept { manager_ = manager; }
    // Set by the manager while it lists the parameter; a listed parameter tells its manager when
    // its plug changes, so that the manager's index by plug stays true.
    void SetListed(bool listed) noexcept { listed_ = listed; }
    bool IsListed() const noexcept { return listed_; }
    int32_t GetParameterId() const noexcept { return parameter_id_; }
    void SetParameterId(int32_t id) noexcept { parameter_id_ = id; }
    bool IsFromEngine() const noexcept { return from_engine_flag_ != 0; }

    variable_base<std::string, MetaData_filename>& GetNameVariable() noexcept { return name_; }
    variable_base<bool, MetaData_none>& GetIgnoreProgramChangeVariable() noexcept {
        return ignore_program_change_;
    }
    variable_base<bool, MetaData_none>& GetPrivateVariable() noexcept { return private_flag_; }
    // Packed MIDI controller code: -1 none, -2 learn, 0x2000000 + CC, 0x3000000 + RPN,
    // 0x4000000 + NRPN.
    variable_base<int, MetaData_none>& GetMidiControllerVariable() noexcept { return midi_controller_; }
    std::string GetName() const { return name_.get_value(); }
    bool GetIgnoreProgramChange() const { return ignore_program_change_.get_value(); }
    int GetMidiController() const { return midi_controller_.get_value(); }

    // 0 with "Ignore PC", else the manager's current patch (0 without a manager).
    int GetCurrentIndex() const;
    // The manager's current patch (0 without a manager).
    int GetManagerPatch() const;

  protected:
    // Values of patches [first, first + n) in the archive form of the kind.
    virtual void WriteValues(platform::Archive& ar, int first, int n) = 0;
    // Reads n values; those for slots first + i <= keep_last are stored, the others dropped.
    virtual void ReadValues(platform::Archive& ar, int first, int n, int keep_last) = 0;
    // Smallest archive size of one value (to check a stored count against the bytes left).
    virtual int MinValueSize() const = 0;
    // Sends the value as a snapshot through the queue's store; false for a kind (or a queue)
    // that sends "ppc" instead.
    virtual bool SendValueSnapshot(lock_free_fifo& /*queue*/, uint8_t /*flag*/) { return false; }
    // The container of the manager has an engine twin and the engine has a queue; null otherwise.
    lock_free_fifo* GetQueueToEngine() const;

    uint8_t from_engine_flag_ = 0;

  private:
    variable_addin<std::string, MetaData_filename> name_;
    variable_addin<bool, MetaData_none> ignore_program_change_;
    variable_addin<bool, MetaData_none> private_flag_;
    variable_addin<int, MetaData_none> midi_controller_;
    patch_parameter_manager* manager_ = nullptr; // not owned
    int32_t parameter_id_ = 0;
    CPlug2* plug_ = nullptr; // not owned
    bool listed_ = false;
};

template <class T, class Meta>
class PatchParameter final : public PatchParameter_base {
  public:
    using value_type = T;

    // Every patch holds the initial value (the registry's objects read theirs from the record).
    explicit PatchParameter(const T& initial = T{});
    ~PatchParameter() override;

    // Step 1 of the binding: the plug's variable changed.
    void OnControlValueChanged(generic_control* control) override;
    void OnControlMetadataChanged(generic_control* control) override;

    bool AttachTo(generic_feature* feature) override;
    void OnPatchChanged(int patch) override;
    int GetTypeId() const override;
    int GetDspTypeId() const override;
    void SendMetadata() override;
    void WriteValue(my_output_stream& stream) override;
    void WritePpc(my_output_stream& stream, uint8_t flag) override;
    void WriteMetadata(my_output_stream& stream) override;
    void ReadPpc(my_input_stream& stream) override;
    void SetNormalised(float x) override;
    float GetNormalised() override;
    std::string GetValueText() override;
    generic_feature* GetVariable() override { return &value_; }
    void CopyPatch(int source, int first, int last) override;
    bool CopyRangeFrom(PatchParameter_base& other, int first, int last) override;

    // The patch's value: for the current patch through the plug's variable (so the plug, the
    // widgets and the engine follow), for any other patch stored directly and quietly.
    void SetPatchValue(int patch, const T& value);
    // The value at the current index, as presented (see the header comment).
    T GetCurrentValue();
    const T& GetPatchValue(int patch) const { return patch_values_.at(static_cast<size_t>(patch)); }
    // The plug's variable (the shared dummy while unattached).
    variable_base<T, Meta>* GetAttached() const noexcept { return control_.get_attached(); }
    bool IsAttached() noexcept { return control_.is_attached(); }

  protected:
    void WriteValues(platform::Archive& ar, int first, int n) override;
    void ReadValues(platform::Archive& ar, int first, int n, int keep_last) override;
    int MinValueSize() const override;
    bool SendValueSnapshot(lock_free_fifo& queue, uint8_t flag) override;

  private:
    // Stores v as the current value, shows it and, unless it came from the engine, sends it.
    void StoreCurrent(const T& v);

    variable_addin<T, Meta> value_;
    control_addin<T, Meta> control_;
    std::array<T, patch_parameter_manager::patch_count> patch_values_;
    bool attaching_ = false; // the control's own attach-time notifications are not edits
};

extern template class PatchParameter<short, MetaData_enum>;
extern template class PatchParameter<std::string, MetaData_filename>;
extern template class PatchParameter<bool, MetaData_none>;
extern template class PatchParameter<float, MetaData_float>;
extern template class PatchParameter<int, MetaData_none>;

using PatchParameterEnum = PatchParameter<short, MetaData_enum>;
using PatchParameterText = PatchParameter<std::string, MetaData_filename>;
using PatchParameterBool = PatchParameter<bool, MetaData_none>;
using PatchParameterFloat = PatchParameter<float, MetaData_float>;
using PatchParameterInt = PatchParameter<int, MetaData_none>;

} // namespace kv
