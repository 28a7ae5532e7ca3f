#pragma once
// Ctl_VST_Plugin: the document side of a hosted VST 2 plug-in ("VST Plugin"). It owns the
// VST_Wrapper that holds the plug-in, exposes the plug-in's parameters as patch parameters, fits
// the module's audio plugs to the plug-in's channels, keeps the plug-in's state in the document,
// reads and writes program and bank files, and reloads the library when its file changes.
//
// The document stores the plug-in's file name only; the library is found again by that name among
// the plug-in files the catalogue found (any sub-folder, any extension, ignoring case).
//
// Stored layout after CUG_with_patches's: file name (text), unique id, programs-as-chunk flag,
// parameter count P, program count K, current program (int32 each); with the chunk flag the
// bank chunk (int32 size and bytes); per program its name (text) and, without the chunk flag, P
// float values; the parameter table's count and one word per entry (MIDI controller in the high
// 16 bits, NRPN in the low 16). State that does not fit the loaded plug-in (another program or
// parameter count or chunk flag) is read and skipped.
//
// While the engine twin exists, what the editor changes in the plug-in's playing state (a
// parameter's value, its MIDI mapping, the current program) goes to the twin as "vprm" messages
// and reaches the plug-in on the engine thread, in the order it was made; the twin answers values
// it learned or the plug-in automated, and each program it selected, with "vprm" carrying the
// value. Without a twin the module calls the plug-in itself. When the engine stops, what the twin
// never took reaches the plug-in before the twin goes, so the plug-in, the parameters and the
// document agree.
//
// Nothing switches the programs of a plug-in that plays. Storing the state of a plug-in that keeps
// no chunk needs every program's values: while the twin exists they come from the module's own
// record of them, read from the plug-in when the twin is made (before the engine runs) and kept by
// every value the editor sends and every value and program the twin reports; without a twin they
// are read from the plug-in, program after program. A plug-in may change its program or values by
// itself (its own preset browser) without a word to the host, so storing first reads the program
// it holds and that program's values from it, unless something the editor sent is still on its
// way; the other programs come from the record. Loading programs from a file, and copying one
// over others, stop the engine for their length.
//
// Threads: GUI thread, except the VST_HostApp calls a plug-in makes from its processing
// (ProcessEvents, GetTimeInfo, OnAutomate), which run on the engine thread and neither allocate
// nor touch GUI objects: they go to the engine twin, which tells the editor by message.

#include "hosting/vst_wrapper.h"
#include "model/document/storage/ug_with_patches.h"
#include "model/patches/hosted_plugin_parameter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class ug_vst_plugin;
class Ctl_VST_Plugin;
class lock_free_fifo;
struct hosted_parameter_change;
class CVisualOb;

// Builds a hosted plug-in's panel inside a view's host: the plug-in's own editor for a plug-in
// that has one, else the table of its parameters. The shell puts it in the services record.
class vst_panel_factory {
  public:
    virtual ~vst_panel_factory() = default;
    virtual void BuildPanel(CVisualOb& host, Ctl_VST_Plugin& module) = 0;
};

// Menu command ids of the hosted plug-in module.
enum : int { ID_VST_PANEL_EDIT = 34922 };

class Ctl_VST_Plugin : public CUG_with_patches, public VST_HostApp, public hosted_plugin_access {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_VST_Plugin(Module_Info* record = nullptr);
    ~Ctl_VST_Plugin() override;

    // --- document object ---
    void Serialize(platform::Archive& ar) override;
    // CUG_with_patches's; loaded and with a plug-in: one "Signal in" per plug-in input, one
    // "Signal Out" per output, "MIDI Out" hidden unless the plug-in sends MIDI.
    void Initialise(bool loaded) override;
    void CollectEmbeddedFiles(CKorvantisDocBase* document) override;
    void OnMenuCommand(int view_kind, int command_id) override;
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    bool OnIdle() override;
    // Also records every program's values, for a plug-in that keeps no chunk.
    std::unique_ptr<engine_module> CreateDspObject() override;
    // The engine has stopped: what the twin never took reaches the plug-in first, and the
    // parameters read the plug-in again.
    void ClearDspObject() override;
    // Also while no plug-in is loaded.
    bool IsMuted() override;
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override;
    // "vprm" from the engine twin: a value it learned or the plug-in automated, or the program
    // it selected.
    void on_message(int32_t id, my_input_stream& stream) override;

