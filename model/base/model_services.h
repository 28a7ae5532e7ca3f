#pragma once
// What the document model calls of the layers above it, in the model's record of the services the
// program installs at start-up (common/app_services.h tells the rules every record keeps). Each
// higher subsystem implements the model's interface and puts it here; a member left null answers
// as its interface's headless default.
//
// GUI thread only: the program fills it before it reads any document and clears what it filled
// when it ends.

#include "common/app_services.h"

#include <memory>
#include <string>

namespace kv {

class CContainer;
class CUG;
class GeneArrayFactory;
class Module_Info;
class Module_Info_Plugin;
class PanelWidgetFactory;
class ParamAppServices;
class control_mapper_menus;
class document_host;
class document_link;
class engine_link;
class idle_list;
class owner_drawn_host_factory;
class owner_drawn_visual_services;
class panel_item_widget;
class pane_factory;
class patch_copy_dialog;
class patch_engine_link;
class patch_manager_base;
class patch_selector_factory;
class skin_name_list;
class visual_factory;
class visual_object;

// Opens the modal "Connect" dialog on a module.
using connect_dialog_opener = void (*)(CUG& module);
// Makes a container's patch manager.
using patch_manager_maker = std::unique_ptr<patch_manager_base> (*)(CContainer& container);
// Gives a new hosted plug-in module the plug-in file it was inserted with and loads it.
using hosted_plugin_file_setter = void (*)(CUG& module, const std::string& path);
// The panel-item widget that takes over the visual object a catalogue record made (null when it
// is none the panels know).
using record_visual_adopter = std::unique_ptr<panel_item_widget> (*)(visual_object* visual);
// Makes a new document-side module from its record.
using EditorFactory = std::unique_ptr<CUG> (*)(Module_Info* record);
// Makes the engine wrapper of a plug-in record's module type from its loaded library; with_flags
// gives it the record's engine flags.
using plugin_engine_maker = std::unique_ptr<engine_module> (*)(Module_Info_Plugin& record, bool with_flags);

struct model_services {
    // What the parameter layer asks of the panels, the application and the genetic programmer
    // (model/parameters/param_services.h); null: no widget is made, the engine counts as stopped, the
    // controller dialog never opens, no gene array is made.
    PanelWidgetFactory* panel_widgets = nullptr;
    ParamAppServices* param_app = nullptr;
    GeneArrayFactory* gene_arrays = nullptr;
    // The host visuals of modules that draw their own picture, and what they ask of the views
    // (model/document/objects/owner_drawn_services.h); null: no host is made and the requests do nothing.
    owner_drawn_host_factory* owner_drawn_hosts = nullptr;
    owner_drawn_visual_services* owner_drawn_visuals = nullptr;
    // What document objects ask of the program's documents, windows and idle pass, the panes of
    // the property and automation views and the pictures of objects in views (model/document/document.h,
    // model/document/objects/doc_services.h, model/document/objects/doc_ob.h); null: documents stay in memory
    // and nothing is shown.
    document_host* documents = nullptr;
    document_link* document_links = nullptr;
    idle_list* idle = nullptr;
    pane_factory* panes = nullptr;
    visual_factory* object_visuals = nullptr;
    // The dialogs and menus document objects open, and the program's skin names: "Connect"
    // (model/document/objects/ug.h), "Patch Copy" (model/document/storage/ug_with_patches.h), the menu
    // mappers' pop-up menus (panels/control_mapper.h) and the skin list
    // (model/document/parameter_adapters.h); null: the command does nothing, and the skins are "default" and
    // those read from documents.
    connect_dialog_opener connect_dialog = nullptr;
    patch_copy_dialog* patch_copy = nullptr;
    control_mapper_menus* mapper_menus = nullptr;
    skin_name_list* skin_names = nullptr;
    // The widget made of a record's visual object (model/document/objects/ug_panel_rect.h) and the patch
    // selector bar over the panel of a module with patches (model/document/storage/ug_with_patches.h); null:
    // record visuals are not shown, no bar.
    record_visual_adopter record_visuals = nullptr;
    patch_selector_factory* patch_selectors = nullptr;
    // How documents reach the engines: the twins of modules (model/document/objects/ug.h) and the queues and
    // patch managers of patches (model/patches/patch_manager.h). The engine's bridge puts them here for every
    // engine of the process, which it tells apart by receiver handle and by the graph a thread
    // builds; null: no engine exists and nothing is sent.
    engine_link* engine_twins = nullptr;
    patch_engine_link* patch_engines = nullptr;
    // What registrations put here for the module types they register: a container's patch manager
    // (model/document/container.h) and the file of a new hosted plug-in module (model/document/container.h).
    // Null: no patch manager, an empty plug-in module.
    patch_manager_maker patch_managers = nullptr;
    hosted_plugin_file_setter hosted_plugin_files = nullptr;
    // The catalogue's factories for records that name none (model/catalogue/module_info.h), from the
    // registrations of the classes: a plain document module, one with a panel rectangle
    // (descriptor-2 records), a module plug-in's document module without and with a GUI object, its
    // bare engine wrapper and the wrapper made from a loaded library. Null: nothing is made.
    EditorFactory plain_editors = nullptr;
    EditorFactory panel_editors = nullptr;
    EditorFactory plugin_editors = nullptr;
    EditorFactory plugin_gui_editors = nullptr;
    EngineFactory plugin_engines = nullptr;
    plugin_engine_maker plugin_engine_objects = nullptr;
};

// The process's model record.
model_services& program_model_services() noexcept;

} // namespace kv
