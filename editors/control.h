#pragma once
// The document side of the panel controls (CControl): a module that keeps one value per patch of
// its container, in one of three datatypes (0 integer list value, 1 text, 3 double). The values
// live in one immutable table (control_patch_table) that every edit replaces; the table is
// published into a slot the engine twin (a ug_control) shares, so that a program change there
// takes the new program's value without asking this side. An edit of the current patch is also
// sent to the twin as a "ctlv" message carrying the value (protocol/snapshot_slot.h lists both
// hand-overs). The engine twin never reads this object.
// The first wire from a control takes over the driven input's range and value; removing the last
// wire resets them.
//
// A control is also one parameter (generic_parameter) whose name is the module title: panes,
// panel widgets, MIDI assignment and patch listings see it as such. Value notices (31) and
// controller notices (32, 33) go to the parameter's observers; rectangle notices (35) to the
// module's. Its tool-tip text is edited through the module's own parameter "Hint".
//
// Threads: GUI thread only. Tables replaced while an engine read holds them are freed at a later
// publish or when the twin is made (snapshot_slot).
//
// Ctl_Slider (double values), Ctl_Combo (list values) and Ctl_Text (texts) are the concrete
// controls of the slider, the list entry and the text entry. Their panel widgets belong to the panels.

#include "model/document/objects/ug.h"
#include "model/parameters/generic_parameter.h"
#include "modules/control/panel_control.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CLine2;
class CPlug2;
class ModuleFactory;

class CControl : public CUG, public generic_parameter {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // Observers of the module; the parameter's have generic_parameter's own list.
    void AddObserver(Notifiable* observer) { CUG::AddObserver(observer); }
    void RemoveObserver(Notifiable* observer) { CUG::RemoveObserver(observer); }
    bool HasObserver(const Notifiable* observer) const { return CUG::HasObserver(observer); }
    size_t GetObserverCount() const noexcept { return CUG::GetObserverCount(); }
    int Notify(int code, intptr_t data = 0) { return CUG::Notify(code, data); }
    void NotifySafe(int code, intptr_t data = 0) { CUG::NotifySafe(code, data); }
    void NotifyAllAndDetach(int code) { CUG::NotifyAllAndDetach(code); }
    // The two subjects, named.
    Notifier& ModuleNotifier() noexcept { return static_cast<CUG&>(*this); }
    Notifier& ParameterNotifier() noexcept { return static_cast<generic_parameter&>(*this); }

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
    // A new container gives the control an id no other parameter of its patch scope has.
    void SetParent(CDocOb* container) override;
    // 128: the panel rectangle (a change is announced with 35, 128); other kinds as CUG.
    DocRect GetViewRect(int view_kind) override;
    void SetViewRect(int view_kind, const DocRect& rect) override;
    // Then the container rebuilds the module's visuals (14) and the widgets re-read the value.
    void SetTitle(const std::string& title) override;
    // "Appearance", "Show Readout", "Show Title On Panel": the panel rebuilds; "MIDI Controller
    // ID" and "MIDI NRPN": 32 and 33 to the parameter's observers.
    void OnPlugValueChanged(CPlug2* plug) override;
    // The title label, then the widget chosen by "Appearance" (through the installed builder).
    CVisualOb* CreateVisual(int view_kind) override;
    void BuildVisual(CVisualOb* visual) override;
    // The panel rebuilds the module's widgets.
    void OnLayoutChanged();

    // --- the control as a parameter ---
    bool can_be_automated() override { return false; }
    int get_midi_controller() override;
    int get_midi_nrpn() override;
    void set_midi_controller(int controller) override;
    void set_midi_nrpn(int nrpn) override;
    bool follows_programs() override { return FollowsPrograms(); }
    bool is_renamable() override { return true; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return GetPatchValueText(-1); }
    void set_value_text(const std::string& text) override { SetPatchValueText(-1, text); }
    std::string get_name() override { return GetTitle(); }
    void set_name(const std::string& name) override { SetTitle(name); }
    int get_datatype() override { return datatype_; }
    std::string get_metadata_text() override { return {}; }
    std::string get_units_text() override { return {}; }
    std::string get_hint() override { return hint_; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }
    int get_id() override { return parameter_id_; }