    // --- programs ---
    // The program box and every parameter show the current program's values.
    void OnProgramsChanged() override;
    bool StoresProgramsAsChunk() override;
    void OpenPanelWindow() override;
    // Copies the current program over programs first..last, each named "(Copy n) <name>".
    void CopyCurrentPatchTo(int first, int last) override;
    // The program box while a plug-in is loaded; "LOAD ERROR" otherwise, and after a reload the
    // time of the library that was loaded.
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void SaveProgramsOwn(bool program_only, const std::string& path) override;
    void LoadProgramsOwn(bool program_only, const std::string& path) override;
    int32_t GetUniqueId() override { return wrapper_.GetUniqueId(); }
    int32_t GetVersion() override { return wrapper_.GetVersion(); }
    void SetProgramName(const std::string& name) override;
    std::string GetProgramName() override { return wrapper_.GetCurrentProgramName(); }
    int GetProgramCount() override { return wrapper_.GetNumPrograms(); }
    int32_t GetChunk(void** data, bool program_only) override;
    int SetChunk(void* data, int32_t size, bool program_only) override;
    int GetPanelViewKind() override { return 140; }
    // Property and automation views as every object's; otherwise the plug-in's panel (refused
    // with a message while its editor is open elsewhere).
    void CreateScrollFrame(CVisualOb* host) override;
    void OnEditorActivated(bool active);
    void SelectProgram(int program) override;
    int GetCurrentProgram() override { return wrapper_.GetProgram(); }
    std::string GetProgramName(int program) override { return wrapper_.GetProgramName(program); }

    // --- the plug-in ---
    // A name or path: keeps the file name, finds the library (the path itself when it is a file,
    // else by name among the found plug-in files) and loads it; an empty name unloads.
    void SetPluginFile(const std::string& name_or_path);
    // Loads the library at path (trusted under the plug-in folder). True on success.
    bool LoadPlugin(const std::string& path);
    // After insertion: plugs fitted, title, and the work-arounds a plug-in needs.
    void OnPluginLoaded();
    // Reloads the library when its file's modification time changed since it was loaded.
    void ReloadIfChanged();
    // The engine twin refiles the parameter under its controller and NRPN.
    void SendMidiMapping(int index, int controller, int nrpn) override;

    VST_Wrapper& GetWrapper() noexcept { return wrapper_; }
    const std::string& GetPluginFileName() const noexcept { return file_name_; }
    const std::string& GetPluginPath() const noexcept { return path_; }
    // Plug-in parameters (entries 0..n-1, null for skipped ones), then "Program", "Program Name".
    const std::vector<std::unique_ptr<parameter_vst>>& GetParameterTable() const noexcept { return table_; }
    // Hour and minute of the file's modification time shown after a reload; -1 before one.
    int GetReloadHour() const noexcept { return reload_hour_; }
    int GetReloadMinute() const noexcept { return reload_minute_; }

    // --- VST_HostApp ---
    void StartIdle() override;
    void StopIdle() override;
    void ProcessEvents(vst2::VstEvents* events) override;
    int SetTime(vst2::VstTimeInfo* info) override;
    vst2::VstTimeInfo* GetTimeInfo(int32_t filter) override;
    int GetSampleRate() override;
    // The engine's block size while the engine twin runs; 96 otherwise.
    int GetBlockSize() override;
    int OpenFileSelector(int kind, const std::string& filter, std::string& result) override;
    void OnAutomate(int index, float value) override;
    bool IsAutoReloadEnabled() override;
    void UpdateDisplay() override;

