/*
 * Connects plug-in modules in a document to their libraries. CPlugin keeps the type id, loads and
 * saves it, and falls back to a placeholder when the type is missing; CPlugin2 adds a GUI object
 * made by the library. Document events reach that object through DispatchGui, and its requests
 * come back through module_host_callback_gui to HostCallback. The library handle is held for as
 * long as the object exists, so closing the object must precede a reload. Visuals are named by
 * host pointers, which are checked against the list of open hosts before use.
 */
#include "hosting/plugin.h"

#include "hosting/ug_plugin.h"
#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/base/variable.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/document.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/patches/patch_manager.h"
#include "platform/dynlib/dynlib.h"
#include "platform/dynlib/plugin_scope.h"
#include "platform/framework/archive.h"
#include "platform/framework/runtime_class.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "protocol/codec.h"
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

// The entry point handed to the plug-in. It finds the module through the object's host field, so a
// request made before the plug-in has filled that field is answered with 0.
intptr_t module_host_callback_gui(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                  float opt) {
    void* host = object != nullptr ? static_cast<ModulePluginGuiObject*>(object)->host : nullptr;
    if (host == nullptr) return 0;
    // A dialog the object asked for takes the user's time, not the object's.
    const platform::plugin_answer_scope answering;
    // MakeGuiObject passed this pointer as a CPlugin2 turned into void*, so it must be turned back
    // into exactly that type; a cast to a base class could give a wrong address.
    return static_cast<CPlugin2*>(host)->HostCallback(opcode, index, value, data, opt);
}

// A text as 16-bit units into a buffer of `size` units, terminator included.
void write_wide(const std::string& utf8, void* data, intptr_t size) {
    if (data == nullptr || size <= 0) return;
    const std::u16string wide = platform::utf8_to_utf16(utf8);
    auto* out = static_cast<char16_t*>(data);
    // One unit is kept for the terminator: "abcdef" into a buffer of 4 units becomes "abc" and a
    // zero.
    const size_t n = std::min(wide.size(), static_cast<size_t>(size) - 1);
    std::copy_n(wide.begin(), n, out);
    out[n] = u'\0';
}

// A plug-in's 8-bit text of at most limit bytes; empty when it is none.
bool read_plugin_text(const void* data, std::string& out) {
    const auto* text = static_cast<const char*>(data);
    // On failure out is left as it was, and callers give up on the request.
    if (text == nullptr || !is_plugin_text(text, k_plugin_description_limit)) return false;
    out = platform::cp1252_to_utf8(text);
    return true;
}

// A plug-in's 8-bit text handed to a drawing routine, as UTF-8; empty when it is none.
std::string drawn_text(const char* text) {
    if (text == nullptr || !is_plugin_text(text, k_plugin_description_limit)) return {};
    return platform::cp1252_to_utf8(text);
}

// What the drawing routines of one paint call reach.
struct paint_target {
    owner_drawn_surface& surface;
    const CPlugin2& module;
};

paint_target& target_of(void* context) {
    return *static_cast<paint_target*>(context);
}

platform::Rect rect_of(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left, top, right, bottom};
}

// Fills the table of drawing functions for one paint call. The lambdas capture nothing, so they
// convert to plain C function pointers, and everything they need comes through the context
// pointer.
ModuleDrawContext make_draw_context(paint_target& target) {
    ModuleDrawContext draw{};
    draw.size = sizeof draw;
    draw.context = &target;
    draw.fill_rect = [](void* c, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t colour) {
        target_of(c).surface.FillRect(rect_of(l, t, r, b), colour);
    };
    draw.frame_rect = [](void* c, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t colour) {
        target_of(c).surface.FrameRect(rect_of(l, t, r, b), colour);
    };
    draw.line = [](void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour, int32_t width) {
        // The width is held between 1 and 64, so 0 draws a line of 1 and 200 a line of 64.
        target_of(c).surface.DrawLine({x0, y0}, {x1, y1}, colour, std::clamp(width, 1, 64));
    };
    draw.set_pixel = [](void* c, int32_t x, int32_t y, uint32_t colour) {
        target_of(c).surface.SetPixel(x, y, colour);
    };
    draw.select_text_style = [](void* c, const char* name) {
        target_of(c).surface.SelectTextStyle(drawn_text(name));
    };
    draw.select_font = [](void* c, intptr_t font) {
        paint_target& target = target_of(c);
        // A handle that names no known style leaves the current text style in force.
        if (const std::string* style = target.module.FontStyle(font)) target.surface.SelectTextStyle(*style);
    };
    draw.set_text_colour = [](void* c, uint32_t colour) { target_of(c).surface.SetTextColour(colour); };
    draw.draw_text = [](void* c, int32_t x, int32_t y, const char* text, int32_t alignment) {
        using align = owner_drawn_surface::align;
        // Alignment 1 is centred and 2 is right; every other value falls back to left.
        const align a = alignment == 1 ? align::centre : alignment == 2 ? align::right : align::left;
        target_of(c).surface.DrawText(x, y, drawn_text(text), a);
    };
    draw.text_extent = [](void* c, const char* text, int32_t* width, int32_t* height) {
        const platform::Size size = target_of(c).surface.GetTextExtent(drawn_text(text));
        // Either result pointer may be null when the plug-in wants just one of the two sizes.
        if (width != nullptr) *width = size.cx;
        if (height != nullptr) *height = size.cy;
    };
    return draw;
}

