/*
 * Describes one module type: its texts, flags and plugs, and the factories for its editor module,
 * engine object and visual. Plugs come either from a descriptor's table or from a short-lived
 * engine object; MI_ENGINE_PLUG_LIST marks the second kind, whose list is rebuilt when the
 * factories change. A record without an editor factory uses the default of its kind, held in the
 * variables below. Plug-in records go on to replace part of what they were given with the
 * properties their library reports.
 */
#include "model/module_info.h"

#include "common/app_services.h"
#include "model/module_plugin_abi.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

namespace kv {

namespace {
// Defaults for the three kinds of record, null until set. The editor ones are looked up at each
// request, so they also serve records that were made earlier.
EditorFactory g_default_editor = nullptr;
EditorFactory g_default_editor2 = nullptr;
EditorFactory g_plugin_editor = nullptr;
EngineFactory g_plugin_engine = nullptr;

// Id 0 means that there is no string resource. "Audio Out" has 0 for both texts, so it shows its
// own id as name and "Input/Output" as group.
std::string string_or_fallback(int32_t string_id, const std::string& fallback) {
    if (string_id == 0) return fallback;
    return platform::load_string(static_cast<uint32_t>(string_id));
}

// A plug-in's 8-bit text (Windows-1252) as UTF-8; null reads as empty.
std::string plugin_text(const char* text) {
    return text != nullptr ? platform::cp1252_to_utf8(text) : std::string();
}
} // namespace

Module_Info::Module_Info(std::string id, std::string category, int32_t name_string_id,
                         int32_t group_string_id, EditorFactory editor_factory, EngineFactory engine_factory,
                         int32_t flags, std::string description, int32_t legacy_number)
    : id_(std::move(id)), description_(std::move(description)), category_(std::move(category)),
      editor_factory_(editor_factory), engine_factory_(engine_factory), name_string_id_(name_string_id),
      group_string_id_(group_string_id), flags_(flags | MI_ENGINE_PLUG_LIST), legacy_number_(legacy_number) {
    // Without an engine factory this lists nothing. The flag set above lets a later SetFactories
    // fill the list.
    ListPlugsOfEngineObject();
}

Module_Info::Module_Info(std::string id) : id_(std::move(id)) {}

Module_Info::Module_Info(const module_descriptor& descriptor)
    : id_(descriptor.id ? descriptor.id : ""), editor_factory_(descriptor.editor_factory),
      engine_factory_(descriptor.engine_factory), name_string_id_(descriptor.name_string_id),
      group_string_id_(descriptor.group_string_id), flags_(descriptor.flags) {
    plugs_.reserve(descriptor.plugs.size());
    // These plugs come from the table, so unless the descriptor's own flags include
    // MI_ENGINE_PLUG_LIST, SetFactories leaves them as they are.
    for (const plug_table_entry& entry : descriptor.plugs) plugs_.emplace_back(entry);
}

Module_Info::~Module_Info() = default;

std::unique_ptr<engine_module> Module_Info::CreateDspObject() {
    if (engine_factory_ == nullptr) return nullptr;
    // The factory returns a bare pointer, and the caller becomes its owner here.
    return std::unique_ptr<engine_module>(engine_factory_());
}

std::string Module_Info::GetName() const {
    return string_or_fallback(name_string_id_, id_);
}

std::string Module_Info::GetGroupName() const {
    return string_or_fallback(group_string_id_, category_);
}

EditorFactory Module_Info::GetEditorFactory() const {
    return editor_factory_ != nullptr ? editor_factory_ : DefaultEditorFactory();
}

EditorFactory Module_Info::DefaultEditorFactory() const {
    return g_default_editor;
}

void Module_Info::SetFactories(EditorFactory editor_factory, EngineFactory engine_factory) {
    editor_factory_ = editor_factory;
    engine_factory_ = engine_factory;
    if (flags_ & MI_ENGINE_PLUG_LIST) {
        // list_plugs appends, so without clearing first every plug of the old list would remain in
        // front of the new ones.
        plugs_.clear();
        ListPlugsOfEngineObject();
    }
}

void Module_Info::SetDefaultEditorFactory(EditorFactory factory) {
    g_default_editor = factory;
}

void Module_Info::ListPlugsOfEngineObject() {
    // The object lives only for this call: its descriptors' addresses die with it.
    if (std::unique_ptr<engine_module> temporary = Module_Info::CreateDspObject())
        temporary->list_plugs(plugs_);
}

// --- Module_Info2 -------------------------------------------------------------------------------

Module_Info2::Module_Info2(std::string id) : Module_Info(std::move(id)) {}

visual_object* Module_Info2::CreateVisual() {
    // Stays null until a merged descriptor brings a visual factory.
    if (visual_factory_ == nullptr) return nullptr;
    visual_object* visual = visual_factory_(this);
    if (visual != nullptr) visual->SetFlags(0x100, true);
    return visual;
}

// Called once for each descriptor with this id. Flags and GUI plugs accumulate, with plugs in
// order of registration, while the visual factory is the one from the latest descriptor.
void Module_Info2::MergeDescriptor(const module_descriptor2& descriptor) {
    // A negative name id leaves both the name and the group from an earlier descriptor in place.
    // Zero does replace them, and the texts then fall back to id and category.
    if (descriptor.name_string_id >= 0) {
        name_string_id_ = descriptor.name_string_id;
        group_string_id_ = descriptor.group_string_id;
    }
    flags_ |= descriptor.flags;
    visual_factory_ = descriptor.visual_factory;
    for (const plug_table_entry& entry : descriptor.plugs) gui_plugs_.emplace_back(entry);
}

void Module_Info2::SetDefaultEditorFactory(EditorFactory factory) {
    g_default_editor2 = factory;
}

EditorFactory Module_Info2::DefaultEditorFactory() const {
    return g_default_editor2;
}

// --- Module_Info_Plugin ---------------------------------------------------------------------------

Module_Info_Plugin::Module_Info_Plugin(std::string path, std::string name, std::string category,
                                       int32_t flags, std::string description, int32_t legacy_number,
                                       int32_t module_index)
    : Module_Info(std::move(name), std::move(category), 0, 0, nullptr, g_plugin_engine, flags,
                  std::move(description), legacy_number),
      module_index_(module_index), path_(std::move(path)) {
    // Has to come last: it needs path_ and module_index_, and it overwrites members that the base
    // constructor has filled from the arguments.
    ReadProperties();
}

// The engine factory is copied into each record at construction, so it must be set before plug-in
// records are made. The editor factory is read on demand and may follow later.
void Module_Info_Plugin::SetDefaultFactories(EditorFactory editor_factory, EngineFactory engine_factory) {
    g_plugin_editor = editor_factory;
    g_plugin_engine = engine_factory;
}

EditorFactory Module_Info_Plugin::DefaultEditorFactory() const {
    return g_plugin_editor;
}

void Module_Info_Plugin::ReadProperties() {
    platform::DynamicLibrary library;
    // If the library cannot be opened or lacks the export, the record keeps what the constructor
    // was given.
    if (!library.open(path_)) return;
    const auto get_properties =
        library.function<kv_get_module_properties_fn>(KV_EXPORT_GET_MODULE_PROPERTIES);
    if (get_properties == nullptr) return;
    // Starts zeroed, so any field the library does not fill reads as null or 0 in the tests below.
    ModuleProperties properties{};
    get_properties(module_index_, &properties);
    // The reported name replaces the one passed to the constructor as the record's id; the
    // library's own id is kept apart in module_id_.
    if (properties.name != nullptr) id_ = plugin_text(properties.name);
    sdk_version_ = properties.sdk_version;
    // Without an id only the name and the SDK version are taken over; description and flags stay
    // as given.
    if (properties.id == nullptr) return;
    module_id_ = plugin_text(properties.id);
    description_ = plugin_text(properties.description);
    engine_flags_ |= properties.engine_flags;
    // Non-zero flags replace the given ones instead of adding to them. MI_ENGINE_PLUG_LIST is
    // carried over, since SetFactories needs it to know that the plugs came from an engine object.
    if (properties.module_flags != 0) flags_ = properties.module_flags | (flags_ & MI_ENGINE_PLUG_LIST);
    // The texts were copied: the library may go now.
}

} // namespace kv