    // --- hosted_plugin_access ---
    float GetParameter(int index) override { return wrapper_.GetParameter(index); }
    // Through the engine twin while it exists, so the value reaches the plug-in in order with
    // program changes; straight to the plug-in otherwise.
    void SetParameter(int index, float value) override;
    std::string GetParameterName(int index) override { return wrapper_.GetParameterName(index); }
    std::string GetParameterLabel(int index) override { return wrapper_.GetParameterLabel(index); }
    std::string GetParameterDisplay(int index) override { return wrapper_.GetParameterDisplay(index); }
    bool CanBeAutomated(int index) override { return wrapper_.CanBeAutomated(index); }

  private:
    ug_vst_plugin* Twin() const noexcept;
    // The editor-to-engine queue of the running twin; null without one.
    lock_free_fifo* TwinQueue();
    void SendToTwin(const hosted_parameter_change& change);
    // Selects each program in turn and calls `each` with it, then selects the current one again:
    // only while no engine plays the plug-in.
    void WalkPrograms(const std::function<void(int32_t program)>& each);
    // Programs x parameters values, program after program, read by walking the programs.
    std::vector<float> ReadProgramValues();
    // While the engine plays and has taken everything the editor sent: the program the plug-in
    // holds, and that program's values in the record, are read from the plug-in (reading is safe
    // while it plays; switching is not). Nothing while something sent is still on its way.
    void CatchUpWithPlugin();
    // The record's entry of a program's parameter; null outside it or without a record.
    float* RecordedValue(int32_t program, int32_t index);
    void BuildParameterTable();
    void FitPlugs();
    // Whether processReplacing leaves the outputs alone (a plug-in that claims it falsely).
    bool ReplacingIsBroken();
    void SetSwitch(const char* plug_name, const std::string& text);

    int64_t last_write_time_ = 0;
    int reload_hour_ = -1;
    int reload_minute_ = -1;
    VST_Wrapper wrapper_{*this};
    std::string file_name_;
    int32_t unique_id_ = 0;
    std::string path_;
    std::vector<std::unique_ptr<parameter_vst>> table_;
    std::vector<generic_parameter*> listed_; // the non-null entries, for the iterator
    // While the twin exists, for a plug-in that keeps no chunk: every program's values, programs x
    // parameters, as the plug-in holds them once the twin has taken every message sent to it.
    std::vector<float> program_values_;
    size_t record_params_ = 0; // parameters per program in the record
    // The program the plug-in holds once the twin has taken every message the editor sent (the
    // editor's values land there), and the one the twin reported last (its values land there).
    int32_t sent_program_ = 0;
    int32_t reported_program_ = 0;
};

// The function insertion gives a new "VST Plugin" module its file through; installed by
// register_vst_modules.
void set_vst_plugin_file(CUG& module, const std::string& found_path);

// The full path of a found plug-in file ("VST Plugins\sub\name.so" in the catalogue's list).
std::string vst_found_path_to_full(const std::string& found_path);
// The found plug-in file whose name without extension equals the name's, ignoring case; empty
// when none.
std::string find_vst_plugin_file(const std::string& file_name);

// The visitor of the document's file-update pass: every hosted plug-in it meets reloads when its
// library changed.
class vi_OnFileUpdate final : public NodeVisitor {
  public:
    void Visit(CDocOb* object) override;
};

// The visitor of switching "Auto-reload SDK modules" on: every hosted plug-in it meets reloads when
// its library changed, every external module reloads its library whether or not it changed.
class vi_ReloadDlls final : public NodeVisitor {
  public:
    void Visit(CDocOb* object) override;
};

// Walks the document's top container with a vi_ReloadDlls: the container and the objects directly
// in it, not those inside nested containers. Nothing for a document without one.
void reload_dlls(CKorvantisDocBase& document);

void register_vst_module_class();

} // namespace kv