ModuleVisualRecord visual_record(owner_drawn_host& host) {
    const platform::Size size = host.GetClientSize();
    // The host's address goes along as a token: the plug-in sends it back to name the visual, and
    // OpenHost checks it.
    return {size.cx, size.cy, &host};
}

// The n int32 words a plug-in hands over by address, or null.
int32_t* words(void* data) {
    return static_cast<int32_t*>(data);
}

} // namespace

// --- CPlugin --------------------------------------------------------------------------------------

CPlugin::CPlugin(Module_Info* record) : CUG(record) {
    // The id is kept apart from the record, so it survives when the record is later exchanged for
    // the placeholder.
    if (record != nullptr) module_id_ = record->GetId();
}

Module_Info_Plugin* CPlugin::GetPluginRecord() const {
    // Null when the module has no record or stands on one that is not a plug-in's, such as the
    // placeholder; callers test for this.
    return dynamic_cast<Module_Info_Plugin*>(GetRecord());
}

// Saving writes the base part and then the id, and loading must read them in the same order.
void CPlugin::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteText(module_id_);
        return;
    }
    // Remembered before SetRecord replaces it, because the check at the end concerns the record
    // the module had on entry.
    const Module_Info* stored = GetRecord();
    module_id_ = ar.ReadText();
    ModuleFactory& catalogue = ModuleFactory::Instance();
    // The catalogue may answer with the placeholder itself, which counts as not found.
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
        // Taking the list removes every id, so the others are noted again and just this type's id
        // is dropped.
        std::vector<std::string> missing = TakeMissingTypeIds();
        for (const std::string& id : missing)
            if (id != stored->GetId()) NoteMissingTypeId(id);
    }
}

bool CPlugin::GetFeature(int index, feature_info& info) {
    // There is a single feature, the reload trigger at index 0; false for any other index tells
    // the caller there is none.
    if (index != 0) return false;
    constexpr int event_trigger = 4;
    info.SetTarget("Reload DLL", &reload_event_, event_trigger, "");
    return true;
}

bool CPlugin::IsMuted() {
    const Module_Info* record = GetRecord();
    // With no real type behind it the module counts as muted, whatever the base class would say.
    if (record == nullptr || record->GetId() == placeholder_id || IsPlaceholderRecord(record)) return true;
    return CUG::IsMuted();
}

void CPlugin::BuildVisual(CVisualOb* visual) {
    // The base builds its visual first, and the button is added to it only when automatic
    // reloading of modules is switched on.
    CUG::BuildVisual(visual);
    if (visual != nullptr && get_document_host().GetAutoReloadSdkModules())
        get_owner_drawn_visual_services().AddEventButton(*visual, "Reload", reload_event_);
}

