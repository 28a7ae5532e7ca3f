#include "hosting/plugin.h"

#include "hosting/ug_plugin.h"
#include "model/document.h"
#include "model/file_kinds.h"
#include "model/line.h"
#include "model/module_factory.h"
#include "model/patch_manager.h"
#include "model/plug.h"
#include "platform/framework/archive.h"
#include "platform/framework/runtime_class.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "protocol/message_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kv {

KV_IMPLEMENT_SERIAL(CPlugin, CUG, 1);
KV_IMPLEMENT_SERIAL(CPlugin2, CPlugin, 1);

namespace {

// The revision from which stored plug-in modules carry exactly their type's plugs.
constexpr int k_plug_repair_revision = 95280;
// Notification: the module's plugs changed (to its container, the module as data).
constexpr int k_plugs_changed = 14;
// Notification: the drawn picture must be painted again.
constexpr int k_picture_changed = 28;

intptr_t module_host_callback_gui(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                  float opt) {
    void* host = object != nullptr ? static_cast<ModulePluginGuiObject*>(object)->host : nullptr;
    if (host == nullptr) return 0;
    return static_cast<CPlugin2*>(host)->HostCallback(opcode, index, value, data, opt);
}

// A text as 16-bit units into a buffer of `size` units, terminator included.
void write_wide(const std::string& utf8, void* data, intptr_t size) {
    if (data == nullptr || size <= 0) return;
    const std::u16string wide = platform::utf8_to_utf16(utf8);
    auto* out = static_cast<char16_t*>(data);
    const size_t n = std::min(wide.size(), static_cast<size_t>(size) - 1);
    std::copy_n(wide.begin(), n, out);
    out[n] = u'\0';
}

// A plug-in's 8-bit text of at most limit bytes; empty when it is none.
bool read_plugin_text(const void* data, std::string& out) {
    const auto* text = static_cast<const char*>(data);
    if (text == nullptr || !is_plugin_text(text, k_plugin_description_limit)) return false;
    out = platform::cp1252_to_utf8(text);
    return true;
}

} // namespace

// --- CPlugin --------------------------------------------------------------------------------------

CPlugin::CPlugin(Module_Info* record) : CUG(record) {
    if (record != nullptr) module_id_ = record->GetId();
}

Module_Info_Plugin* CPlugin::GetPluginRecord() const {
    return dynamic_cast<Module_Info_Plugin*>(GetRecord());
}

void CPlugin::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteText(module_id_);
        return;
    }
    const Module_Info* stored = GetRecord();
    module_id_ = ar.ReadText();
    ModuleFactory& catalogue = ModuleFactory::Instance();
    if (Module_Info* record = catalogue.FindModule(module_id_);
        record != nullptr && record->GetId() != placeholder_id) {
        SetRecord(record);
    } else {
        // The module and its wires stay, silent, on the placeholder; the id is written back.
        SetRecord(catalogue.FindModule(placeholder_id));
        platform::MessageBox("Can't load Module. '" + module_id_ + "'");
    }
    // Said here already: the type's id is not listed again among the missing ones after the load.
    if (IsPlaceholderRecord(stored)) {
        std::vector<std::string> missing = TakeMissingTypeIds();
        for (const std::string& id : missing)
            if (id != stored->GetId()) NoteMissingTypeId(id);
    }
}

bool CPlugin::GetFeature(int index, feature_info& info) {
    if (index != 0) return false;
    constexpr int event_trigger = 4;
    info.SetTarget("Reload DLL", &reload_event_, event_trigger, "");
    return true;
}

bool CPlugin::IsMuted() {
    const Module_Info* record = GetRecord();
    if (record == nullptr || record->GetId() == placeholder_id || IsPlaceholderRecord(record)) return true;
    return CUG::IsMuted();
}

std::string CPlugin::InfoText() {
    Module_Info_Plugin* record = GetPluginRecord();
    if (record == nullptr) return platform::format("ID: %s", module_id_.c_str());
    std::unique_ptr<engine_module> temporary = record->CreateDspObject();
    auto* wrapper = dynamic_cast<ug_plugin*>(temporary.get());
    if (wrapper == nullptr) return platform::format("ID: %s", module_id_.c_str());
    wrapper->before_info_box();
    temporary.reset();
    const int32_t sdk = record->GetSdkVersion();
    return platform::format("%s\n\nID: %s\nSDK: V%d.%d\nFILE: %s", record->GetDescription().c_str(),
                            record->GetId().c_str(), static_cast<int>(sdk / 1000),
                            static_cast<int>(sdk % 1000), record->GetFilename().c_str());
}

