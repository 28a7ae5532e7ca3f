#include "shell/korvantis_app.h"
#include "editors/editor_services.h"
#include "model/base/model_services.h"

#include "common/app_services.h"
#include "common/file_path.h"
#include "common/helpers.h"
#include "editors/small_modules.h"
#include "engine/bridge/graph_builder.h"
#include "engine/driver_asio.h"
#include "engine/driver_pcm.h"
#include "engine/scheduler.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_record.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_file_watcher.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/control_widgets.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/feature_elements.h"
#include "panels/indicator_visuals.h"
#include "panels/multi_line.h"
#include "panels/owner_drawn.h"
#include "panels/panel_box_wnd.h"
#include "panels/patch_sel_decorator.h"
#include "panels/portal_wnd.h"
#include "panels/sequencer_panel.h"
#include "panels/skin.h"
#include "panels/tab_box_wnd.h"
#include "platform/audio/pcm_device.h"
#include "platform/framework/text.h"
#include "platform/framework/thread_name.h"
#include "platform/framework/user_services.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/progress_window.h"
#include "platform/gui/system.h"
#include "platform/process/process.h"
#include "platform/settings/profile.h"
#include "protocol/message_stream.h"
#include "shell/add_plug_dialog.h"
#include "shell/automation_pane.h"
#include "shell/bars.h"
#include "shell/commands.h"
#include "shell/document_dialogs.h"
#include "shell/editing_dialogs.h"
#include "shell/insert_menu.h"
#include "shell/main_frame.h"
#include "shell/pattern_copy_dialog.h"
#include "shell/preferences.h"
#include "shell/save_as_vst.h"
#include "shell/string_table.h"
#include "shell/stuck_plugin.h"
#include "shell/vst_panes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace kv {

namespace {

constexpr std::string_view section = platform::profile_section;
constexpr std::string_view recent_section = "Recent File List";
constexpr const char* program_version = "0.1";

int setting(const char* key, int fallback) {
    return platform::GetProfileInt(section, key, fallback);
}

std::string file_title(const std::string& path) {
    return path.empty() ? std::string("Untitled") : std::filesystem::path(path).filename().string();
}

// The user's interface language as a language id (low byte: the primary language); English
// when the environment names none we know.
int user_language() {
    static constexpr std::pair<const char*, int> languages[] = {
        {"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C}, {"it", 0x10}, {"ja", 0x11},
        {"nl", 0x13}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"sv", 0x1D}, {"zh", 0x04},
    };
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == 0) continue;
        const std::string code = std::string(value).substr(0, 2);
        for (const auto& [prefix, id] : languages)
            if (code == prefix) return id;
        break;
    }
    return language_english;
}

} // namespace

// --- the application ---------------------------------------------------------------------------

CKorvantisApp::CKorvantisApp() {
    program_services().application = this;
    program_model_services().documents = this;
    program_model_services().idle = this;
    program_model_services().object_visuals = &visuals_;
    // Hosted plug-ins' panels: their editors and parameter tables, for the program's life.
    static vst_panes_service vst_panes;
    program_model_services().connect_dialog = &show_connect_dialog;
    dialogs_ = std::make_unique<shell_dialog_services>();
    program_model_services().patch_copy = dialogs_.get();
    program_model_services().param_app = dialogs_.get();
    program_editor_services().add_plug = &show_add_plug_dialog;
    // Modules that draw their own picture find their hosts and the view's key target and size grip
    // through the panels from here on.
    install_owner_drawn_hosts();
    install_drawn_editor_visuals();
    install_control_widgets();
    install_indicator_visuals();
    install_sequencer_panel();
    install_portal_visual();
    install_pattern_copy_dialog();
    install_panel_elements();
    install_tab_box_visuals();
    install_panel_box_visuals();
    install_patch_selector();
    install_automation_panes();
    get_engine_graph_link().set_program(this);
}

CKorvantisApp::~CKorvantisApp() {
    watcher_.reset();
    get_engine_graph_link().set_program(nullptr);
    StopEngine();
    builder_.reset();
    document_.reset();
    views_.clear();
    closed_views_.clear();
    frame_.reset();
    program_model_services().connect_dialog = nullptr;
    if (get_param_app_services() == dialogs_.get()) program_model_services().param_app = nullptr;
    if (&get_patch_copy_dialog() == dialogs_.get()) program_model_services().patch_copy = nullptr;
    program_model_services().object_visuals = nullptr;
    program_model_services().idle = nullptr;
    program_model_services().documents = nullptr;
    program_services().application = nullptr;
}