    // --- patches ---
    // 128, or 1 when program changes are ignored (or the module has no such setting). An editor
    // whose module's setting means something else answers for itself.
    virtual int32_t GetPatchCount();
    bool FollowsPrograms() { return GetPatchCount() > 1; }
    int32_t GetCurrentPatchIndex();
    void SetValueDatatype(int32_t datatype);
    int32_t GetValueDatatype() const noexcept { return datatype_; }

    // A negative patch is the current one (as of the last notice or twin made); a patch beyond
    // the stored ones reads patch 0.
    int32_t GetPatchValue(int32_t patch) const noexcept;
    virtual double GetPatchValueDouble(int32_t patch) const noexcept;
    std::string GetPatchValueText(int32_t patch);
    // Every patch's value as published to the engine twin.
    const control_patch_table& GetPatchTable() const noexcept { return *table_; }
    const std::shared_ptr<control_value_slot>& GetValueSlot() const noexcept { return slot_; }

    void SetPatchValue(int32_t patch, int32_t value);
    void SetPatchValueDouble(int32_t patch, double value);
    void SetPatchValueText(int32_t patch, const std::string& text);
    // Stores without comparing, notifying or marking the document (reading, refresh).
    void SetPatchValueRaw(int32_t patch, const std::string& text);
    void SetAllPatches(const std::string& text);
    void CopyPatchValue(int32_t from, int32_t first, int32_t last);

    virtual void ReloadCurrentValue(bool from_edit);
    // "ctlv" with the current patch's value, to the twin (nothing without one).
    virtual void SendValueToEngine();
    // The driven input's range record (four numbers); nothing here.
    virtual void SetRange(double, double, double, double) {}
    virtual void SetTargetMetadata(const std::string&) {}
    void RefreshValue() { ReloadCurrentValue(false); }

    const std::string& GetHint() const noexcept { return hint_; }
    void SetHint(const std::string& hint) { hint_ = hint; }
    std::string GetHintText() { return hint_; }
    const platform::Rect& GetPanelRect() const noexcept { return panel_rect_; }
    int32_t GetParameterId() const noexcept { return parameter_id_; }
    bool IsSingleValue() const noexcept { return single_value_; }

  protected:
    bool SetPlugText(const std::string& name, const std::string& text);

  private:
    // Keeps the index the engine resolves "-1" with in step with the container.
    void SyncCurrentIndex();
    int PlugNumber(const std::string& name);
    static int32_t ClampIndex(int32_t patch) noexcept;
    // A copy of the table to change, and its publishing as the table (one per change).
    std::unique_ptr<control_patch_table> EditTable() const;
    void StoreTable(std::unique_ptr<control_patch_table> table);

    int32_t datatype_ = dt_double;
    bool has_storage_ = false;
    std::shared_ptr<control_value_slot> slot_;
    const control_patch_table* table_ = nullptr; // the last published, owned by the slot
    // The text length every engine text storage of the twin has room for since it opened; a
    // longer text travels with spare buffers in its table.
    size_t engine_text_room_ = text_reserve;
    std::string hint_;
    platform::Rect panel_rect_{0, 0, 10, 10};
    int32_t parameter_id_ = 0;
    bool single_value_ = false;
    int32_t current_index_ = 0;
    // Own plugs that have had a wire since the control was made or read (not owned).
    std::vector<const CPlug2*> wired_;
};

