#pragma once
// What the document model and the engine call of subsystems built above them. Each higher
// subsystem implements its interface and the program puts it in the services record at start-up;
// until then (and in headless programs such as the tests or an exported plug-in) defaults answer
// from the per-user profile and the standard folders, so neither ever needs a display or an
// application object.
//
// Message boxes and string-table texts go through platform/framework/user_services.h directly.
//
// GUI thread only, but for the record's members that say otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CContainer;
class CControlPlugs;
class CPanelBox2;
class CPattSeq;
class CPortal;
class CUG_with_patches;
class CVisualOb;
class CUG;
class GeneArrayFactory;
class Module_Info;
class Module_Info_Plugin;
class PanelWidgetFactory;
class ParamAppServices;
class app_services;
class control_mapper_menus;
class control_visual_builder;
class document_host;
class document_link;
class engine_link;
class engine_module;
class file_browser;
class idle_list;
class indicator_visual_services;
class owner_drawn_host_factory;
class owner_drawn_visual_services;
class panel_item_widget;
class pane_factory;
class patch_copy_dialog;
class patch_engine_link;
class patch_manager_base;
class patch_selector_factory;
class sequencer_panel_maker;
class skin_name_list;
class tab_box_visual_maker;
class ug_base;
class ug_container;
class visual_factory;
class visual_object;
class vst_panel_factory;

// Open the modal "Connect" dialog on a module, the pattern copy dialog of a sequencer and the "Add
// Plug" dialog of a control-plugs module.
using connect_dialog_opener = void (*)(CUG& module);
using pattern_copy_hook = void (*)(CPattSeq& sequencer);
using add_plug_dialog_fn = void (*)(CControlPlugs& module);

// Make a container's patch manager; its engine twin on the container's program domain, with the
// patch parameters' initial values; the engine module of a catalogue id (null for an id without
// one); and one of the hidden modules an engine container sets and watches its patch parameters
// with.
using patch_manager_maker = std::unique_ptr<patch_manager_base> (*)(CContainer& container);
using patch_manager_twin_maker = void (*)(CContainer& container, ug_container& domain);
using engine_module_maker = std::unique_ptr<engine_module> (*)(const std::string& id);
using hidden_module_maker = std::unique_ptr<ug_base> (*)();
// Gives a new hosted plug-in module the plug-in file it was inserted with and loads it.
using hosted_plugin_file_setter = void (*)(CUG& module, const std::string& path);

// The panel pictures of a group box and of a sub panel (the caller owns them), and the panel-item
// widget that takes over the visual object a catalogue record made (null when it is none the
// panels know).
using panel_box_visual_maker = CVisualOb* (*)(CPanelBox2& box);
using portal_visual_maker = CVisualOb* (*)(CPortal& portal);
using record_visual_adopter = std::unique_ptr<panel_item_widget> (*)(visual_object* visual);

// Makes a new document-side module from its record; the caller owns the result.
using EditorFactory = CUG* (*)(Module_Info* record);
// Makes a new engine module; the caller owns the result.
using EngineFactory = engine_module* (*)();
// Makes the engine wrapper of a plug-in record's module type from its loaded library; with_flags
// gives it the record's engine flags.
using plugin_engine_maker = std::unique_ptr<engine_module> (*)(Module_Info_Plugin& record, bool with_flags);