void CPlugin::ShowHelp() {
    platform::MessageBox(InfoText(), {}, platform::mb_ok | platform::mb_icon_information);
}

void CPlugin::CollectEmbeddedFiles(CKorvantisDocBase* document) {
    Module_Info_Plugin* record = GetPluginRecord();
    if (document == nullptr || record == nullptr) return;
    document->AddImbeddedFile(record->GetFilename());
    document->GetExportSettings().options |= EXPORT_COLLECTING_FILES;
}

void CPlugin::UpgradeAfterLoad(int file_version) {
    // A module on the placeholder keeps exactly what the file holds.
    if (GetPluginRecord() == nullptr) return;
    if (file_version < k_plug_repair_revision) {
        const InterfaceObjectArray& descriptors = GetRecord()->GetPlugs();
        const size_t m = descriptors.size();
        const bool auto_added = m > 0 && (descriptors.back().get_flags() & IO_AUTODUPLICATE) != 0;
        if (m < GetPlugCount() && !auto_added) {
            const std::vector<CPlug2*> plugs = GetPlugs();
            for (size_t i = 0; i < plugs.size(); ++i) {
                CPlug2* plug = plugs[i];
                if (i >= m) {
                    RemovePlug(plug);
                    continue;
                }
                // Wires whose two ends no longer agree on the data type go.
                const std::vector<CLine2*> wires(plug->GetWires().begin(), plug->GetWires().end());
                for (CLine2* wire : wires) {
                    CPlug2* other = wire->GetOtherEnd(plug);
                    if (other != nullptr && other->GetDatatype() != plug->GetDatatype()) wire->Delete();
                }
            }
        }
    }
    CUG::UpgradeAfterLoad(file_version);
}

void CPlugin::ReloadDll() {
    Module_Info_Plugin* record = GetPluginRecord();
    if (record == nullptr) return;
    engine_link& engine = get_engine_link();
    const bool running = engine.IsAudioRunning();
    if (running) engine.StopAudio();
    record->Reload();
    if (running) engine.PlayActiveDocument();
    if (CDocOb* container = GetParent()) container->Notify(k_plugs_changed, reinterpret_cast<intptr_t>(this));
}

CUG* CPlugin_create(Module_Info* record) {
    return new CPlugin(record);
}

// --- CPlugin2 -------------------------------------------------------------------------------------

CPlugin2::CPlugin2(Module_Info* record) : CPlugin(record) {
    SetViewRect(VIEW_STRUCTURE, DocRect{0, 0, -1, -1});
}

CPlugin2::~CPlugin2() {
    if (on_idle_list_) get_idle_list().RemoveFromIdleList(*this);
    CloseGuiObject();
}

CUG* CPlugin2_create(Module_Info* record) {
    return new CPlugin2(record);
}

bool CPlugin2::MakeGuiObject() {
    Module_Info_Plugin* record = GetPluginRecord();
    if (record == nullptr || !record->LoadDll()) return false;
    const auto make = reinterpret_cast<kv_make_module_fn>(record->FindExport(KV_EXPORT_MAKE_MODULE));
    if (make == nullptr) {
        platform::MessageBox(
            platform::format("Can't load KV Plugin. (doesn't export 'makeModule()' function). (%s).",
                             record->GetFilename().c_str()));
        return false;
    }
    auto* made = static_cast<ModulePluginGuiObject*>(make(
        record->GetModuleIndex(), KV_MAKE_GUI_OBJECT, module_host_callback_gui, static_cast<void*>(this)));
    // An object of another kind is not ours to call.
    if (made == nullptr || made->signature != KV_SIGNATURE_GUI_OBJECT || made->dispatcher == nullptr)
        return false;
    gui_ = made;
    gui_library_ = record->GetLibrary();
    return true;
}