class Ctl_Slider : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Slider(Module_Info* record = nullptr);
    // The driven input's range becomes "Lo Value" and "Hi Value" (its fourth and third number).
    void SetRange(double, double, double hi, double lo) override;
    // The title as "Short Name", as every module has it, but with no plug flags.
    bool GetFeature(int index, feature_info& info) override;
    void Initialise(bool loaded) override;
    void OnPlugValueChanged(CPlug2* plug) override;
    void UpgradeAfterLoad(int file_version) override;
    std::unique_ptr<engine_module> CreateDspObject() override;
    bool TakesMidiAutomation() override { return true; }

    // The button appearances give whichever end of the range is nearer (hi on a tie), so a
    // button only ever outputs lo or hi.
    double GetPatchValueDouble(int32_t patch) const noexcept override;

    bool can_be_automated() override { return true; }
    // (value - lo) / (hi - lo) limited to 0..1; an empty range (lo = hi) reads 0.
    float get_normalised() override;
    void set_normalised(float x) override;
    // lo + (hi - lo) x with three decimals; an empty range shows lo.
    std::string normalised_to_text(float x) override;

    float GetLo() const noexcept { return lo_; }
    float GetHi() const noexcept { return hi_; }
    int GetAppearance() const noexcept { return appearance_; }

    // A new slider takes over an obsolete push button: its wires, values, rectangles and title;
    // every patch becomes hi where the button was pressed, else lo, and the appearance a button
    // (toggling when the old one did).
    void ConvertFromPushButton(CControl& old);

  private:
    // Copies "Lo Value", "Hi Value" and "Appearance" as numbers.
    void TakeRange();

    float lo_ = 0.0f;
    float hi_ = 10.0f;
    int appearance_ = 1;
};

class Ctl_Text : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Text(Module_Info* record = nullptr);
    // A different text is kept and the panel rebuilds.
    void SetTargetMetadata(const std::string& text) override;
    const std::string& GetTargetMetadata() const noexcept { return target_metadata_; }
    // "Text Out" carries a file name, or drives an input that takes one; the kind is that plug's.
    bool wants_browse_button() override;
    std::string get_file_extension() override;
    // Titled "Program Name": every patch's text as one list, the text of patch i having the
    // value i; otherwise no list. Commas and equals signs inside a text read as ";" and ":".
    std::string get_metadata_text() override;
    int get_max_value() override;

  private:
    bool IsProgramNameList() { return GetTitle() == "Program Name"; }
    // The plug whose file kind the entry's text has: "Text Out" itself or a file-name input it
    // drives; null when the text is no file name.
    CPlug2* FileNameTarget();

    std::string target_metadata_ = "xxx";
};

class Ctl_Combo : public CControl {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_Combo(Module_Info* record = nullptr);
    // Hands the list text of "Choice" to the new twin.
    std::unique_ptr<engine_module> CreateDspObject() override;
    bool TakesMidiAutomation() override { return true; }
    bool can_be_automated() override { return true; }
    // The list of the input "Choice" drives; "<none>" when it offers none.
    std::string get_metadata_text() override;
    // 27, the driven input's list changed: widgets other than the drop-down list are rebuilt,
    // the drop-down list refills. Another query that reaches "Choice" takes the asking plug's
    // value into the current patch.
    void QueryPlug(CPlug2* plug, CPlug2* asking, int code) override;
};

// What a panel control asks of the panels: its box and its widgets in a panel view. The panels put
// it in the services record at start-up; without one (a headless program) a control shows nothing
// on a panel.
class control_visual_builder {
  public:
    virtual ~control_visual_builder() = default;
    // A box bound to the control, for the panel view; null for other kinds and for controls
    // that make their own visuals (they keep the module's).
    virtual CVisualOb* CreatePanelBox(CControl& control, int view_kind) = 0;
    // Adds the title label and the widgets of the control's appearance to a box in a panel view;
    // false, adding nothing, for a box in another view or a control that builds its own.
    virtual bool BuildPanelWidgets(CControl& control, CVisualOb& box) = 0;
};

// Reads the control block an older file kept for a module that has since replaced the control
// (revision-gated id, values of the datatype, rectangle, hint) and hands its values to the patch
// framework, which applies them once the module's patch parameters exist. The rectangle becomes
// a drawing module's panel rectangle. Throws the archive's error on a damaged block.
void read_legacy_control_data(platform::Archive& ar, CUG& module, int datatype);

// Gives the slider and list entry rows their document modules and lets documents holding them be
// read. Runs after the control modules have registered their engine factories.
void register_editor_modules(ModuleFactory& catalogue);

} // namespace kv
