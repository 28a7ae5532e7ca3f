#pragma once
// Hosting one VST 2 plug-in library:
// - VST_HostApp: what the wrapper asks of the module that owns it (idle calls, the engine's time,
//   rate and block size, the plug-in's MIDI and automation, file dialogs).
// - VST_Wrapper: loads one plug-in library, holds its effect record, offers every call the program
//   makes to the plug-in as a named operation and answers the plug-in's calls to the host.
// - VST_Wrapper_List: every wrapper holding a loaded library, in loading order; the one host
//   callback given to every plug-in routes each call to the wrapper of the calling effect.
//
// Texts cross to the plug-in as 8-bit Windows-1252 bytes in buffers of fixed sizes; in memory
// they are UTF-8.
//
// Threads: loading, unloading, editor, program and parameter-name calls on the GUI thread. The
// engine module calls the process routines and effProcessEvents on the engine thread, and a
// plug-in may call back (time, events, automation) from inside them: those answers run on the
// engine thread and neither allocate nor lock. The list changes only on the GUI thread while the
// engine does not run the plug-in (the owner stops the engine before a reload). No callback lets
// an exception reach the plug-in.

#include "platform/dynlib/display_connections.h"
#include "platform/dynlib/dynlib.h"
#include "platform/vst/library_copy.h"
#include "platform/vst/vst2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class VST_HostApp {
  public:
    virtual ~VST_HostApp() = default;
    // From now on the wrapper's Idle is to be called from the application's idle processing.
    virtual void StartIdle() = 0;
    virtual void StopIdle() = 0;
    // MIDI the plug-in sends, for the engine module (engine thread).
    virtual void ProcessEvents(vst2::VstEvents* events) = 0;
    // The plug-in sets the host's transport.
    virtual int SetTime(vst2::VstTimeInfo* info) = 0;
    // The host's transport for the filter bits; stays valid until the next call on this thread.
    virtual vst2::VstTimeInfo* GetTimeInfo(int32_t filter) = 0;
    virtual int GetSampleRate() = 0;
    virtual int GetBlockSize() = 0;
    // A file dialog of kind for files matching filter; the chosen path goes into result.
    // Answers 1 when a file was chosen.
    virtual int OpenFileSelector(int kind, const std::string& filter, std::string& result) = 0;
    // The plug-in changed parameter index (maybe on the engine thread).
    virtual void OnAutomate(int index, float value) = 0;
    // Whether libraries are loaded from a private copy, so the file can be replaced meanwhile.
    virtual bool IsAutoReloadEnabled() = 0;
    // The plug-in's program names or parameters changed.
    virtual void UpdateDisplay() = 0;
};

struct EditorRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class VST_Wrapper {
  public:
    // The most parameters, programs and channels (each way) a plug-in may state; a load that
    // finds more, before or after opening the plug-in, is refused naming the plug-in.
    static constexpr int32_t k_max_parameters = 16384;
    static constexpr int32_t k_max_programs = 16384;
    static constexpr int32_t k_max_channels = 256;

    // The host must outlive the wrapper.
    explicit VST_Wrapper(VST_HostApp& host) : host_(host) {}
    ~VST_Wrapper();
    VST_Wrapper(const VST_Wrapper&) = delete;
    VST_Wrapper& operator=(const VST_Wrapper&) = delete;

    // Loads the library at path. trusted_root is the folder it was found in: the library runs as
    // the user, so a file that someone else could have placed or changed is refused (the rules of
    // the module scan). 0 on success; 1 on failure, which is shown in a message box and leaves
    // nothing loaded or listed.
    int Load(const std::string& path, const std::string& trusted_root);
    // Closes the plug-in and releases its library; nothing when none is loaded.
    void Unload();
    bool IsLoaded() const noexcept { return effect_ != nullptr; }
    // Whether the last load was refused for a count past the limits (the plug-in lies), rather
    // than for a library that is no plug-in or cannot be loaded.
    bool LoadRefusedCounts() const noexcept { return refused_counts_; }
    // Why the last Load failed, as its message said it (the counts and their limits, the path);
    // empty after a load that succeeded.
    const std::string& LoadFailure() const noexcept { return load_failure_; }
    // The last Load opened a library that has no plug-in entry: a library beside the plug-ins
    // (their shared code, say), not a plug-in.
    bool LoadFoundNoEntry() const noexcept { return no_entry_; }

    // --- setup ---
    void SetSampleRate(float rate);
    void SetBlockSize(int32_t n);
    void Resume();
    intptr_t Suspend();