void CPlugin2::CloseGuiObject() {
    if (gui_ == nullptr) return;
    ModulePluginGuiObject* closing = gui_;
    gui_ = nullptr;
    closing->dispatcher(closing, KV_GUI_OP_CLOSE, 0, 0, nullptr, 0.0f);
    // Only now may the code of the object go.
    gui_library_.reset();
}

intptr_t CPlugin2::DispatchGui(int32_t opcode, intptr_t index, intptr_t value, void* data, float opt) {
    if (gui_ == nullptr) return 0;
    return gui_->dispatcher(gui_, opcode, index, value, data, opt);
}

void CPlugin2::Initialise(bool loaded) {
    CPlugin::Initialise(loaded);
    if (gui_ == nullptr && MakeGuiObject()) DispatchGui(KV_GUI_OP_INITIALISE, loaded ? 1 : 0);
}

void CPlugin2::ReloadDll() {
    // The old object is closed while its library is still held, so nothing of it outlives its code.
    CloseGuiObject();
    CPlugin::ReloadDll();
    if (MakeGuiObject()) DispatchGui(KV_GUI_OP_INITIALISE, 0);
}

void CPlugin2::on_message(int32_t id, my_input_stream& stream) {
    CPlugin::on_message(id, stream);
    if (id != msg_sdk) return;
    int32_t value = 0;
    int32_t count = 0;
    if (!stream.read_int(value) || !stream.read_int(count) || count < 0 || count > dsp_to_ui_que::queue_size)
        return;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && !stream.read(bytes.data(), count)) return;
    DispatchGui(KV_GUI_OP_ENGINE_DATA, count, value, bytes.data());
}

bool CPlugin2::OnIdle() {
    return DispatchGui(KV_GUI_OP_IDLE) != 0;
}

void CPlugin2::OnWireAdded(CLine2* wire) {
    CPlugin::OnWireAdded(wire);
    if (wire == nullptr) return;
    for (CPlug2* end : {wire->GetFromPlug(), wire->GetToPlug()})
        if (end != nullptr && end->GetOwner() == this) DispatchGui(KV_GUI_OP_WIRE_ADDED, GetPlugIndex(end));
}

void CPlugin2::RemovePlugIfUnconnected(CPlug2* plug) {
    if (plug != nullptr) DispatchGui(KV_GUI_OP_WIRE_REMOVED, GetPlugIndex(plug));
    CPlugin::RemovePlugIfUnconnected(plug);
}

CPlug2* CPlugin2::PlugAt(intptr_t index) const {
    if (index < 0 || index >= static_cast<intptr_t>(GetPlugCount())) return nullptr;
    return GetPlug(static_cast<size_t>(index));
}