// The services the program installs at start-up, in one record: the interfaces that lower layers
// declare and higher ones implement. The program (shell) fills it on the GUI thread before it reads
// any document and clears what it filled when it ends; a headless program (the render tool, the
// tests) fills only what it fakes. A member left null answers as its interface's headless default.
// The installed objects are not owned and must outlive their place in the record.
//
// Only what every document and engine of the process shares belongs here: one application, one
// set of panels on the one GUI thread. What belongs to one engine or one document (its rate and
// block size, its debug values, its graph and the engine it is built for) is kept by that engine
// or document, so that two of them in one process never share it.
struct services {
    // The application core's settings and folders (below); null: the profile-backed default.
    app_services* application = nullptr;
    // What the parameter layer asks of the panels, the application and the genetic programmer
    // (model/param_services.h); null: no widget is made, the engine counts as stopped, the
    // controller dialog never opens, no gene array is made.
    PanelWidgetFactory* panel_widgets = nullptr;
    ParamAppServices* param_app = nullptr;
    GeneArrayFactory* gene_arrays = nullptr;
    // The host visuals of modules that draw their own picture, and what they ask of the views
    // (model/owner_drawn_services.h); null: no host is made and the requests do nothing.
    owner_drawn_host_factory* owner_drawn_hosts = nullptr;
    owner_drawn_visual_services* owner_drawn_visuals = nullptr;
    // What document objects ask of the program's documents, windows and idle pass, the panes of
    // the property and automation views and the pictures of objects in views (model/document.h,
    // model/doc_services.h, model/doc_ob.h); null: documents stay in memory and nothing is shown.
    document_host* documents = nullptr;
    document_link* document_links = nullptr;
    idle_list* idle = nullptr;
    pane_factory* panes = nullptr;
    visual_factory* object_visuals = nullptr;
    // The dialogs and menus document objects open, and the program's skin names: "Connect"
    // (model/ug.h), "Patch Copy" (model/ug_with_patches.h), the pattern copy dialog
    // (editors/pattern_sequencer.h), "Add Plug" (editors/small_modules.h), the menu mappers'
    // pop-up menus (model/control_mapper.h), the file dialog of file-name widgets
    // (panels/param_controls.h) and the skin list (model/parameter_adapters.h); null: the command
    // does nothing, and the skins are "default" and those read from documents.
    connect_dialog_opener connect_dialog = nullptr;
    patch_copy_dialog* patch_copy = nullptr;
    pattern_copy_hook pattern_copy = nullptr;
    add_plug_dialog_fn add_plug = nullptr;
    control_mapper_menus* mapper_menus = nullptr;
    file_browser* file_dialog = nullptr;
    skin_name_list* skin_names = nullptr;
    // What the panels make for modules of the editors and the plug-in hosting on a front panel: a
    // panel control's box and widgets (editors/control.h), an indicator's widget
    // (editors/indicators.h), a sequencer's panel (editors/pattern_sequencer.h) and a hosted
    // plug-in's panel (hosting/vst_plugin_module.h); null: they show nothing of their own there.
    control_visual_builder* control_visuals = nullptr;
    indicator_visual_services* indicator_visuals = nullptr;
    sequencer_panel_maker* sequencer_panels = nullptr;
    vst_panel_factory* vst_panels = nullptr;
    // The panel items' pictures: a group box's (editors/panel_box.h), a sub panel's
    // (editors/portal.h), the widget made of a record's visual object (model/ug_panel_rect.h), the
    // patch selector bar over the panel of a module with patches (model/ug_with_patches.h) and a
    // tab box's picture (editors/tab_box.h); null: the boxes and the sub panel show nothing,
    // record visuals are not shown, no bar.
    panel_box_visual_maker panel_box_visuals = nullptr;
    portal_visual_maker portal_visuals = nullptr;
    record_visual_adopter record_visuals = nullptr;
    patch_selector_factory* patch_selectors = nullptr;
    tab_box_visual_maker* tab_box_visuals = nullptr;
    // How documents reach the engines: the twins of modules (model/ug.h), the queues and patch
    // managers of patches (model/patch_manager.h) and the twins of containers' patch managers. The
    // engine's bridge puts them here for every engine of the process, which it tells apart by
    // receiver handle and container; null: no engine exists and nothing is sent.
    engine_link* engine_twins = nullptr;
    patch_engine_link* patch_engines = nullptr;
    patch_manager_twin_maker patch_manager_twins = nullptr;
    // What registrations put here for the module types they register: a container's patch manager
    // (model/container.h), the engine module of a catalogue id (common/engine_module.h; the
    // catalogue's own, from its first use), the hidden modules that set and watch an engine
    // container's patch parameters (engine/ug_container.h) and the file of a new hosted plug-in
    // module (model/container.h). Null: no patch manager, no engine module, plain hidden modules
    // with the setter's or watcher's flags, an empty plug-in module.
    patch_manager_maker patch_managers = nullptr;
    engine_module_maker engine_modules = nullptr;
    hidden_module_maker patch_param_setters = nullptr;
    hidden_module_maker patch_param_watchers = nullptr;
    hosted_plugin_file_setter hosted_plugin_files = nullptr;
    // The catalogue's factories for records that name none (model/module_info.h), from the
    // registrations of the classes: a plain document module, one with a panel rectangle
    // (descriptor-2 records), a module plug-in's document module without and with a GUI object, its
    // bare engine wrapper and the wrapper made from a loaded library. Null: nothing is made.
    EditorFactory plain_editors = nullptr;
    EditorFactory panel_editors = nullptr;
    EditorFactory plugin_editors = nullptr;
    EditorFactory plugin_gui_editors = nullptr;
    EngineFactory plugin_engines = nullptr;
    plugin_engine_maker plugin_engine_objects = nullptr;