std::string CPlugin::InfoText() {
    Module_Info_Plugin* record = GetPluginRecord();
    if (record == nullptr) return platform::format("ID: %s", module_id_.c_str());
    // An engine module is made just for this text and asked to prepare for it. If none can be
    // made, or it is not a plug-in wrapper, the text falls back to the id alone.
    std::unique_ptr<engine_module> temporary = record->CreateDspObject();
    auto* wrapper = dynamic_cast<ug_plugin*>(temporary.get());
    if (wrapper == nullptr) return platform::format("ID: %s", module_id_.c_str());
    wrapper->before_info_box();
    // The temporary module goes before the record's details are read.
    temporary.reset();
    // The version is stored as major times 1000 plus minor: 2014 gives 2014 / 1000 = 2 and 2014 %
    // 1000 = 14, shown as V2.14.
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
    // The library file itself is what the document has to carry; the option then marks the export
    // as one that collects files.
    document->AddImbeddedFile(record->GetFilename());
    document->GetExportSettings().options |= EXPORT_COLLECTING_FILES;
}

void CPlugin::UpgradeAfterLoad(int file_version) {
    // A module on the placeholder keeps exactly what the file holds.
    if (GetPluginRecord() == nullptr) return;
    // Older documents may hold more plugs than the type describes. With 3 descriptors and 5 stored
    // plugs, plugs 3 and 4 are removed and the wires of plugs 0 to 2 are checked.
    if (file_version < k_plug_repair_revision) {
        const InterfaceObjectArray& descriptors = GetRecord()->GetPlugs();
        const size_t m = descriptors.size();
        // When the last descriptor duplicates itself, extra plugs are legitimate copies and
        // nothing is removed.
        const bool auto_added = m > 0 && (descriptors.back().get_flags() & IO_AUTODUPLICATE) != 0;
        if (m < GetPlugCount() && !auto_added) {
            // A copy of the list, because RemovePlug changes the module's own list during the
            // loop.
            const std::vector<CPlug2*> plugs = GetPlugs();
            for (size_t i = 0; i < plugs.size(); ++i) {
                CPlug2* plug = plugs[i];
                if (i >= m) {
                    RemovePlug(plug);
                    continue;
                }
                // Wires whose two ends no longer agree on the data type go.
                const std::vector<CLine2*> wires(plug->GetWires().begin(), plug->GetWires().end());
                // This too runs over a copy, as deleting a wire takes it out of the plug's list.
                for (CLine2* wire : wires) {
                    CPlug2* other = wire->GetOtherEnd(plug);
                    if (other != nullptr && other->GetDatatype() != plug->GetDatatype()) wire->Delete();
                }
            }
        }
    }
    // The base class runs after the repair, so it sees the plugs in their corrected number.
    CUG::UpgradeAfterLoad(file_version);
}

void CPlugin::ReloadDll() {
    Module_Info_Plugin* record = GetPluginRecord();
    if (record == nullptr) return;
    {
        // The engine stays suspended while the library is exchanged, since its modules run code
        // from it. The block ends the suspension before the container is told.
        const EngineSuspendGuard suspend;
        record->Reload();
    }
    // The reloaded library may describe different plugs, so the container hears of it, with this
    // module as the data.
    if (CDocOb* container = GetParent()) container->Notify(k_plugs_changed, reinterpret_cast<intptr_t>(this));
}

// --- CPlugin2 -------------------------------------------------------------------------------------

CPlugin2::CPlugin2(Module_Info* record) : CPlugin(record), hasOwnerDrawn(*this, false) {
    // A width of -1 (right minus left) marks a rectangle not sized yet; WantsOwnerDrawnSize looks
    // for exactly this.
    SetViewRect(VIEW_STRUCTURE, DocRect{0, 0, -1, -1});
}

CPlugin2::~CPlugin2() {
    // Hosts still shown forget this module before its parts go.
    NotifyAllAndDetach(NOTIFY_ENDING);
    open_hosts_.clear();
    // The idle list refers to this object, so it must be left before the object is gone.
    if (on_idle_list_) get_idle_list().RemoveFromIdleList(*this);
    CloseGuiObject();
}

CVisualOb* CPlugin2::CreateVisual(int view_kind) {
    CVisualOb* visual = CPlugin::CreateVisual(view_kind);
    // A picture meant for the panel alone gets no size grip in the structure view.
    const bool shown_here = view_kind == VIEW_PANEL || (gui_flags_ & GUI_PANEL_ONLY) == 0;
    if (visual != nullptr && (gui_flags_ & GUI_RESIZABLE) != 0 && shown_here)
        get_owner_drawn_visual_services().SetSizeGrip(*visual);
    return visual;
}