intptr_t CPlugin2::HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data, float opt) {
    try {
        switch (opcode) {
        case KV_GUI_HOST_REDRAW:
            Notify(k_picture_changed, 0);
            return 0;
        case KV_GUI_HOST_GET_HANDLE:
            return get_handle();
        case KV_GUI_HOST_SEND_TO_ENGINE: {
            const intptr_t count = index;
            if (count < 0 || count > ui_to_dsp_que::queue_size - 64 || (count > 0 && data == nullptr))
                return 0;
            lock_free_fifo* queue = get_patch_engine_link().GetUiToDspQueue(get_handle());
            if (queue == nullptr || GetDspObject() == nullptr) return 0;
            my_msg_que_output_stream out(*queue, get_handle(), msg_sdk);
            out.write_int(static_cast<int32_t>(value));
            out.write_int(static_cast<int32_t>(count));
            if (count > 0) out.write(data, static_cast<int32_t>(count));
            out.send();
            return 0;
        }
        case KV_GUI_HOST_SET_SIZE:
            drawn_width_ = static_cast<int32_t>(std::clamp<intptr_t>(index, -1, 1 << 16));
            drawn_height_ = static_cast<int32_t>(std::clamp<intptr_t>(value, -1, 1 << 16));
            return 0;
        case KV_GUI_HOST_SET_RESIZABLE:
            gui_flags_ = index > 0 ? (gui_flags_ | GUI_RESIZABLE) : (gui_flags_ & ~GUI_RESIZABLE);
            return 0;
        case KV_GUI_HOST_PLUG_COUNT:
            return static_cast<intptr_t>(GetPlugCount());
        case KV_GUI_HOST_SET_PLUG_TEXT: {
            CPlug2* plug = PlugAt(index);
            std::string text;
            if (plug == nullptr || !read_plugin_text(data, text)) return 0;
            plug->set_value_text(text);
            return 0;
        }
        case KV_GUI_HOST_GET_PLUG_TEXT: {
            CPlug2* plug = PlugAt(index);
            if (plug == nullptr) return 0;
            text_buffer_ = platform::utf8_to_cp1252(plug->get_value_text());
            return reinterpret_cast<intptr_t>(text_buffer_.c_str());
        }
        case KV_GUI_HOST_SET_FLAGS:
            gui_flags_ = static_cast<int32_t>(index);
            return 0;
        case KV_GUI_HOST_GET_PLUG_VALUE: {
            CPlug2* plug = PlugAt(index);
            if (plug == nullptr || data == nullptr) return 0;
            const std::string text = plug->get_value_text();
            if (plug->GetDatatype() == DT_FLOAT) {
                const auto v = static_cast<float>(std::strtod(text.c_str(), nullptr));
                std::memcpy(data, &v, sizeof v);
            } else if (plug->GetDatatype() == DT_ENUM || plug->GetDatatype() == DT_BOOL ||
                       plug->GetDatatype() == DT_INT) {
                const auto v = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
                std::memcpy(data, &v, sizeof v);
            }
            return 0;
        }
        case KV_GUI_HOST_SET_PLUG_VALUE: {
            CPlug2* plug = PlugAt(index);
            if (plug == nullptr) return 0;
            const int type = plug->GetDatatype();
            if (type == DT_FLOAT)
                plug->set_value_text(platform::format("%g", static_cast<double>(opt)));
            else if (type == DT_BOOL)
                plug->set_value_text(value != 0 ? "1" : "0");
            else if (type == DT_ENUM || type == DT_INT)
                plug->set_value_text(std::to_string(value));
            return 0;
        }
        case KV_GUI_HOST_GET_METADATA: {
            CPlug2* plug = PlugAt(index);
            if (plug == nullptr) return 0;
            const std::string metadata = plug->get_metadata_text();
            if (value == 0) return static_cast<intptr_t>(platform::utf8_to_utf16(metadata).size()) + 1;
            write_wide(metadata, data, value);
            return 0;
        }
        case KV_GUI_HOST_IDLE:
            if (index != 0 && !on_idle_list_) {
                get_idle_list().AddToIdleList(*this);
                on_idle_list_ = true;
            } else if (index == 0 && on_idle_list_) {
                get_idle_list().RemoveFromIdleList(*this);
                on_idle_list_ = false;
            }
            return 0;
        case KV_GUI_HOST_GET_LIBRARY_PATH:
            if (Module_Info_Plugin* record = GetPluginRecord())
                write_wide(record->GetFilename(), data, value);
            return 0;
        case KV_GUI_HOST_COMPLETE_PATH: {
            // The name must end inside the buffer it came in (value 16-bit units).
            if (value <= 0 || data == nullptr ||
                std::memchr(data, 0, static_cast<size_t>(value) * sizeof(char16_t)) == nullptr)
                return 0;
            std::string name;
            if (!read_plugin_text(data, name)) return 0;
            write_wide(CompleteFilePath(name, ""), data, value);
            return 0;
        }
        case KV_GUI_HOST_HAS_HOST:
            return 1;
        case KV_GUI_HOST_REMOVE_PLUG:
            if (CPlug2* plug = PlugAt(index)) RemovePlug(plug);
            return 0;
        case KV_GUI_HOST_DOCUMENT_READY: {
            CKorvantisDocBase* document = GetDocument();
            return document != nullptr && document->IsReady() ? 1 : 0;
        }
        default:
            return 0;
        }
    } catch (...) {
        // Nothing crosses into the plug-in's code.
        return 0;
    }
}

// --- registration ---------------------------------------------------------------------------------

void register_module_plugin_documents(ModuleFactory& /*catalogue*/) {
    platform::RegisterRuntimeClass(CPlugin::runtime_class);
    platform::RegisterRuntimeClass(CPlugin2::runtime_class);
    Module_Info_Plugin::SetDefaultFactories(&CPlugin_create, &CPlugin2_create, &ug_plugin::create_bare);
}

} // namespace kv