    // The program's switches that the user changes while it runs, for all its documents and
    // engines. Anti-aliased wires and arrow heads (panels/multi_line.h), set at start-up from the
    // settings. "Suppress Wave Player File Errors" (engine/ug_wave_modules.h), off at program
    // start; read by the wave players on the engine thread, so any thread may read or write it.
    bool high_quality_graphics = true;
    std::atomic<bool> wave_file_errors_suppressed{false};
    // "Auto-reload SDK modules" (model/document.h), off at program start: opening a document sets
    // it from the document, the preferences from the user; the module plug-in and VST loaders read
    // it while documents are read, which may happen on several threads at once.
    std::atomic<bool> auto_reload_sdk_modules{false};
};

// The process's record.
services& program_services() noexcept;

// The object a member of the record names, or (null) one that stands in for the whole run and
// answers as the interface's headless default.
template <class Service>
Service& installed_or_default(Service* installed) {
    static Service none;
    return installed != nullptr ? *installed : none;
}

// The application core (subsystem 8): its settings and folders.
class app_services {
  public:
    virtual ~app_services() = default;

    // Text of a per-user setting of section "KORVANTIS"; empty when it is not set.
    virtual std::string GetProfileSetting(const std::string& key);
    // The folder for the program's writable data, ending in '/': $KORVANTIS_HOME, else
    // $XDG_DATA_HOME/Korvantis, else ~/.local/share/Korvantis.
    virtual std::string get_program_folder();
};

// The application core of the services record, or the profile-backed default.
app_services& application();

// The first-start folders of start-up, the part that needs no window. Makes the program folder
// (application().get_program_folder()) and its audio/, midi/, VstPlugins/, modules/, prefabs/ and
// skins/ wherever they are missing. On the first start ("VstPath" unset) it writes "AudioPath",
// "MidiPath" and "VstPath" as those folders and copies the skins/ and prefabs/ below
// defaults_folder (the read-only defaults installed with the program; none when it does not
// exist) into the program folder, never over a file the user has; "ModulePath" is written whenever it is
// unset. Returns the folders that could not be made, for start-up to report.
std::vector<std::string> create_first_start_folders(const std::string& defaults_folder);

// What the catalogue needs of a view-side visual object that a record's visual factory makes. The
// panels' visual-object base implements it.
class visual_object {
  public:
    // Sets (on) or clears bits of the visual's flag word; 0x100 marks a child owned by its parent.
    virtual void SetFlags(int32_t bits, bool on) = 0;

  protected:
    ~visual_object() = default;
};

} // namespace kv