void CPlugin2::BuildVisual(CVisualOb* visual) {
    CPlugin::BuildVisual(visual);
    // The width stays unset until the object reports one with KV_GUI_HOST_SET_SIZE; without a
    // positive width no drawn picture is made.
    if (visual == nullptr || drawn_width_ <= 0) return;
    const int view = get_owner_drawn_visual_services().GetViewType(*visual);
    if (view == VIEW_PANEL || (gui_flags_ & GUI_PANEL_ONLY) == 0) CreateOwnerDrawnVisual(visual);
}

DocRect CPlugin2::GetViewRect(int view_kind) {
    // The panel rectangle is kept in this class, and the other views use the base class's storage.
    return view_kind == VIEW_PANEL ? panel_rect_ : CPlugin::GetViewRect(view_kind);
}

void CPlugin2::SetViewRect(int view_kind, const DocRect& rect) {
    if (view_kind != VIEW_PANEL) {
        CPlugin::SetViewRect(view_kind, rect);
        return;
    }
    // An unchanged rectangle sends no notification, so a listener that sets the same rectangle
    // again does not start a loop.
    if (rect == panel_rect_) return;
    panel_rect_ = rect;
    Notify(NOTIFY_RECT_CHANGED, VIEW_PANEL);
}

bool CPlugin2::WantsOwnerDrawnSize(int view_type) {
    const DocRect r = GetViewRect(view_type);
    // The subtraction is done in 64 bits because extreme 32-bit coordinates could overflow. A
    // rectangle from 0 to -1 gives -1 and asks for the picture's own size.
    return int64_t{r.right} - r.left == -1;
}

// Covers plugs whose value lives in a feature variable: the plug is found by its variable and the
// object is told its index. The search stops at the first match.
void CPlugin2::OnFeatureChanged(generic_feature* feature) {
    CPlugin::OnFeatureChanged(feature);
    if (feature == nullptr || gui_ == nullptr) return;
    for (size_t i = 0; i < GetPlugCount(); ++i)
        if (GetPlug(i)->GetFeatureVariable() == feature) {
            DispatchGui(KV_GUI_OP_PLUG_CHANGED, static_cast<intptr_t>(i));
            return;
        }
}

void CPlugin2::OnPlugValueChanged(CPlug2* plug) {
    CPlugin::OnPlugValueChanged(plug);
    // Plugs with a feature variable are left to OnFeatureChanged, so one change is not reported
    // twice.
    if (plug == nullptr || plug->GetFeatureVariable() != nullptr || gui_ == nullptr) return;
    const int index = GetPlugIndex(plug);
    if (index >= 0) DispatchGui(KV_GUI_OP_PLUG_CHANGED, index);
}

void CPlugin2::OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) {
    if (gui_ == nullptr) return;
    // The target, the function table and the record all live on this stack frame, so the plug-in
    // may use them only until the paint call returns.
    paint_target target{surface, *this};
    ModuleDrawContext draw = make_draw_context(target);
    ModuleVisualRecord record = visual_record(host);
    DispatchGui(KV_GUI_OP_PAINT, reinterpret_cast<intptr_t>(&draw), 0, &record);
}

void CPlugin2::SendMouse(int32_t opcode, owner_drawn_host& host, unsigned flags, int x, int y) {
    ModuleVisualRecord record = visual_record(host);
    // The position travels in index and value, and the button and key flags in the float argument,
    // there being no other free parameter.
    DispatchGui(opcode, x, y, &record, static_cast<float>(flags));
}

void CPlugin2::OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) {
    SendMouse(KV_GUI_OP_MOUSE_DOWN, host, flags, x, y);
}

void CPlugin2::OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned flags, int x, int y) {
    SendMouse(KV_GUI_OP_MOUSE_UP, host, flags, x, y);
}

void CPlugin2::OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned flags, int x, int y) {
    SendMouse(KV_GUI_OP_MOUSE_MOVE, host, flags, x, y);
}

void CPlugin2::OnOwnerDrawnOpen(owner_drawn_host& host) {
    if (std::find(open_hosts_.begin(), open_hosts_.end(), &host) != open_hosts_.end()) return;
    // Listed before the object is told, so that the object can already name this host in requests
    // it makes while handling the message.
    open_hosts_.push_back(&host);
    ModuleVisualRecord record = visual_record(host);
    DispatchGui(KV_GUI_OP_VISUAL_OPENED, 0, 0, &record);
}