bool CKorvantisApp::InitInstance(const std::string& command_line_file, const std::string& defaults_folder) {
    SetGuiThread();
    register_program_strings();
    int language = setting("LanguageID", 0);
    if (language == 0) language = user_language() & 0xFF;
    LoadLanguage(language);

    // A first start asks for CD quality: a JACK server runs at its own rate whatever is asked.
    SetSampleRate(static_cast<float>(setting("SRATE", static_cast<int>(KvAudioMaster::default_sample_rate))));
    current_midi_out = setting("CurrentMidiOutDev", -2);
    current_midi_in = setting("CurrentMidiInDev", -2);
    load_last_file_ = setting("LoadLastFile", 1);
    last_file_ = platform::GetProfileString(section, "LastFile", "demo.kv1");
    latency_ms_ = setting("Latency", 100);
    maximised_ = setting("Window Maximised", 0) != 0;
    placement_ = {setting("Window Left", 0), setting("Window Top", 0), setting("Window Right", 0),
                  setting("Window Bottom", 0)};
    undo_enabled_ = setting("UndoEnable", 1) != 0;
    program_services().high_quality_graphics = setting("HiQualityGraphics", 1) != 0;
    for (int i = 1; i <= recent_file_count; ++i) {
        std::string path = platform::GetProfileString(recent_section, "File" + std::to_string(i));
        if (!path.empty()) recent_.push_back(std::move(path));
    }

    Initialize();

    frame_ = std::make_unique<CMainFrame>(*this);
    frame_->frame().SetWindowText(load_resource_string(IDS_APP_TITLE));
    if (placement_.bottom > placement_.top) {
        frame_->frame().SetPlacement(placement_, maximised_);
    } else {
        frame_->frame().SetPlacement({40, 40, 1000, 720}, maximised_);
    }
    placement_dirty_ = false;

    for (const std::string& folder : create_first_start_folders(defaults_folder))
        platform::MessageBox("Cannot create the folder " + folder, {}, platform::mb_icon_warning);
    LoadEngineSettings();

    // The skins: their names for the containers' lists, the store documents read skins into and
    // write them from, and the tint tables.
    install_skins();
    // A plug-in that crashed the last run is loaded again only when the user says so.
    if (const std::optional<plugin_crash_marker> crashed = take_plugin_crash_marker()) {
        if (platform::MessageBox(plugin_crash_message(*crashed) + "\nLoad it again?", {},
                                 platform::mb_yes_no | platform::mb_icon_warning) !=
            platform::MessageBoxResult::yes)
            refuse_plugin(crashed->path, plugin_crash_reason(*crashed), true);
    }
    arm_plugin_crash_marker();
    if (watch_stuck_plugins_) arm_plugin_hang_watch(plugin_call_hang_ms, &tell_stuck_plugin);

    // The window first: a first scan takes a while, and the window answers meanwhile.
    frame_->frame().ShowWindow(true);
    // The frame's own placement reports while it appears are not changes of the user's.
    placement_dirty_ = false;
    // The menus answer during the scan; the plug-ins it finds join them after it.
    ReloadMenus();
    platform::process_gui_events();
    scan_with_progress([](const plugin_scan_feedback* feedback) { return scan_plugin_folders(feedback); });
    ReloadMenus();
    if (quit_asked_) return false;

    std::string open = command_line_file;
    if (open.empty() && load_last_file_ == 1 && !last_file_.empty() && file_exists(last_file_))
        open = last_file_;
    if (open.empty() || !OpenDocumentFile(open)) OnFileNew();
    // The frame was painted before its first document came: paint it whole again, or a window
    // system without a compositor keeps the first paint where the document's window now is.
    frame_->frame().Repaint();

    // Last: the watcher of the plug-in folder, whose news reach the GUI thread as posted work.
    watcher_ = std::make_unique<FileWatcher>();
    watcher_->Start(GetProfileSetting("VstPath"),
                    [this] { platform::post_to_gui_thread([this] { OnFilesChanged(); }); });
    return true;
}

void CKorvantisApp::OnFilesChanged() {
    // News that come while a scan runs (the window answers meanwhile) are taken once it has
    // ended: a reload or a second scan inside it would change what it is listing.
    if (plugin_scan_running()) {
        files_changed_during_scan_ = true;
        return;
    }
    if (!document_ || !watcher_) return;
    document_->OnFileUpdate();
    RescanFilesOfKind(KIND_PLUGIN_LIBRARY);
}

std::unique_ptr<NodeVisitor> CKorvantisApp::MakeFileUpdateVisitor() {
    return std::make_unique<vi_OnFileUpdate>();
}

void CKorvantisApp::ExitInstance() {
    // Before anything goes: the watcher posts work that uses the application.
    watcher_.reset();
    StopEngine();
    WritePlacement();
    // An orderly end: the document opened.
    OnHeartbeat();
}

