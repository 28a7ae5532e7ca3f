/*
 * Builds and serves the catalogue's records of module types: plain ones, ones with a visual
 * factory, and ones described by a plug-in library. A plain record gets its plug list either from
 * a descriptor table or by making a short-lived engine object and asking it. A plug-in record
 * opens its library, questions a temporary object through the C interface, copies the answers into
 * its own fields and lets the library go until an engine object is wanted. Editor factories that a
 * record lacks are looked up in the shared model services at the time of the call, so they depend
 * on what is registered by then.
 */
#include "model/catalogue/module_info.h"

#include "common/app_services.h"
#include "model/catalogue/module_plugin_abi.h"
#include "platform/dynlib/dynlib.h"
#include "platform/dynlib/plugin_scope.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

namespace kv {

namespace {
// Only 0 means that no string was given; any other id goes to the string table and the fallback is
// not consulted, even if the table's text turns out empty.
std::string string_or_fallback(int32_t string_id, const std::string& fallback) {
    if (string_id == 0) return fallback;
    return platform::load_string(static_cast<uint32_t>(string_id));
}

// The library at path, or its private copy; null with the loader's reason in error.
std::shared_ptr<platform::DynamicLibrary> open_plugin_library(const std::string& path, bool private_copy,
                                                              std::string& error) {
    // On success error is left untouched, so a caller that keeps the text between calls has to
    // clear it first, as ReadProperties does with load_error_.
    auto library = std::make_shared<platform::DynamicLibrary>();
    if (private_copy ? library->open_private_copy(path) : library->open(path)) return library;
    error = platform::format("Can't load KV Plugin(%s). (%s).", library->error().c_str(), path.c_str());
    return nullptr;
}

// A plug-in's 8-bit text (Windows-1252) as UTF-8; null reads as empty.
std::string plugin_text(const char* text) {
    // The result owns its bytes, so it stays valid after the plug-in object that lent the pointer
    // is destroyed.
    return text != nullptr ? platform::cp1252_to_utf8(text) : std::string();
}
} // namespace

Module_Info::Module_Info(std::string id, std::string category, int32_t name_string_id,
                         int32_t group_string_id, EditorFactory editor_factory, EngineFactory engine_factory,
                         int32_t flags, std::string description, int32_t legacy_number)
    : id_(std::move(id)), description_(std::move(description)), category_(std::move(category)),
      editor_factory_(editor_factory), engine_factory_(engine_factory), name_string_id_(name_string_id),
      group_string_id_(group_string_id), flags_(flags | MI_ENGINE_PLUG_LIST), legacy_number_(legacy_number) {
    // Runs last because it calls the engine factory stored by the initialisers above. Without a
    // factory no object is made and the plug list stays empty.
    ListPlugsOfEngineObject();
}

Module_Info::Module_Info(std::string id) : id_(std::move(id)) {}

// A null id becomes an empty one. Category, description and legacy number keep their defaults, so
// a record with group string id 0 reports an empty group name. Because MI_ENGINE_PLUG_LIST is not
// added here, a later SetFactories leaves the table's plugs in place unless the descriptor itself
// carried that flag.
Module_Info::Module_Info(const module_descriptor& descriptor)
    : id_(descriptor.id ? descriptor.id : ""), editor_factory_(descriptor.editor_factory),
      engine_factory_(descriptor.engine_factory), name_string_id_(descriptor.name_string_id),
      group_string_id_(descriptor.group_string_id), flags_(descriptor.flags) {
    plugs_.reserve(descriptor.plugs.size());
    for (const plug_table_entry& entry : descriptor.plugs) plugs_.emplace_back(entry);
}

Module_Info::~Module_Info() = default;

// The new object is stamped with id_, which ties it back to this catalogue record.
std::unique_ptr<engine_module> Module_Info::CreateDspObject() {
    if (engine_factory_ == nullptr) return nullptr;
    std::unique_ptr<engine_module> made = engine_factory_();
    made->set_catalogue_id(id_);
    return made;
}

std::string Module_Info::GetName() const {
    return string_or_fallback(name_string_id_, id_);
}

std::string Module_Info::GetGroupName() const {
    return string_or_fallback(group_string_id_, category_);
}

// The default is fetched on each call and not stored, so a record made before the default factory
// was registered still picks it up afterwards.
EditorFactory Module_Info::GetEditorFactory() const {
    return editor_factory_ != nullptr ? editor_factory_ : DefaultEditorFactory();
}

EditorFactory Module_Info::DefaultEditorFactory() const {
    return program_model_services().plain_editors;
}

// Both factories are stored before the list is rebuilt, since the rebuild calls the new engine
// factory. The old plugs are cleared first because listing adds to plugs_; with a null engine
// factory the list ends up empty.
void Module_Info::SetFactories(EditorFactory editor_factory, EngineFactory engine_factory) {
    editor_factory_ = editor_factory;
    engine_factory_ = engine_factory;
    if (flags_ & MI_ENGINE_PLUG_LIST) {
        plugs_.clear();
        ListPlugsOfEngineObject();
    }
}

// The call is qualified to bypass the virtual override: for a plug-in record this goes through
// engine_factory_ and does not load the library or show a message.
void Module_Info::ListPlugsOfEngineObject() {
    // The object lives only for this call: its descriptors' addresses die with it.
    if (std::unique_ptr<engine_module> temporary = Module_Info::CreateDspObject())
        temporary->list_plugs(plugs_);
}

// --- Module_Info2 -------------------------------------------------------------------------------

Module_Info2::Module_Info2(const module_descriptor2& descriptor)
    : Module_Info(descriptor.id ? descriptor.id : "") {
    // The delegated base constructor knows only the id, so the remaining base fields are assigned
    // here. The table fills gui_plugs_, while the inherited plugs_ stays empty.
    name_string_id_ = descriptor.name_string_id;
    group_string_id_ = descriptor.group_string_id;
    flags_ = descriptor.flags;
    visual_factory_ = descriptor.visual_factory;
    gui_plugs_.reserve(descriptor.plugs.size());
    for (const plug_table_entry& entry : descriptor.plugs) gui_plugs_.emplace_back(entry);
}

// A factory may itself answer null, so the flag is set only on a visual that was really made.
visual_object* Module_Info2::CreateVisual() {
    if (visual_factory_ == nullptr) return nullptr;
    visual_object* visual = visual_factory_(this);
    if (visual != nullptr) visual->SetFlags(0x100, true);
    return visual;
}

EditorFactory Module_Info2::DefaultEditorFactory() const {
    return program_model_services().panel_editors;
}

// --- Module_Info_Plugin ---------------------------------------------------------------------------

Module_Info_Plugin::Module_Info_Plugin(std::string path, std::string name, std::string category,
                                       int32_t flags, std::string description, int32_t legacy_number,
                                       int32_t module_index)
    : Module_Info(std::move(name), std::move(category), 0, 0, nullptr,
                  program_model_services().plugin_engines, flags, std::move(description), legacy_number),
      module_index_(module_index), path_(std::move(path)) {
    // The initialisers have already set the path and module index that this call depends on. The
    // name passed in serves as id_ until the library supplies its own.
    ReadProperties();
    // The temporary object made by ReadProperties is gone by now, so releasing the library cannot
    // unmap code that it still needs.
    FreeDll();
}

Module_Info_Plugin::~Module_Info_Plugin() = default;

EditorFactory Module_Info_Plugin::DefaultEditorFactory() const {
    const model_services& record = program_model_services();
    // makes_modules_ is what the last successful load found out about the library. The plain
    // plug-in editor serves old-generation libraries, and also new ones while no GUI editor
    // factory is registered.
    return makes_modules_ && record.plugin_gui_editors != nullptr ? record.plugin_gui_editors
                                                                  : record.plugin_editors;
}

// Safe to repeat: a library already held is kept, even if the reload option has changed since.
// Unlike ReadProperties, which records its failure in load_error_, this one shows it to the user.
bool Module_Info_Plugin::LoadDll() {
    if (library_) return true;
    std::string error;
    library_ =
        open_plugin_library(path_, reloaded_ || program_services().auto_reload_sdk_modules.load(), error);
    if (!library_) platform::MessageBox(error);
    return library_ != nullptr;
}

// The address is good only while someone holds the library; after FreeDll it may point at unmapped
// code.
void* Module_Info_Plugin::FindExport(const char* name) const {
    return library_ ? library_->symbol(name) : nullptr;
}

void Module_Info_Plugin::FreeDll() {
    library_.reset();
}

// The order matters. ReadProperties opens a library only when none is held, so the old one must be
// dropped first, and reloaded_ must be set before it chooses between the file and a private copy.
// Unlike construction, a successful reload leaves the library loaded.
void Module_Info_Plugin::Reload() {
    FreeDll();
    reloaded_ = true;
    ReadProperties();
}

std::unique_ptr<engine_module> Module_Info_Plugin::CreateDspObject() {
    const plugin_engine_maker make = program_model_services().plugin_engine_objects;
    // The maker is tested first, so that no library is loaded and no message shown when nothing
    // could build the object anyway.
    if (make == nullptr || !LoadDll()) return nullptr;
    return make(*this, true);
}

// Never loads the library itself: without an earlier LoadDll, or a reload that succeeded, the
// result is null.
std::unique_ptr<engine_module> Module_Info_Plugin::CreateEngineObject() {
    const plugin_engine_maker make = program_model_services().plugin_engine_objects;
    if (make == nullptr || !library_) return nullptr;
    return make(*this, false);
}

// The limit counts characters without the terminator, so up to limit + 1 bytes are read. With a
// limit of 255, a text of 255 characters ends at index 255 and passes; one of 256 characters
// fails.
bool is_plugin_text(const char* text, size_t limit) {
    if (text == nullptr) return true;
    for (size_t i = 0; i <= limit; ++i) {
        // Without the cast, accented letters would be negative where char is signed: 0xE9 would
        // read as -23, fall below 0x20 and be refused as a control character.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return true;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
    }
    return false;
}

namespace {

// What a temporary engine object may ask of the host while its properties are read: nothing but
// the host's version; it is never opened, so it has no plugs and no time.
intptr_t properties_host_callback(void* /*object*/, int32_t opcode, intptr_t /*index*/, intptr_t /*value*/,
                                  void* /*data*/, float /*opt*/) {
    return opcode == KV_HOST_GET_VERSION ? KV_MODULE_SDK_VERSION : 0;
}

// An engine object made only to be asked about itself; destroyed with the destroy opcode when it
// goes out of scope.
class temporary_engine_object {
  public:
    // Makes the object of module type index; error() says why none was made.
    temporary_engine_object(const platform::DynamicLibrary& library, int32_t index, const std::string& path) {
        // The new export wins when a library has both. The two generations keep the dispatcher in
        // different places, word 5 here and word 1 for "main", so the object must be read through
        // the matching struct.
        if (const auto make = library.function<kv_make_module_fn>(KV_EXPORT_MAKE_MODULE)) {
            auto* made = static_cast<ModulePluginObject*>(
                make(index, KV_MAKE_ENGINE_OBJECT, properties_host_callback, nullptr));
            // The signature is checked before the dispatcher is taken, since in an object of
            // another kind that word may hold something else.
            if (made != nullptr && made->signature == KV_SIGNATURE_ENGINE_OBJECT) {
                object_ = made;
                dispatcher_ = made->dispatcher;
            }
        } else if (const auto main = library.function<kv_main_fn>(KV_EXPORT_MAIN)) {
            // The old entry point takes no module index, so index plays no part on this path.
            auto* made = static_cast<ModulePluginObjectOld*>(main(properties_host_callback));
            if (made != nullptr && made->signature == KV_SIGNATURE_ENGINE_OBJECT) {
                object_ = made;
                dispatcher_ = made->dispatcher;
            }
        } else {
            error_ = platform::format("Can't load KV Plugin. (doesn't export 'main()' function). (%s).",
                                      path.c_str());
            // Leaves at once, so that the more general message below does not replace this one.
            return;
        }
        // An object of another kind is not ours to call, not even to destroy it.
        if (object_ == nullptr)
            error_ = platform::format(
                "Can't load KV Plugin(%s). (it made no module object of the right kind).", path.c_str());
    }
    // Harmless when no object was accepted, because dispatch then does nothing.
    ~temporary_engine_object() { dispatch(KV_OP_DESTROY, 0, nullptr); }
    temporary_engine_object(const temporary_engine_object&) = delete;
    temporary_engine_object& operator=(const temporary_engine_object&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    const std::string& error() const { return error_; }
    // Answers 0 when there is nothing to call, which the pin loop in ReadProperties takes as the
    // end of the pins.
    intptr_t dispatch(int32_t opcode, intptr_t index, void* data) const {
        if (object_ == nullptr || dispatcher_ == nullptr) return 0;
        return dispatcher_(object_, opcode, index, 0, data, 0.0f);
    }

  private:
    void* object_ = nullptr;
    kv_dispatcher_fn dispatcher_ = nullptr;
    std::string error_;
};

// Must pass before any of the three texts is converted, as the conversion looks for the terminator
// without a limit. Absent texts pass.
bool is_plugin_record(const ModuleProperties& properties) {
    return is_plugin_text(properties.name, k_plugin_name_limit) &&
           is_plugin_text(properties.id, k_plugin_name_limit) &&
           is_plugin_text(properties.description, k_plugin_description_limit);
}

} // namespace

void Module_Info_Plugin::ReadProperties() {
    // Everything below may run the library's code: a crash in it names the library.
    const platform::plugin_scope inside(path_.c_str());
    // Loaded quietly here: the scan and the reload report what went wrong themselves.
    load_error_.clear();
    // During construction and after Reload the record holds no library, so it is opened here.
    if (!library_) {
        library_ = open_plugin_library(path_, reloaded_ || program_services().auto_reload_sdk_modules.load(),
                                       load_error_);
        if (!library_) return;
    }
    const platform::DynamicLibrary& library = *library_;
    makes_modules_ = library.symbol(KV_EXPORT_MAKE_MODULE) != nullptr;
    // Clearing the id marks the type as undescribed, since GetId answers module_id_. Fields set
    // before the bad text was met keep their values.
    const auto garbage = [&] {
        module_id_.clear();
        load_error_ =
            platform::format("Can't load KV Plugin(%s). (module %d answered with a text that is no text).",
                             path_.c_str(), static_cast<int>(module_index_));
    };
    // Zeroed so that a null id afterwards shows that the record was not filled.
    ModuleProperties properties{};
    if (const auto get_properties =
            library.function<kv_get_module_properties_fn>(KV_EXPORT_GET_MODULE_PROPERTIES)) {
        get_properties(module_index_, &properties);
        if (!is_plugin_record(properties)) return garbage();
        if (properties.name != nullptr) id_ = plugin_text(properties.name);
        sdk_version_ = properties.sdk_version;
    }

    // Declared after the plug-in scope, so it is destroyed first: the destroy opcode also runs
    // while the scope still names the library, on every way out of this method.
    const temporary_engine_object object(library, module_index_, path_);
    if (!object) {
        load_error_ = object.error();
        return;
    }
    // Asked only when the export was missing or gave no id; otherwise its answer stands.
    if (properties.id == nullptr) {
        object.dispatch(KV_OP_GET_MODULE_PROPERTIES, 0, &properties);
        if (!is_plugin_record(properties)) return garbage();
    }
    if (properties.id != nullptr) {
        if (properties.name != nullptr) id_ = plugin_text(properties.name);
        module_id_ = plugin_text(properties.id);
        description_ = plugin_text(properties.description);
        engine_flags_ |= properties.engine_flags;
        // Replaces all flags except the plug list bit. For example, flags_ 0x1100 with
        // module_flags 0x80 gives 0x1080.
        if (properties.module_flags != 0) flags_ = properties.module_flags | (flags_ & MI_ENGINE_PLUG_LIST);
    } else {
        // The name and the id through the one buffer, which is not cleared in between; whatever a
        // plug-in writes, the buffer ends in a terminator before it is read.
        char buffer[KV_TEXT_BUFFER_SIZE] = {};
        object.dispatch(KV_OP_GET_NAME, 0, buffer);
        buffer[KV_TEXT_BUFFER_SIZE - 1] = '\0';
        // The terminator forced into byte 255 lies within the limit of 255, so this test can fail
        // here only on a control character.
        if (!is_plugin_text(buffer, k_plugin_name_limit)) return garbage();
        id_ = plugin_text(buffer);
        object.dispatch(KV_OP_GET_ID, 0, buffer);
        buffer[KV_TEXT_BUFFER_SIZE - 1] = '\0';
        if (!is_plugin_text(buffer, k_plugin_name_limit)) return garbage();
        module_id_ = plugin_text(buffer);
        description_ = module_id_;
    }
    // Zero means that no version is known yet, so the engine object is asked.
    if (sdk_version_ == 0)
        sdk_version_ = static_cast<int32_t>(object.dispatch(KV_OP_GET_SDK_VERSION, 0, nullptr));

    // The pins become the catalogue's plug list. The object dies with this call, so the plugs keep
    // no address of its variables; each engine object lists its own.
    plugs_.clear();
    for (int32_t pin = 0;; ++pin) {
        // Stops a plug-in that answers non-zero for every index, which would otherwise keep this
        // loop running and the list growing.
        if (pin == k_max_plugin_pins) {
            module_id_.clear();
            load_error_ = platform::format("Can't load KV Plugin(%s). (module %d lists more than %d pins).",
                                           path_.c_str(), static_cast<int>(module_index_),
                                           static_cast<int>(k_max_plugin_pins));
            return;
        }
        // A fresh zeroed record for each pin, so fields that the plug-in leaves unset do not carry
        // over from the previous pin.
        PinProperties properties_of_pin{};
        if (object.dispatch(KV_OP_GET_PIN, pin, &properties_of_pin) == 0) break;
        const PinProperties& p = properties_of_pin;
        const bool known_kind =
            p.direction >= 0 && p.direction <= 1 && p.datatype >= KV_PIN_ENUM && p.datatype <= KV_PIN_INT;
        if (!known_kind || !is_plugin_text(p.name, k_plugin_name_limit) ||
            !is_plugin_text(p.default_value, k_plugin_description_limit) ||
            !is_plugin_text(p.metadata, k_plugin_description_limit))
            return garbage();
        uint32_t flags = p.flags;
        // An audio pin with flags 0 becomes 0x1, while one with 0x200 stays as it is. Other data
        // types keep their flags unchanged.
        if (p.datatype == KV_PIN_AUDIO && (flags & KV_PIN_FLAG_MONOPHONIC) == 0)
            flags |= KV_PIN_FLAG_POLYPHONIC;
        plugs_.emplace_back(nullptr, plugin_text(p.name), p.direction, p.datatype,
                            plugin_text(p.default_value), plugin_text(p.metadata),
                            static_cast<int32_t>(flags), std::string(), nullptr);
    }
    // The texts were copied: the object and the library may go now.
}

} // namespace kv