void CPlugin2::OnOwnerDrawnClose(owner_drawn_host& host) {
    // A second close of the same host tells the object nothing.
    const auto at = std::find(open_hosts_.begin(), open_hosts_.end(), &host);
    if (at == open_hosts_.end()) return;
    // Taken off the list first: during the closing message, requests that name this host are
    // already refused.
    open_hosts_.erase(at);
    ModuleVisualRecord record = visual_record(host);
    DispatchGui(KV_GUI_OP_VISUAL_CLOSED, 0, 0, &record);
}

// The given pointer is only compared and is not followed, so a host that has closed since is
// simply not found. A newly opened host at the same address would match.
owner_drawn_host* CPlugin2::OpenHost(const void* named) const {
    if (named == nullptr) return nullptr;
    for (owner_drawn_host* host : open_hosts_)
        if (static_cast<const void*>(host) == named) return host;
    return nullptr;
}

owner_drawn_host* CPlugin2::OpenHostOfRecord(const void* record) const {
    if (record == nullptr) return nullptr;
    // The record itself is read here, so it must still be valid; just the host it names is checked
    // against the list.
    return OpenHost(static_cast<const ModuleVisualRecord*>(record)->host_visual);
}

const std::string* CPlugin2::FontStyle(intptr_t font) const {
    // Handles start at 1, leaving 0 for "none". Handle 1 is the first entry, and with two styles
    // handle 3 gives null.
    if (font <= 0 || font > static_cast<intptr_t>(font_styles_.size())) return nullptr;
    return &font_styles_[static_cast<size_t>(font - 1)];
}

// Makes the object but does not initialise it; the caller sends KV_GUI_OP_INITIALISE afterwards,
// when gui_ is set and callbacks can lead to further dispatches. False leaves gui_ null.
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
    // Marks the time spent in the plug-in's code with the name of its library, as in the other
    // calls into it.
    const platform::plugin_scope inside(record->GetFilename().c_str());
    auto* made = static_cast<ModulePluginGuiObject*>(make(
        record->GetModuleIndex(), KV_MAKE_GUI_OBJECT, module_host_callback_gui, static_cast<void*>(this)));
    // An object of another kind is not ours to call.
    if (made == nullptr || made->signature != KV_SIGNATURE_GUI_OBJECT || made->dispatcher == nullptr)
        return false;
    gui_ = made;
    // A share in the library is held here, so the object's code stays loaded even if the record
    // lets go of its own.
    gui_library_ = record->GetLibrary();
    return true;
}

void CPlugin2::CloseGuiObject() {
    if (gui_ == nullptr) return;
    ModulePluginGuiObject* closing = gui_;
    // Cleared before the plug-in is called: if closing causes another event, DispatchGui finds no
    // object and answers 0.
    gui_ = nullptr;
    {
        const platform::plugin_scope inside(gui_library_ ? gui_library_->path().c_str() : nullptr);
        closing->dispatcher(closing, KV_GUI_OP_CLOSE, 0, 0, nullptr, 0.0f);
    }
    // Only now may the code of the object go.
    gui_library_.reset();
}

// Events for the GUI object, apart from its closing, go through here. Without an object the answer
// is 0, so most callers need no test of their own.
intptr_t CPlugin2::DispatchGui(int32_t opcode, intptr_t index, intptr_t value, void* data, float opt) {
    if (gui_ == nullptr) return 0;
    const platform::plugin_scope inside(gui_library_ ? gui_library_->path().c_str() : nullptr);
    return gui_->dispatcher(gui_, opcode, index, value, data, opt);
}

void CPlugin2::Initialise(bool loaded) {
    CPlugin::Initialise(loaded);
    // An object that already exists is kept. The index tells a new one whether the module came
    // from a stored document (1) or was just inserted (0).
    if (gui_ == nullptr && MakeGuiObject()) DispatchGui(KV_GUI_OP_INITIALISE, loaded ? 1 : 0);
}

void CPlugin2::ReloadDll() {
    // The old object is closed while its library is still held, so nothing of it outlives its code.
    CloseGuiObject();
    // While the base class reloads and notifies the container there is no GUI object, so events
    // raised meanwhile reach no plug-in code.
    CPlugin::ReloadDll();
    // The plug-in starts afresh here, hence 0 for "not loaded from a document".
    if (MakeGuiObject()) DispatchGui(KV_GUI_OP_INITIALISE, 0);
    RequestOwnerDrawnRepaint();
}

