#pragma once
// The application object of the window program: start-up with the settings and language, the
// main frame (shell/main_frame.h) with its menus, tool bar, status bar and 50 ms heartbeat, one
// document at a time with the save question, playing and stopping through the driver of the
// settings, the insert menus, recent files, placement and help.
//
// Each window onto the document is a child frame holding a view (shell/views.h); the application
// keeps the views, opens them when the document asks, passes the document's update hints to them
// and deletes closed ones once the event that closed them is over.
//
// GUI thread.

#include "common/app_services.h"
#include "engine/bridge/engine_host.h"
#include "model/document/document.h"
#include "panels/param_controls.h"
#include "platform/framework/geometry.h"
#include "platform/gui/mdi_frame.h"
#include "shell/audio_drivers.h"
#include "shell/main_frame.h"
#include "shell/preferences.h"
#include "shell/property_pane.h"
#include "shell/views.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class FileWatcher;
class document_graph_builder;
class shell_dialog_services;
struct plugin_scan_feedback;

class CKorvantisApp : public CKorvantisAppBase,
                      public app_services,
                      public document_host,
                      public view_host,
                      public main_frame_host,
                      public preferences_app,
                      public file_browser {
  public:
    CKorvantisApp();
    ~CKorvantisApp() override;

    // Start-up: strings and language, settings, the frame, the first-start folders, the
    // catalogue scans with the menus rebuilt, then the command-line document (empty: none) or
    // the last file. defaults_folder: the read-only defaults installed with the program. False
    // when the frame could not be made.
    bool InitInstance(const std::string& command_line_file, const std::string& defaults_folder);
    // Called before InitInstance by the program itself (not by a test that hosts the application):
    // a plug-in call on the main thread that does not return gets a box from a copy of this
    // executable, which must be the window program.
    void WatchStuckPlugins() noexcept { watch_stuck_plugins_ = true; }
    // The end: the engine stopped, the placement written when it changed.
    void ExitInstance();
    // The frame's heartbeat: the program's loop has turned since the last one. A document opened
    // before it is named in "LastFile" only now.
    void OnHeartbeat() override;

    // --- documents ---
    // One document at a time: the open one is asked to close first (its save question); false
    // when the user cancelled or the file could not be opened.
    bool OpenDocumentFile(const std::string& path) override;
    // False when the user cancelled the save question.
    bool OnFileNew();
    bool OnFileClose() { return OnFileNew(); }
    bool OnFileSave();
    bool OnFileSaveAs();
    // Asks to save a modified document: yes saves (false when that fails), no drops the changes,
    // cancel returns false.
    bool SaveModified() override;
    CKorvantisDocBase* GetDocument() const noexcept override { return document_.get(); }
    const std::string& GetDocumentPath() const noexcept { return document_path_; }
    const std::vector<std::string>& GetRecentFiles() const noexcept override { return recent_; }

    // --- commands ---
    void OnCommand(int id) override;
    // Whether a command can run now, and its check mark.
    bool IsCommandEnabled(int id) override;
    bool IsCommandChecked(int id) override;
    // The label of "&Undo" and "&Redo": the name of the step each takes, when it has one.
    std::string GetCommandText(int id) const override;
    void OnAudioPlay();
    void OnAudioStop();
    // The status bar's message and the Play and Stop buttons as the engine stands now, whoever
    // started or stopped it (a command, Space, an opened document, an edit, a lost device).
    void ShowEngineState() override;
    // Space: the engine started or stopped, and shown so.
    void OnPlayKey() override;

    // --- settings, language, folders ---
    bool LoadLanguage(int language_id) override;
    int GetLanguageId() const noexcept override { return language_id_; }
    // "LoadLastFile": the stored value; setting it writes it.
    int GetLoadLastFile() const noexcept override { return load_last_file_; }
    void SetLoadLastFile(int value) override;
    // The ALSA output's latency for the next start, in ms (the driver writes "Latency").
    void SetLatency(int ms) noexcept override { latency_ms_ = ms; }
    audio_drivers& GetAudioDrivers() noexcept override { return drivers_; }
    CKorvantisAppBase& EngineSide() override { return *this; }
    app_services& Services() override { return *this; }
    // The scan runs with the window answering and, while helpers judge new libraries, a progress
    // window with Cancel. A scan asked for while one runs is said to wait and not made.
    void RescanFilesOfKind(const std::string& kind) override;
    // The user asked the program to end (the frame's close).
    void NoteQuitAsked() noexcept override { quit_asked_ = true; }
    // Hosted plug-ins of the open document whose libraries changed reload.
    std::unique_ptr<NodeVisitor> MakeFileUpdateVisitor() override;
    // The plug-in folder watcher saw a change: changed plug-ins reload and the folder is listed
    // again. Nothing without a document.
    void OnFilesChanged();
    void ReloadMenus() override;
    // The stored placement of the frame, and whether it waits to be written.
    void SetWindowPlacement(bool maximised, const platform::Rect& normal) override;
    void WritePlacement() override;
    bool PlacementWaiting() const noexcept { return placement_dirty_; }
    // The open or save dialog for one file kind; path in and out (relative to the kind's folder
    // when it lies inside it). False when the user cancelled.
    bool BrowseForFile(bool open, const std::string& kind, std::string& path) override;

    // --- engine host ---
    engine_graph_builder* GetFirstDocumentContainer() override;
    bool OpenAudioIo() override;
    void PumpEngineMessages() override;
    void RefreshMainWindow() override;
    // A box the engine asks for (its device went away, say) finds the status bar telling the
    // engine's state, not what it was before.
    void OnMessage(int32_t id, my_input_stream& stream) override;
    void SetSampleRate(float rate) override;
    // Names the engine thread "kv-engine" for the system's process tools.
    bool InitEngineThread() noexcept override;
    bool ShowsPatchWindows() const override { return true; }
    // Records the plug-in for the next start, says so, offers to save a changed document and
    // ends the program: the engine thread still runs the document's modules.
    void OnPluginHung(const std::string& path) override;

    // --- views ---
    // Opens a window on the object (activates the one there is). icon: -1 the default.
    void OpenWindow(CDocOb& object, int view_kind, const std::string& title, int icon);
    void UpdateAllViews(intptr_t hint, CDocOb* object);
    // The open views, oldest first; closed ones are not listed.
    std::vector<CKorvantisView*> GetViews() const;
    // Saves a picture of the active view, rendered offscreen, as a PNG file the user names.
    bool OnScreenshot();
    // The view of the active child frame; null when none.
    CKorvantisView* GetActiveView() const;
    platform::MdiFrame& GetMdiFrame() override;
    int GetGridSize() override { return CKorvantisAppBase::GetGridSize(); }
    void ViewClosed(CKorvantisView& view) override;
    void ViewActivated(CKorvantisView& view) override;
    // Where the Insert menu puts what it inserts: the active view when it shows a structure or a
    // panel, else the one of those activated last (a property pane in front shows no place to
    // insert into); null when none is open.
    CKorvantisView* GetInsertView() const;
    // Deletes the views closed earlier.
    void DeleteClosedViews();

    // The frame; null before start-up.
    CMainFrame* GetMainFrame() const noexcept { return frame_.get(); }
    int cpu_tick() const noexcept { return cpu_tick_; }

  protected:
    // The engine as the pump sees it; tests answer for a fake engine.
    virtual bool engine_running() const { return IsAudioRunning(); }
    virtual float engine_cpu_load() const { return GetCpuLoad(); }

  private:
    // Runs a scan (scan_files_of_kind or scan_plugin_folders) with its feedback to the window.
    bool scan_with_progress(const std::function<bool(const plugin_scan_feedback*)>& scan);
    void install_document(std::unique_ptr<CKorvantisDocBase> document, const std::string& path);
    std::unique_ptr<CKorvantisDocBase> make_document();
    // Shows the main container's structure when the document opened no window of its own.
    void show_main_structure();
    // The folder the document dialogs start in.
    std::string document_folder() const;
    void add_recent(const std::string& path);
    void write_recent();
    void update_title();
    bool save_to(const std::string& path);

    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<FileWatcher> watcher_;
    std::unique_ptr<CKorvantisDocBase> document_;
    std::unique_ptr<document_graph_builder> builder_;
    std::string document_path_;
    std::vector<std::string> recent_;
    int load_last_file_ = 1;
    std::string last_file_;
    // Opened and not yet named in "LastFile"; empty when nothing waits.
    std::string settling_file_;
    int language_id_ = 0;
    bool undo_enabled_ = true;
    int latency_ms_ = 100;
    int cpu_tick_ = 0;
    platform::Rect placement_{};
    bool maximised_ = false;
    bool placement_dirty_ = false;
    bool quit_asked_ = false;
    bool watch_stuck_plugins_ = false;
    bool files_changed_during_scan_ = false;

    audio_drivers drivers_;
    std::unique_ptr<shell_dialog_services> dialogs_;
    shell_visual_factory visuals_;
    property_pane_services panes_{*this};
    std::vector<std::unique_ptr<CKorvantisView>> views_;
    std::vector<std::unique_ptr<CKorvantisView>> closed_views_;
    // The view whose frame was activated last; the active one while a menu of the frame is open.
    CKorvantisView* last_active_view_ = nullptr;
    CKorvantisView* last_document_view_ = nullptr;
};

} // namespace kv