void CKorvantisApp::OnHeartbeat() {
    if (settling_file_.empty()) return;
    if (document_ && document_path_ == settling_file_)
        platform::WriteProfileString(section, "LastFile", settling_file_);
    settling_file_.clear();
}

// --- documents ---

bool CKorvantisApp::SaveModified() {
    if (!document_ || !document_->IsModified()) return true;
    const std::string text = "Save changes to " + file_title(document_path_) + "?";
    switch (platform::MessageBox(text, {}, platform::mb_yes_no_cancel | platform::mb_icon_warning)) {
    case platform::MessageBoxResult::yes:
        return OnFileSave();
    case platform::MessageBoxResult::no:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<CKorvantisDocBase> CKorvantisApp::make_document() {
    auto document = std::make_unique<CKorvantisDoc>(
        [this](CDocOb& object, int view_kind, const std::string& title, int icon) {
            OpenWindow(object, view_kind, title, icon);
        },
        [this](intptr_t hint, CDocOb* object) { UpdateAllViews(hint, object); });
    // Every document has its history, switched off while undo is: "Undo Enabled" switches it on
    // again at once.
    auto undo = std::make_unique<CommandMgr>(*document);
    undo->SetEnabled(undo_enabled_);
    document->SetUndoHistory(std::move(undo));
    return document;
}

void CKorvantisApp::install_document(std::unique_ptr<CKorvantisDocBase> document, const std::string& path) {
    StopEngine();
    builder_.reset();
    if (document_) {
        // The old document's views close as its objects end; any left over close with it.
        document_.reset();
        for (auto& view : views_)
            if (!view->IsClosed()) view->CloseFrame();
    }
    document_ = std::move(document);
    document_path_ = path;
    if (document_ && document_->GetMainContainer() != nullptr)
        builder_ = std::make_unique<document_graph_builder>(*document_->GetMainContainer());
    update_title();
    ShowEngineState();
}

bool CKorvantisApp::OnFileNew() {
    if (!SaveModified()) return false;
    auto document = make_document();
    install_document(nullptr, {});
    if (!document->OnNewDocument()) return false;
    install_document(std::move(document), {});
    show_main_structure();
    return true;
}

bool CKorvantisApp::OpenDocumentFile(const std::string& path) {
    if (!SaveModified()) return false;
    platform::WriteProfileString(section, "LastFile", "");
    last_file_.clear();
    settling_file_.clear();
    install_document(nullptr, {});
    auto document = make_document();
    CKorvantisDocBase* opening = document.get();
    // The windows the file asks for open while it loads; they belong to the document installed
    // below.
    if (!opening->OnOpenDocument(path) || opening->GetMainContainer() == nullptr) {
        OnFileNew();
        return false;
    }
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).lexically_normal().string();
    install_document(std::move(document), full);
    show_main_structure();
    last_file_ = full;
    // "LastFile" names it only once the program has run on with it (OnHeartbeat): a document
    // whose opening takes the program down, or the end of the one it replaced, is not opened
    // again at the next start.
    settling_file_ = full;
    add_recent(full);
    if (!document_->GetOpenMessage().empty()) platform::MessageBox(document_->GetOpenMessage());
    if (document_->GetAutoPlay()) OnAudioPlay();
    return true;
}

bool CKorvantisApp::save_to(const std::string& path) {
    if (!document_ || !document_->OnSaveDocument(path)) return false;
    document_->SetModifiedFlag(false);
    document_path_ = path;
    last_file_ = path;
    // The save named it in "LastFile" already.
    settling_file_.clear();
    add_recent(path);
    update_title();
    return true;
}

bool CKorvantisApp::OnFileSave() {
    if (!document_) return false;
    if (document_path_.empty()) return OnFileSaveAs();
    return save_to(document_path_);
}

bool CKorvantisApp::OnFileSaveAs() {
    if (!document_) return false;
    platform::FileDialogRequest request;
    request.save = true;
    request.filter = "Korvantis Files (*.kv1)|*.kv1|All Files (*.*)|*|";
    request.default_name =
        document_path_.empty() ? join_path(document_folder(), "Untitled.kv1") : document_path_;
    const std::optional<std::string> chosen = platform::file_dialog(request);
    if (!chosen || chosen->empty()) return false;
    std::string path = *chosen;
    if (get_file_extension(get_file_name(path)).empty()) path += ".kv1";
    return save_to(path);
}

std::string CKorvantisApp::document_folder() const {
    // Documents are the user's, wherever they keep them: the open one's folder, else the last
    // one's, else the home folder. (The prefab folder is the catalogue's, for prefabs only.)
    for (const std::string& path : {document_path_, recent_.empty() ? std::string() : recent_.front()}) {
        if (path.empty()) continue;
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder.string();
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

void CKorvantisApp::add_recent(const std::string& path) {
    std::erase(recent_, path);
    recent_.insert(recent_.begin(), path);
    if (recent_.size() > static_cast<size_t>(recent_file_count)) recent_.resize(recent_file_count);
    write_recent();
}

void CKorvantisApp::write_recent() {
    for (int i = 0; i < recent_file_count; ++i) {
        const std::string key = "File" + std::to_string(i + 1);
        const std::string value = i < static_cast<int>(recent_.size()) ? recent_[static_cast<size_t>(i)] : "";
        if (platform::GetProfileString(recent_section, key) != value)
            platform::WriteProfileString(recent_section, key, value);
    }
}

void CKorvantisApp::update_title() {
    if (!frame_) return;
    const std::string name = file_title(document_path_);
    frame_->frame().SetWindowText(load_resource_string(IDS_APP_TITLE) + " - " + name);
}

// --- commands ---

bool CKorvantisApp::IsCommandEnabled(int id) {
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_FILE_CLOSE:
    case ID_APP_EXIT:
    case ID_APP_ABOUT:
    case ID_HELP_TOPICS:
    case ID_SNAP_TO_GRID:
    case ID_UNDO_ENABLED:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE:
    case ID_PREFERENCES:
    case ID_DEBUG_OPTIONS:
        return true;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        return frame_ && frame_->frame().Children().size() > 1;
    case ID_FILE_PROPERTIES:
    case ID_FILE_SAVE:
    case ID_FILE_SAVE_AS:
    case ID_FILE_SAVE_VST:
    case ID_AUDIO_PLAY:
        return document_ != nullptr;
    case ID_AUDIO_STOP:
        return IsAudioRunning();
    case ID_EDIT_UNDO:
    case ID_EDIT_REDO: {
        auto* undo = document_ ? dynamic_cast<CommandMgr*>(document_->GetUndoHistory()) : nullptr;
        if (undo == nullptr) return false;
        return id == ID_EDIT_UNDO ? undo->CanUndo() : undo->CanRedo();
    }
    case ID_SCREENSHOT:
    case ID_PRINT:
        return GetActiveView() != nullptr;
    case ID_ONLINE_ADVICE:
        return !GetProfileSetting("OnlineAdviceAddress").empty();
    case ID_ONLINE_NEWS:
        return !GetProfileSetting("OnlineNewsAddress").empty();
    default:
        if (id >= ID_FILE_MRU_FIRST && id < ID_FILE_MRU_FIRST + recent_file_count)
            return id - ID_FILE_MRU_FIRST < static_cast<int>(recent_.size());
        if (id >= ID_INSERT_MAIN_FIRST && id <= ID_INSERT_MAIN_LAST) {
            CKorvantisView* view = GetInsertView();
            return view != nullptr && view->GetShown() != nullptr && view->GetShown()->CanEdit() &&
                   !GetModuleIdForCommand(id).empty();
        }
        if (CKorvantisView* view = id == ID_PREFAB_MAIN ? GetInsertView() : GetActiveView())
            if (const std::optional<bool> enabled = view->IsViewCommandEnabled(id)) return *enabled;
        // Editing and inserting need a view of the document.
        return false;
    }
}

bool CKorvantisApp::IsCommandChecked(int id) {
    switch (id) {
    case ID_SNAP_TO_GRID:
        return snap_to_grid;
    case ID_UNDO_ENABLED:
        return undo_enabled_;
    case ID_VIEW_TOOLBAR:
        return frame_ && frame_->toolbar().window().IsWindowVisible();
    case ID_VIEW_STATUS_BAR:
        return frame_ && frame_->status_bar().window().IsWindowVisible();
    default:
        if (CKorvantisView* view = GetActiveView())
            if (const std::optional<bool> checked = view->IsViewCommandChecked(id)) return *checked;
        return false;
    }
}

std::string CKorvantisApp::GetCommandText(int id) const {
    auto* undo = document_ ? dynamic_cast<CommandMgr*>(document_->GetUndoHistory()) : nullptr;
    std::string text = undo == nullptr      ? std::string()
                       : id == ID_EDIT_UNDO ? undo->GetUndoText()
                       : id == ID_EDIT_REDO ? undo->GetRedoText()
                                            : std::string();
    // The base state has no name: the item says only what it does.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) text = id == ID_EDIT_UNDO ? "Undo" : "Redo";
    return "&" + text;
}

void CKorvantisApp::OnCommand(int id) {
    if (!IsCommandEnabled(id)) return;
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_CLOSE:
        OnFileNew();
        break;
    case ID_FILE_OPEN: {
        platform::FileDialogRequest request;
        request.filter = "Korvantis Files (*.kv1)|*.kv1|All Files (*.*)|*|";
        if (const std::string folder = document_folder(); !folder.empty())
            request.default_name = folder + "/";
        if (const std::optional<std::string> path = platform::file_dialog(request); path && !path->empty())
            OpenDocumentFile(*path);
        break;
    }
    case ID_FILE_SAVE:
        OnFileSave();
        break;
    case ID_FILE_SAVE_AS:
        OnFileSaveAs();
        break;
    case ID_FILE_SAVE_VST:
        OnFileSaveAsVst(GetDocument(), *this, [this] { return OnFileSave(); });
        break;
    case ID_APP_EXIT:
        if (frame_) frame_->frame().Close();
        break;
    case ID_AUDIO_PLAY:
        OnAudioPlay();
        break;
    case ID_AUDIO_STOP:
        OnAudioStop();
        break;
    case ID_SNAP_TO_GRID:
        snap_to_grid = !snap_to_grid;
        break;
    case ID_EDIT_UNDO:
    case ID_EDIT_REDO:
        if (auto* undo = dynamic_cast<CommandMgr*>(document_->GetUndoHistory())) {
            undo->CommitDragCheckpoint();
            // The restored patch replaces the main container: the engine graph built on the old
            // one goes first, and a builder of whichever container is there afterwards (the old
            // one, when the step failed) takes its place before the engine starts again.
            const EngineSuspendGuard suspend;
            // An engine left prepared or ended by a failed start is not running, yet holds the
            // old graph too.
            StopEngine();
            builder_.reset();
            const auto rebuild = [this] {
                if (document_->GetMainContainer() != nullptr)
                    builder_ = std::make_unique<document_graph_builder>(*document_->GetMainContainer());
            };
            try {
                if (id == ID_EDIT_UNDO)
                    undo->Undo();
                else
                    undo->Redo();
            } catch (...) {
                // Whatever the step throws (a snapshot that cannot be read back, memory): the
                // container there now gets its builder before the error goes on to the caller.
                rebuild();
                throw;
            }
            rebuild();
        }
        break;
    case ID_SCREENSHOT:
        OnScreenshot();
        break;
    case ID_PRINT:
        // The active view as it draws itself, through the desktop's print dialog.
        if (CKorvantisView* view = GetActiveView()) {
            platform::Surface picture = view->RenderOffscreen();
            platform::print_picture(picture, file_title(document_path_));
        }
        break;

    case ID_UNDO_ENABLED:
        undo_enabled_ = !undo_enabled_;
        // At once for the open document; both ways its history starts afresh.
        if (auto* undo = document_ ? dynamic_cast<CommandMgr*>(document_->GetUndoHistory()) : nullptr)
            undo->SetEnabled(undo_enabled_);
        platform::WriteProfileInt(section, "UndoEnable", undo_enabled_ ? 1 : 0);
        break;
    case ID_APP_ABOUT:
        platform::MessageBox(std::string("Korvantis Release ") + program_version +
                                 "\n\nA program for building modular software synthesizers.",
                             "About Korvantis", platform::mb_ok | platform::mb_icon_information);
        break;
    case ID_HELP_TOPICS:
        platform::show_help("index.htm");
        break;
    case ID_ONLINE_ADVICE:
        platform::open_with_default_program(GetProfileSetting("OnlineAdviceAddress"));
        break;
    case ID_ONLINE_NEWS:
        platform::open_with_default_program(GetProfileSetting("OnlineNewsAddress"));
        break;
    case ID_VIEW_TOOLBAR:
        frame_->toolbar().window().ShowWindow(!frame_->toolbar().window().IsWindowVisible());
        break;
    case ID_VIEW_STATUS_BAR:
        frame_->status_bar().window().ShowWindow(!frame_->status_bar().window().IsWindowVisible());
        break;
    case ID_WINDOW_CASCADE:
        frame_->frame().Cascade();
        break;
    case ID_WINDOW_TILE:
        frame_->frame().Tile();
        break;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        frame_->frame().ActivateNextChild(id == ID_PREV_PANE);
        break;
    case ID_PREFERENCES:
        ShowPreferences(*this);
        break;
    case ID_FILE_PROPERTIES:
        show_document_properties(*document_);
        break;
    case ID_DEBUG_OPTIONS:
        show_debug_options(*this);
        break;
    default:
        if (id >= ID_FILE_MRU_FIRST && id < ID_FILE_MRU_FIRST + recent_file_count) {
            const std::string path = recent_[static_cast<size_t>(id - ID_FILE_MRU_FIRST)];
            OpenDocumentFile(path);
        } else if (id >= ID_INSERT_MAIN_FIRST && id <= ID_INSERT_MAIN_LAST) {
            if (CKorvantisView* view = GetInsertView()) view->OnInsertCommand(id);
        } else if (CKorvantisView* view = id == ID_PREFAB_MAIN ? GetInsertView() : GetActiveView()) {
            view->OnViewCommand(id);
        }
        break;
    }
}

void CKorvantisApp::OnAudioPlay() {
    if (builder_) StartEngine(builder_.get());
    ShowEngineState();
}

void CKorvantisApp::OnAudioStop() {
    StopEngine();
    ShowEngineState();
}

void CKorvantisApp::ShowEngineState() {
    if (!frame_) return;
    // An engine asked to end plays nothing more, though its thread has yet to be joined.
    frame_->status_bar().SetText(IsAudioRunning() && !IsAudioEnding() ? "Playing"
                                                                      : load_resource_string(59136));
    frame_->toolbar().UpdateButtons();
}

void CKorvantisApp::OnPlayKey() {
    OnSpaceKey();
    ShowEngineState();
}

// --- settings, language, folders ---

bool CKorvantisApp::LoadLanguage(int language_id) {
    language_id &= 0xFFF;
    if ((language_id & 0xFF) == language_english) {
        register_program_strings();
    } else {
        const std::optional<std::map<uint32_t, std::string>> texts =
            read_language_file(get_program_folder() + language_file_name(language_id));
        if (!texts) return false; // no file for the language: the texts stay as they are
        const auto version = texts->find(IDS_LANGUAGE_VERSION);
        if (version == texts->end() || version->second != language_file_version) {
            platform::MessageBox(load_resource_string(IDS_LANGUAGE_REFUSED), {}, platform::mb_icon_warning);
            return false;
        }
        register_program_strings();
        for (const auto& [id, text] : *texts) platform::register_string(id, text);
    }
    language_id_ = language_id;
    if (setting("LanguageID", 0) != language_id)
        platform::WriteProfileInt(section, "LanguageID", language_id);
    ReloadMenus();
    return true;
}

void CKorvantisApp::SetLoadLastFile(int value) {
    load_last_file_ = value;
    platform::WriteProfileInt(section, "LoadLastFile", value);
}

void CKorvantisApp::RescanFilesOfKind(const std::string& kind) {
    if (plugin_scan_running()) {
        platform::MessageBox("The plug-in folders are being scanned; scan again once that scan has ended.",
                             {}, platform::mb_icon_information);
        return;
    }
    scan_with_progress(
        [&kind](const plugin_scan_feedback* feedback) { return scan_files_of_kind(kind, feedback); });
    ReloadMenus();
}

bool CKorvantisApp::scan_with_progress(const std::function<bool(const plugin_scan_feedback*)>& scan) {
    // The window appears only once helpers run: a scan of known libraries is quick.
    std::unique_ptr<platform::ProgressWindow> window;
    plugin_scan_feedback feedback;
    feedback.progress = [&window](const plugin_scan_progress& progress) {
        if (!window) window = std::make_unique<platform::ProgressWindow>("Scanning plug-ins");
        window->SetProgress(progress.done, progress.total, progress.current);
        platform::process_gui_events();
    };
    feedback.cancelled = [this, &window] { return quit_asked_ || (window && window->CancelPressed()); };
    const bool completed = scan(&feedback);
    if (files_changed_during_scan_) {
        files_changed_during_scan_ = false;
        platform::post_to_gui_thread([this] { OnFilesChanged(); });
    }
    return completed;
}

void CKorvantisApp::ReloadMenus() {
    if (frame_) frame_->SetMenu(make_main_menu());
}

void CKorvantisApp::SetWindowPlacement(bool maximised, const platform::Rect& normal) {
    if (maximised == maximised_ && normal == placement_) return;
    maximised_ = maximised;
    placement_ = normal;
    placement_dirty_ = true;
    // Written once the frame has been still for a while, and at the end.
    if (frame_) frame_->PlacementChangedLater();
}

void CKorvantisApp::WritePlacement() {
    if (!placement_dirty_) return;
    placement_dirty_ = false;
    platform::WriteProfileInt(section, "Window Maximised", maximised_ ? 1 : 0);
    platform::WriteProfileInt(section, "Window Top", placement_.top);
    platform::WriteProfileInt(section, "Window Bottom", placement_.bottom);
    platform::WriteProfileInt(section, "Window Left", placement_.left);
    platform::WriteProfileInt(section, "Window Right", placement_.right);
}

void CKorvantisApp::SetSampleRate(float rate) {
    CKorvantisAppBase::SetSampleRate(rate);
    const int whole = static_cast<int>(rate);
    if (setting("SRATE", -1) != whole) platform::WriteProfileInt(section, "SRATE", whole);
}

bool CKorvantisApp::BrowseForFile(bool open, const std::string& kind, std::string& path) {
    const ModuleFactory& catalogue = ModuleFactory::Instance();
    const file_type& row = catalogue.FindFileType(kind);
    platform::FileDialogRequest request;
    request.save = !open;
    if (kind == "bmp")
        request.filter = row.description + " (*." + kind + ",*.png)|*." + kind + ";*.png|All Files (*.*)|*|";
    else if (!kind.empty())
        request.filter = row.description + " (*." + kind + ")|*." + kind + "|All Files (*.*)|*|";
    else
        request.filter = "All Files (*.*)|*|";
    std::string given = path;
    std::replace(given.begin(), given.end(), '\\', '/');
    const size_t slash = given.rfind('/');
    const std::string folder_part = slash == std::string::npos ? std::string() : given.substr(0, slash);
    const std::string name_part = slash == std::string::npos ? given : given.substr(slash + 1);
    std::string default_folder = catalogue.GetFolderForExtension(kind);
    if (kind == "bmp") default_folder = join_path(default_folder, "skins/default");
    std::string start;
    if (given.empty())
        start = row.folder;
    else if (!folder_part.empty() && folder_part.front() == '/')
        start = folder_part;
    else
        start = folder_part.empty() ? default_folder : join_path(default_folder, folder_part);
    request.default_name = join_path(start, name_part);
    const std::optional<std::string> chosen = platform::file_dialog(request);
    if (!chosen || chosen->empty()) return false;
    std::string result = *chosen;
    const std::string base = catalogue.GetFolderForExtension(kind);
    if (!base.empty() && result.size() > base.size() &&
        platform::equal_no_case(std::string_view(result).substr(0, base.size()), base)) {
        result = result.substr(base.size());
        if (kind == "bmp") result = get_file_name(result);
    }
    while (!result.empty() && result.front() == '/' && result != *chosen) result.erase(0, 1);
    path = result;
    return true;
}

// --- engine host ---

engine_graph_builder* CKorvantisApp::GetFirstDocumentContainer() {
    return builder_.get();
}

bool CKorvantisApp::OpenAudioIo() {
    int needs = 0;
    if (document_ && document_->GetMainContainer() != nullptr)
        document_->GetMainContainer()->CollectIoNeeds(needs);
    IO_base* driver = drivers_.choose(audio_out_id, latency_ms_);
    // The device named "<none>" plays in real time, as a sound card would; a document without
    // sound or MIDI needs no device, and with only file outputs it renders as fast as it can.
    IO_None& none = drivers_.none();
    none.paced = true;
    if ((needs & (IO_NEED_MIDI | IO_NEED_SOUND_IN | IO_NEED_SOUND_OUT)) == 0) {
        driver = &none;
        none.paced = (needs & IO_NEED_FILE_OUT) == 0;
    }
    return open_audio(driver, audio_out_id, (needs & IO_NEED_SOUND_IN) != 0,
                      (needs & IO_NEED_SOUND_OUT) != 0);
}

// --- views ---

bool CKorvantisApp::OnScreenshot() {
    CKorvantisView* view = GetActiveView();
    if (view == nullptr) return false;
    std::string path = "screen";
    if (!BrowseForFile(false, "png", path)) return false;
    const std::string full = CompleteFilePath(path, "png");
    if (view->SaveScreenshot(full)) return true;
    platform::MessageBox("Cannot write the picture " + full, {}, platform::mb_icon_warning);
    return false;
}

void CKorvantisApp::show_main_structure() {
    if (!document_ || document_->GetMainContainer() == nullptr) return;
    CContainer* main = document_->GetMainContainer();
    for (CKorvantisView* view : GetViews())
        if (view->GetShown() == main && view->GetViewKind() == VIEW_STRUCTURE) return;
    OpenWindow(*main, VIEW_STRUCTURE, main->GetTitle(), -1);
}

void CKorvantisApp::OpenWindow(CDocOb& object, int view_kind, const std::string& title, int icon) {
    if (!frame_) return;
    for (CKorvantisView* view : GetViews())
        if (view->GetShown() == &object && view->GetViewKind() == view_kind) {
            view->GetFrame()->Activate();
            ViewActivated(*view);
            return;
        }
    auto view =
        std::make_unique<CKorvantisView>(*this, object, view_kind, child_frame_style_for(view_kind, icon));
    CKorvantisView* made = view.get();
    views_.push_back(std::move(view));
    made->Create(title);
    if (made->GetFrame() != nullptr) {
        made->GetFrame()->Activate();
        // A frame made active as it appears reports no activation of its own.
        ViewActivated(*made);
    }
}

void CKorvantisApp::UpdateAllViews(intptr_t hint, CDocOb* object) {
    for (CKorvantisView* view : GetViews()) view->OnUpdate(hint, object);
}

std::vector<CKorvantisView*> CKorvantisApp::GetViews() const {
    std::vector<CKorvantisView*> open;
    for (const auto& view : views_)
        if (!view->IsClosed()) open.push_back(view.get());
    return open;
}

CKorvantisView* CKorvantisApp::GetActiveView() const {
    if (!frame_) return nullptr;
    platform::ChildFrame* active = frame_->frame().GetActiveChild();
    for (CKorvantisView* view : GetViews())
        if (view->GetFrame() == active && active != nullptr) return view;
    // No child is active while the frame's menus have the focus: the last one activated is meant.
    for (CKorvantisView* view : GetViews())
        if (view == last_active_view_) return view;
    return nullptr;
}

void CKorvantisApp::ViewActivated(CKorvantisView& view) {
    last_active_view_ = &view;
    if (view.GetViewKind() == VIEW_STRUCTURE || view.GetViewKind() == VIEW_PANEL) last_document_view_ = &view;
}

CKorvantisView* CKorvantisApp::GetInsertView() const {
    CKorvantisView* active = GetActiveView();
    if (active != nullptr && (active->GetViewKind() == VIEW_STRUCTURE || active->GetViewKind() == VIEW_PANEL))
        return active;
    for (CKorvantisView* view : GetViews())
        if (view == last_document_view_) return view;
    return nullptr;
}

platform::MdiFrame& CKorvantisApp::GetMdiFrame() {
    return frame_->frame();
}

void CKorvantisApp::ViewClosed(CKorvantisView& view) {
    if (last_active_view_ == &view) last_active_view_ = nullptr;
    if (last_document_view_ == &view) last_document_view_ = nullptr;
    // The view is still on the stack of the event that closed it: it is deleted later.
    for (auto it = views_.begin(); it != views_.end(); ++it)
        if (it->get() == &view) {
            closed_views_.push_back(std::move(*it));
            views_.erase(it);
            return;
        }
}

void CKorvantisApp::DeleteClosedViews() {
    closed_views_.clear();
}

void CKorvantisApp::PumpEngineMessages() {
    DeleteClosedViews();
    if (engine_running()) {
        const int old = cpu_tick_--;
        if (old < 0) {
            cpu_tick_ = 20;
            if (frame_) frame_->toolbar().cpu().SetLoad(engine_cpu_load());
        }
    }
    CKorvantisAppBase::PumpEngineMessages();
}

void CKorvantisApp::OnMessage(int32_t id, my_input_stream& stream) {
    if (id == msg_mbox) ShowEngineState();
    CKorvantisAppBase::OnMessage(id, stream);
}

void CKorvantisApp::RefreshMainWindow() {
    if (frame_) frame_->toolbar().cpu().SetLoad(frame_->toolbar().cpu().GetLoad());
}

void CKorvantisApp::OnPluginHung(const std::string& path) {
    refuse_plugin(path, plugin_hang_reason);
    std::string text = plugin_hang_message(path) +
                       "\n\nThe program has to end, since the plug-in keeps the engine. It is skipped from "
                       "the next start on until its file changes.";
    // Shown now, past any box still waiting for its turn: the program ends right after it.
    const auto ask = [](const std::string& question, unsigned style) {
        const platform::user_answer_scope answering;
        if (platform::UserServices* ui = platform::installed_user_services())
            return ui->MessageBox(question, {}, style);
        return platform::MessageBox(question, {}, style);
    };
    // Also where the program was started from: the program ends right after the box.
    std::string line = plugin_hang_message(path);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "korvantis: %s\n", line.c_str());
    if (document_ && document_->IsModified()) {
        text += "\n\nSave changes to " + file_title(document_path_) + " first?";
        if (ask(text, platform::mb_yes_no | platform::mb_icon_warning) == platform::MessageBoxResult::yes)
            OnFileSave();
    } else {
        ask(text, platform::mb_ok | platform::mb_icon_warning);
    }
    // Ending normally would delete the document's modules under the engine thread.
    std::fflush(nullptr);
    std::_Exit(3);
}

bool CKorvantisApp::InitEngineThread() noexcept {
    platform::set_current_thread_name("kv-engine");
    return true;
}

} // namespace kv