void CPlugin2::on_message(int32_t id, my_input_stream& stream) {
    CPlugin::on_message(id, stream);
    // The base class has seen the message already; only the plug-in's own data is passed on.
    if (id != msg_sdk) return;
    int32_t value = 0;
    int32_t count = 0;
    // The buffer has the largest size a message may have, the same bound that
    // KV_GUI_HOST_SEND_TO_ENGINE applies in the other direction.
    std::vector<uint8_t> bytes(static_cast<size_t>(sdk_max_bytes));
    // A message that cannot be read completely is dropped, so the object does not receive partial
    // data.
    if (!read_sdk(stream, value, bytes.data(), count)) return;
    DispatchGui(KV_GUI_OP_ENGINE_DATA, count, value, bytes.data());
}

bool CPlugin2::OnIdle() {
    // True when the object answers anything but 0; with no object it is false.
    return DispatchGui(KV_GUI_OP_IDLE) != 0;
}

void CPlugin2::OnWireAdded(CLine2* wire) {
    CPlugin::OnWireAdded(wire);
    if (wire == nullptr) return;
    // Both ends are examined because a wire may join two plugs of this same module, in which case
    // the object is told once for each.
    for (CPlug2* end : {wire->GetFromPlug(), wire->GetToPlug()})
        if (end != nullptr && end->GetOwner() == this) DispatchGui(KV_GUI_OP_WIRE_ADDED, GetPlugIndex(end));
}

void CPlugin2::RemovePlugIfUnconnected(CPlug2* plug) {
    // Sent before the base class acts, because the plug may be removed there and its index would
    // be lost.
    if (plug != nullptr) DispatchGui(KV_GUI_OP_WIRE_REMOVED, GetPlugIndex(plug));
    CPlugin::RemovePlugIfUnconnected(plug);
}

CPlug2* CPlugin2::PlugAt(intptr_t index) const {
    // The index comes from the plug-in, so it is checked before the conversion to an unsigned
    // type, where -1 would become a huge number.
    if (index < 0 || index >= static_cast<intptr_t>(GetPlugCount())) return nullptr;
    return GetPlug(static_cast<size_t>(index));
}