    // --- the effect record (0 or false while nothing is loaded) ---
    // The counts are the ones read and checked once the plug-in was opened: everything sized from
    // them stays valid whatever the plug-in writes into its record later.
    int32_t GetNumInputs() const noexcept;
    int32_t GetNumOutputs() const noexcept;
    int32_t GetFlags() const noexcept;
    bool CanReplacing() const noexcept;
    int32_t GetNumPrograms() const noexcept;
    // The parameter count the program uses; a few plug-ins are known to state theirs wrongly.
    int32_t GetNumParams();
    int32_t GetUniqueId() const noexcept;
    int32_t GetVersion() const noexcept;
    // When the plug-in's record now states other counts than the ones read at opening, what
    // changed ("12 inputs instead of 2"); empty when nothing did or nothing is loaded.
    std::string CountsChanged() const;
    // The record itself for the engine module's process calls; null while nothing is loaded.
    vst2::AEffect* GetEffect() const noexcept { return effect_; }

    // --- programs ---
    void SetProgram(int32_t n);
    int32_t GetProgram();
    // The current program's name from the plug-in.
    std::string GetCurrentProgramName();
    // The cached name of a program; empty outside the list.
    std::string GetProgramName(int index) const;
    const std::vector<std::string>& GetProgramNames() const noexcept { return program_names_; }
    // Renames the current program in the plug-in and in the cache.
    void SetProgramName(const std::string& text);
    int32_t GetVstVersion();
    // Copies the current program over program index; the plug-in's answer (0: not done).
    intptr_t CopyProgram(int32_t index);
    // The plug-in's name; when it has none, the library's file name without folder and extension.
    std::string GetEffectName();

    // --- parameters ---
    // At most 20 characters, cut at the first byte that is zero or outside plain ASCII.
    std::string GetParameterName(int32_t index);
    std::string GetParameterDisplay(int32_t index);
    std::string GetParameterLabel(int32_t index);
    bool CanBeAutomated(int32_t index);
    float GetParameter(int32_t index);
    void SetParameter(int32_t index, float value);
    bool CanDo(const std::string& text);

    // --- state ---
    // Size in bytes of the plug-in's chunk (the current program when is_program, else the bank);
    // data receives its address, valid until the next call.
    int32_t GetChunk(void** data, bool is_program);
    intptr_t SetChunk(void* data, int32_t size, bool is_program);

    // --- editor ---
    // 0, 0, 20, 20 when the plug-in gives no rectangle.
    EditorRect GetEditorRect();
    void OpenEditor(void* parent_window);
    void CloseEditor();
    void EditorTop();
    void EditorSleep();
    bool IsEditorOpen() const noexcept { return editor_open_; }
    bool NeedsIdle() const noexcept { return needs_idle_; }
    // From the application's idle processing; always true.
    bool Idle();

    // The full path asked for; empty while nothing is loaded.
    const std::string& GetPath() const noexcept { return path_; }

    // Answers one call of the plug-in to the host.
    intptr_t HostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  private:
    friend class VST_Wrapper_List;
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    void InitAfterLoad();
    // The counts the record states, each at least 0.
    struct counts {
        int32_t params = 0;
        int32_t programs = 0;
        int32_t inputs = 0;
        int32_t outputs = 0;
    };
    // The first of the record's counts past its limit ("it states ..."); empty when none is.
    static std::string CountsPastLimits(const vst2::AEffect& effect);
    // Fails a load: releases what was taken and tells the user.
    int FailLoad(const std::string& message);
    // After the plug-in was told its editor closed: the display connections that editor opened and
    // left open are ended once the plug-in's file is known to leave them (an editor of it opened a
    // new one while one left by an earlier editor was still open), else kept in mind until then.
    // Not sooner: at its first close, a connection the plug-in forgot looks the same as one its
    // toolkit keeps to draw every later editor through, and ending that one ends the program at
    // the plug-in's next editor. No call of ours makes such a plug-in end it itself: neither idle
    // calls after the close, nor its parent window gone, nor closing the plug-in.
    void EditorClosed();

    VST_HostApp& host_;
    std::string path_;
    std::vector<std::string> program_names_;
    vst2::AEffect* effect_ = nullptr;
    platform::DynamicLibrary library_;
    platform::library_copy copy_;
    bool needs_idle_ = false;
    bool closing_ = false; // within Unload: the plug-in's requests for idle calls are not heeded
    bool editor_open_ = false;
    // The display connections the open editor opened (GUI thread).
    std::vector<platform::display_connection> editor_connections_;
    bool refused_counts_ = false;
    std::string load_failure_;
    bool no_entry_ = false;
    counts counts_;
};

class VST_Wrapper_List {
  public:
    static VST_Wrapper_List& Instance();

    void Add(VST_Wrapper* wrapper);
    void Remove(VST_Wrapper* wrapper);
    // Takes the wrapper off when it is the last one listed.
    void RemoveLast(VST_Wrapper* wrapper);
    // The first wrapper of that effect answers; while a plug-in is still inside its entry point,
    // the first wrapper without an effect; else 0.
    intptr_t DispatchHostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt) noexcept;
    size_t size() const noexcept { return wrappers_.size(); }

  private:
    std::vector<VST_Wrapper*> wrappers_; // not owned
};

// The one host callback every plug-in's entry point receives.
intptr_t audio_master_callback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                               void* ptr, float opt);

} // namespace kv