// Carries out a request of the GUI object. What index, value, data and opt mean depends on the
// opcode; an unknown opcode or an argument that fails its check is answered with 0, usually
// without any change.
intptr_t CPlugin2::HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data, float opt) {
    try {
        switch (opcode) {
        case KV_GUI_HOST_REDRAW:
            Notify(k_picture_changed, 0);
            return 0;
        case KV_GUI_HOST_GET_HANDLE:
            return get_handle();
        case KV_GUI_HOST_SEND_TO_ENGINE: {
            // Here index is the number of bytes and value is a number passed along with them. An
            // empty message may come with a null pointer.
            const intptr_t count = index;
            if (count < 0 || count > sdk_max_bytes || (count > 0 && data == nullptr)) return 0;
            lock_free_fifo* queue = get_patch_engine_link().GetUiToDspQueue(get_handle());
            // Without a queue or an engine object nobody would receive the data, so it is
            // discarded.
            if (queue == nullptr || GetDspObject() == nullptr) return 0;
            my_msg_que_output_stream out(*queue, get_handle(), msg_sdk);
            // The message is sent only when it was written whole.
            if (write_sdk(out, static_cast<int32_t>(value), data, static_cast<int32_t>(count))) out.send();
            return 0;
        }
        case KV_GUI_HOST_SET_SIZE:
            // Limited to the range -1 to 65536; zero or less means no drawn picture, as
            // BuildVisual tests.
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
            // The text is kept in the module so that the returned pointer outlives this call. The
            // next request of this kind overwrites it, so the plug-in must copy what it wants to
            // keep.
            text_buffer_ = platform::utf8_to_cp1252(plug->get_value_text());
            return reinterpret_cast<intptr_t>(text_buffer_.c_str());
        }
        case KV_GUI_HOST_ADD_PLUG: {
            std::string name;
            // The direction must be one of the two known values, and the name must be readable,
            // before anything is added.
            if (!read_plugin_text(data, name) || (value != DR_IN && value != DR_OUT)) return 0;
            auto made = std::make_unique<CPlugFeature4>(this, -1, -1, "", name, static_cast<int>(value),
                                                        static_cast<int>(index), "");
            auto* added = static_cast<CPlugFeature4*>(AddPlugNotify(std::move(made)));
            // The holders are made once the plug belongs to the module; nothing is made if adding
            // it failed.
            if (added != nullptr) added->CreateHolders();
            return 0;
        }
        case KV_GUI_HOST_MAKE_PATCH_PARAMETER: {
            CPlug2* plug = PlugAt(index);
            CPatchManager* patches = GetPatchManager();
            if (plug == nullptr || patches == nullptr) return 0;
            try {
                patches->GetOrCreateParameter(*plug);
            } catch (const patch_parameters_full& full) {
                // The plug stays one value for every patch; nothing unwinds into the plug-in.
                platform::MessageBox(full.what(), {}, platform::mb_ok | platform::mb_icon_warning);
            }
            return 0;
        }
        case KV_GUI_HOST_GET_TEXT_STYLE: {
            // Index names the host, value is the address of the style name and data receives the
            // result; all must be usable or the answer is 0, which is no valid handle.
            owner_drawn_host* host = OpenHost(reinterpret_cast<const void*>(index));
            std::string name;
            owner_drawn_host::text_style style;
            if (host == nullptr || data == nullptr ||
                !read_plugin_text(reinterpret_cast<const char*>(value), name) ||
                !host->GetTextStyle(name, style))
                return 0;
            const ModuleTextStyle out{style.size, static_cast<int32_t>(style.colour), style.background,
                                      style.flags, style.average_char_height};
            std::memcpy(data, &out, sizeof out);
            // One handle per style name, however often it is asked for.
            auto known = std::find(font_styles_.begin(), font_styles_.end(), name);
            if (known == font_styles_.end()) known = font_styles_.insert(font_styles_.end(), name);
            // Position plus 1: the first name asked for gets handle 1, and asking again gives 1
            // once more. FontStyle reverses this, so entries must keep their places.
            return static_cast<intptr_t>(known - font_styles_.begin()) + 1;
        }
        case KV_GUI_HOST_SET_WINDOWED:
            SetOwnerDrawnWindowed(index != 0);
            return 0;
        case KV_GUI_HOST_GET_WINDOW: {
            owner_drawn_host* host = OpenHost(reinterpret_cast<const void*>(index));
            return host != nullptr ? static_cast<intptr_t>(host->GetWindowHandle()) : 0;
        }
        case KV_GUI_HOST_SET_FLAGS:
            // Replaces the whole word, including the bit that KV_GUI_HOST_SET_RESIZABLE changes,
            // so of the two requests the later one decides whether the picture is resizable.
            gui_flags_ = static_cast<int32_t>(index);
            return 0;
        case KV_GUI_HOST_SET_METADATA: {
            CPlug2* plug = PlugAt(index);
            std::string text;
            if (plug == nullptr || plug->GetDirection() != DR_IN || !read_plugin_text(data, text)) return 0;
            generic_feature* variable = plug->GetFeatureVariable();
            // Just enumeration lists and file names take new metadata; a plug with another kind of
            // variable, or with none, is left alone.
            if (auto* list = dynamic_cast<variable_base<short, MetaData_enum>*>(variable))
                list->get_metadata()->set_text(text);
            else if (auto* file = dynamic_cast<variable_base<std::string, MetaData_filename>*>(variable))
                file->get_metadata()->set_text(text);
            return 0;
        }
        case KV_GUI_HOST_SET_CAPTURE:
            if (owner_drawn_host* host = OpenHostOfRecord(data)) host->SetCapture();
            return 0;
        case KV_GUI_HOST_RELEASE_CAPTURE:
            if (owner_drawn_host* host = OpenHostOfRecord(data)) host->ReleaseCapture();
            return 0;
        case KV_GUI_HOST_HAS_CAPTURE: {
            owner_drawn_host* host = OpenHostOfRecord(data);
            return host != nullptr && host->HasCapture() ? 1 : 0;
        }
        case KV_GUI_HOST_WINDOW_HANDLE:
            // Only a window of a host still open: anything else names nothing.
            for (owner_drawn_host* host : open_hosts_)
                if (index != 0 && host->GetWindowHandle() == static_cast<uintptr_t>(index)) return index;
            return 0;
        case KV_GUI_HOST_MAP_POINT: {
            owner_drawn_host* from = OpenHost(reinterpret_cast<const void*>(index));
            owner_drawn_host* to = OpenHost(reinterpret_cast<const void*>(value));
            if (from == nullptr || to == nullptr || data == nullptr) return 0;
            // Data holds x and y and serves as both input and output: the two words are read,
            // mapped into the other host's visual and overwritten.
            const platform::Point p = from->MapPointTo(to->GetVisual(), {words(data)[0], words(data)[1]});
            words(data)[0] = p.x;
            words(data)[1] = p.y;
            return 0;
        }
        case KV_GUI_HOST_LOCAL_TO_WINDOW: {
            owner_drawn_host* host = OpenHost(reinterpret_cast<const void*>(index));
            if (host == nullptr || data == nullptr) return 0;
            const platform::Point p = host->LocalToWindow({words(data)[0], words(data)[1]});
            words(data)[0] = p.x;
            words(data)[1] = p.y;
            return 0;
        }
        case KV_GUI_HOST_INVALIDATE_RECT: {
            owner_drawn_host* host = OpenHost(reinterpret_cast<const void*>(index));
            if (host == nullptr || data == nullptr) return 0;
            const int32_t* r = words(data);
            host->InvalidateRect({r[0], r[1], r[2], r[3]});
            return 0;
        }
        case KV_GUI_HOST_GET_PLUG_VALUE: {
            CPlug2* plug = PlugAt(index);
            if (plug == nullptr || data == nullptr) return 0;
            const std::string text = plug->get_value_text();
            // The value is parsed from the plug's text and written as four bytes: "0.5" as a
            // float, "3" as an int32. For other data types data is untouched, so the plug-in
            // should set it beforehand.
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
            // A float is taken from opt, while integers, enumerations and booleans come from
            // value. A boolean is stored as "1" for any value but 0.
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
            // A size of 0 asks for the length needed, terminator included: "a,b" gives 4. A second
            // call with a buffer of 4 units then receives the whole text.
            if (value == 0) return static_cast<intptr_t>(platform::utf8_to_utf16(metadata).size()) + 1;
            write_wide(metadata, data, value);
            return 0;
        }
        case KV_GUI_HOST_IDLE:
            // The flag mirrors membership of the idle list, so repeated requests neither enter the
            // module twice nor remove it twice, and the destructor knows whether to leave.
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
            // The same buffer is input and output: the name arrives in 8-bit characters and the
            // full path goes back in 16-bit units, cut to fit if needed.
            write_wide(CompleteFilePath(name, ""), data, value);
            return 0;
        }
        case KV_GUI_HOST_HAS_HOST:
            // A caller without a host gets 0 from module_host_callback_gui, so 1 proves that a
            // module is attached.
            return 1;
        case KV_GUI_HOST_REMOVE_PLUG:
            if (CPlug2* plug = PlugAt(index)) RemovePlug(plug);
            return 0;
        case KV_GUI_HOST_DOCUMENT_READY: {
            // A module outside any document is answered like one whose document is not ready.
            CKorvantisDocBase* document = GetDocument();
            return document != nullptr && document->IsReady() ? 1 : 0;
        }
        default:
            return 0;
        }
    } catch (...) {
        // The answer reaches into the document: a plug added with its holders, a patch parameter,
        // text converted, an idle list joined. Any of it may throw (a full memory, a model error
        // of the document's own), and whatever it is must not unwind through the plug-in's C
        // frames: the plug-in hears 0, "nothing done".
        return 0;
    }
}

// --- registration ---------------------------------------------------------------------------------

void register_module_plugin_documents(ModuleFactory& /*catalogue*/) {
    // Both classes have to be known by name before a document that contains them is loaded.
    platform::RegisterRuntimeClass(CPlugin::runtime_class);
    platform::RegisterRuntimeClass(CPlugin2::runtime_class);
    // The model reaches these classes and the engine wrapper only through its services record, so
    // it can create them without depending on the hosting code.
    program_model_services().plugin_editors = editor_factory<CPlugin>();
    program_model_services().plugin_gui_editors = editor_factory<CPlugin2>();
    program_model_services().plugin_engines = &ug_plugin::create_bare;
}

} // namespace kv
