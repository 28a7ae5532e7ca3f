/*
 * Keeps one value per patch for each panel control and carries it between the document, the stored
 * file and the engine. The values live in a table that is replaced as a whole: a setter copies it,
 * changes the copy, publishes it through the slot shared with the engine twin, and then reloads
 * the current patch, which notifies listeners and sends the value. Loading fills the table in
 * Serialize, and Initialise then spreads a value that was stored once for all patches. The slider,
 * list and text controls add their range, choices and file names on top, and the last functions
 * read the blocks of replaced controls and register the modules.
 */
#include "editors/control.h"

#include "common/interface_object.h"
#include "common/plug_value_type.h"
#include "editors/editor_services.h"
#include "editors/self_drawing.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug_panel_rect.h"
#include "model/document/parameter_adapters.h"
#include "model/patches/patch_manager.h"
#include "modules/control/slider_controls.h"
#include "platform/framework/archive.h"
#include "protocol/message_stream.h"
#include "protocol/value_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kv {

namespace {
// A control's stored block by the revision that brought each field (the first written the newer way).
constexpr int32_t rev_slider_appearance = 10;    // older sliders are plain ones
constexpr int32_t rev_patch_values_counted = 19; // a count and the values; before, one text per patch
constexpr int32_t rev_hint = 61;
// From this revision on the id stands in front of the value count.
constexpr int32_t rev_parameter_id = 84;
} // namespace

namespace {
// Which store keeps a control's patch values, by the control's data type: the list number
// (dt_int) in the integers, texts in the texts, double and float controls in the doubles; void
// for a type a control does not hold.
template <class Tag>
struct patch_store {
    using type = void;
};
template <>
struct patch_store<plain_value_tag<int16_t>> {
    using type = int32_t;
};
template <>
struct patch_store<plain_value_tag<std::string>> {
    using type = std::string;
};
template <>
struct patch_store<plain_value_tag<double>> {
    using type = double;
};
// A float control shares the doubles in memory, but Serialize tells the two types apart by their
// tag, so the store alone does not say what a block holds.
template <>
struct patch_store<plain_value_tag<float>> {
    using type = double;
};
template <class Tag>
using patch_store_t = typename patch_store<Tag>::type;
} // namespace

KV_IMPLEMENT_SERIAL(CControl, CUG, 1);
KV_IMPLEMENT_SERIAL(Ctl_Slider, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_Combo, CControl, 1);
KV_IMPLEMENT_SERIAL(Ctl_Text, CControl, 1);

namespace {
constexpr const char* ignore_plug = "Ignore Program Change";
constexpr const char* controller_plug = "MIDI Controller ID";
constexpr const char* nrpn_plug = "MIDI NRPN";

// A plug query: the driven input's value changed elsewhere.
constexpr int query_value_elsewhere = 47;

// A text without a leading number gives 0, so an empty text clears a numeric value; "12 dB" gives
// 12.
int32_t parse_int(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}
double parse_double(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}
} // namespace

// The first table is published here, before a data type is known, so that table_ already points at
// something when a getter or EditTable uses it.
CControl::CControl(Module_Info* record) : CUG(record), slot_(std::make_shared<control_value_slot>()) {
    StoreTable(std::make_unique<control_patch_table>());
    AddOwnParameter(std::make_unique<parameter_cug_xtra2<CControl>>(*this, "Hint", &CControl::SetHint,
                                                                    &CControl::GetHintText, false, ""));
}

CControl::~CControl() = default;

// An index out of range becomes 0, not the nearest end: -1 and max_patches both give patch 0.
int32_t CControl::ClampIndex(int32_t patch) noexcept {
    return patch < 0 || patch >= max_patches ? 0 : patch;
}

// --- patches -------------------------------------------------------------------------------------

int32_t CControl::GetPatchCount() {
    // A control without this plug counts as one that ignores program changes, and holds a single
    // value. The setters check against this count, so switching the plug to "1" puts every patch
    // but 0 out of their reach while the table keeps its full length.
    CPlug2* ignore = FindPlug(ignore_plug);
    if (ignore == nullptr || ignore->GetValueText() == "1") return 1;
    return max_patches;
}

// Gives 0 when programs are not followed or the parent is no container. Otherwise the container's
// number comes back unchecked and may be negative or too high: SyncCurrentIndex turns such a
// number into 0, while the setters refuse it.
int32_t CControl::GetCurrentPatchIndex() {
    if (!FollowsPrograms()) return 0;
    auto* container = dynamic_cast<CContainer*>(GetParent());
    if (container == nullptr) return 0;
    return static_cast<int16_t>(container->GetCurrentPatch());
}

// current_index_ is the copy that the const number getters and the engine messages go by. It
// follows the container only when this runs, so it has to be called before either relies on it.
void CControl::SyncCurrentIndex() {
    const int32_t current = GetCurrentPatchIndex();
    current_index_ = current < 0 ? 0 : ClampIndex(current);
}

// A published table is not changed in place, because the engine may be reading it. An edit takes
// this full copy, changes it and hands it to StoreTable.
std::unique_ptr<control_patch_table> CControl::EditTable() const {
    return std::make_unique<control_patch_table>(*table_);
}

void CControl::StoreTable(std::unique_ptr<control_patch_table> table) {
    const size_t longest = table->longest_text();
    // engine_text_room_ is the length the twin's storages were given when it was built, so only a
    // longer text needs new buffers. They are made before the table is published; otherwise the
    // engine could meet the text without room to take it.
    if (longest > engine_text_room_ && dynamic_cast<const ug_text_entry*>(GetDspObject()) != nullptr) {
        // The engine's text entry may take this text at any program change: a buffer for each
        // storage it reaches (the count the engine gave when its graph was built).
        lock_free_fifo* queue = get_patch_engine_link().GetUiToDspQueue(get_handle());
        snapshot_store* store = queue != nullptr ? queue->snapshots() : nullptr;
        if (store != nullptr) table->room.make(store->room(get_handle()), longest);
    }
    // The slot owns the table after the publish, and table_ is just a plain pointer to it, which
    // must be taken before the move empties the unique_ptr.
    table_ = table.get();
    slot_->publish(std::move(table));
}

void CControl::SetValueDatatype(int32_t datatype) {
    datatype_ = datatype;
    // Storage is set up once, at the first call with one of these three types; later calls change
    // the type and keep the values. Another type, such as float, stays with the table the
    // constructor made.
    if (has_storage_ || (datatype != dt_int && datatype != dt_text && datatype != dt_double)) return;
    has_storage_ = true;
    auto table = std::make_unique<control_patch_table>();
    // Only a text control gets its texts filled to max_patches, which is why code that indexes
    // them compares with texts.size() first.
    if (datatype == dt_text) table->texts.assign(max_patches, std::string());
    StoreTable(std::move(table));
}

// A negative patch means the current one as of the last SyncCurrentIndex; the container is not
// asked again. An index past the end reads patch 0.
int32_t CControl::GetPatchValue(int32_t patch) const noexcept {
    const int32_t i = patch < 0 ? current_index_ : ClampIndex(patch);
    return table_->ints[static_cast<size_t>(i)];
}

double CControl::GetPatchValueDouble(int32_t patch) const noexcept {
    const int32_t i = patch < 0 ? current_index_ : ClampIndex(patch);
    return table_->doubles[static_cast<size_t>(i)];
}

std::string CControl::GetPatchValueText(int32_t patch) {
    if (GetPatchCount() <= 0) return {};
    int32_t i = patch < 0 ? GetCurrentPatchIndex() : patch;
    // The limit here is the patch count, not max_patches as in the number getters. With "Ignore
    // Program Change" on the count is 1, so a request for patch 5 gives the text of patch 0.
    if (i < 0 || i >= GetPatchCount()) i = 0;
    return visit_plug_value_type(datatype_, [&]<class Tag>(Tag) -> std::string {
        using store = patch_store_t<Tag>;
        if constexpr (std::is_same_v<store, int32_t>) {
            return std::to_string(table_->ints[static_cast<size_t>(i)]);
        } else if constexpr (std::is_same_v<store, std::string>) {
            const std::vector<std::string>& texts = table_->texts;
            return static_cast<size_t>(i) < texts.size() ? texts[static_cast<size_t>(i)] : std::string();
        } else if constexpr (std::is_same_v<store, double>) {
            char text[64];
            // The value passes through single precision before it is printed. It comes straight
            // from the table, so the rule a slider applies in its own GetPatchValueDouble has no
            // effect on this text.
            const auto v = static_cast<double>(static_cast<float>(table_->doubles[static_cast<size_t>(i)]));
            // Fewer decimals as the value grows: 0.5 gives "0.500", 2.5 gives "2.50" and 250 gives
            // "250.0". Every negative value is below 1 and so gets three: -40 gives "-40.000".
            const char* format = v < 1.0 ? "%.3f" : (v < 100.0 ? "%.2f" : "%.1f");
            std::snprintf(text, sizeof text, format, v);
            return text;
        } else {
            return "UnSupported Datatype";
        }
    });
}

void CControl::SetPatchValue(int32_t patch, int32_t value) {
    const int32_t current = GetCurrentPatchIndex();
    // A negative patch stands for the current one. When that is itself out of range, the check
    // below drops the edit.
    if (patch < 0) patch = current;
    if (patch < 0 || patch >= GetPatchCount()) return;
    // An equal value ends the call before anything is published, announced or marked as modified.
    if (table_->ints[static_cast<size_t>(patch)] == value) return;
    auto table = EditTable();
    table->ints[static_cast<size_t>(patch)] = value;
    StoreTable(std::move(table));
    // This has to follow StoreTable, because the reload reads the new value through table_ to send
    // it. An edit of another patch is stored without a notification or a message.
    if (patch == current) ReloadCurrentValue(true);
    SetModified();
}

void CControl::SetPatchValueDouble(int32_t patch, double value) {
    const int32_t current = GetCurrentPatchIndex();
    if (patch < 0) patch = current;
    if (patch < 0 || patch >= GetPatchCount()) return;
    // A NaN does not compare equal to itself, so setting one goes through the whole edit each
    // time.
    if (table_->doubles[static_cast<size_t>(patch)] == value) return;
    auto table = EditTable();
    table->doubles[static_cast<size_t>(patch)] = value;
    StoreTable(std::move(table));
    if (patch == current) ReloadCurrentValue(true);
    SetModified();
}

void CControl::SetPatchValueText(int32_t patch, const std::string& text) {
    // Numbers are parsed and passed to the typed setters, texts are stored here by the same steps,
    // and a type without a store ignores the call.
    visit_plug_value_type(datatype_, [&]<class Tag>(Tag) {
        using store = patch_store_t<Tag>;
        if constexpr (std::is_same_v<store, int32_t>) {
            SetPatchValue(patch, parse_int(text));
        } else if constexpr (std::is_same_v<store, std::string>) {
            const int32_t current = GetCurrentPatchIndex();
            if (patch < 0) patch = current;
            // The texts' own size is checked as well as the patch count, since the vector is only
            // filled for a text control.
            if (patch < 0 || patch >= GetPatchCount() || static_cast<size_t>(patch) >= table_->texts.size())
                return;
            if (table_->texts[static_cast<size_t>(patch)] == text) return;
            auto table = EditTable();
            table->texts[static_cast<size_t>(patch)] = text;
            StoreTable(std::move(table));
            if (patch == current) ReloadCurrentValue(true);
            SetModified();
        } else if constexpr (std::is_same_v<store, double>) {
            SetPatchValueDouble(patch, parse_double(text));
        }
    });
}

// Stores without the usual consequences: no comparison, no notification, no message to the engine
// and no modified mark. The limit is max_patches rather than the patch count. Refresh and the
// reading of old blocks use it, and take care of what should follow.
void CControl::SetPatchValueRaw(int32_t patch, const std::string& text) {
    if (patch < 0 || patch >= max_patches) return;
    const auto i = static_cast<size_t>(patch);
    visit_plug_value_type(datatype_, [&]<class Tag>(Tag) {
        using store = patch_store_t<Tag>;
        auto table = EditTable();
        if constexpr (std::is_same_v<store, int32_t>) {
            table->ints[i] = parse_int(text);
        } else if constexpr (std::is_same_v<store, std::string>) {
            if (i >= table->texts.size()) return;
            table->texts[i] = text;
        } else if constexpr (std::is_same_v<store, double>) {
            table->doubles[i] = parse_double(text);
        } else {
            // Leaves before StoreTable, so the unused copy is dropped and the published table
            // stays.
            return;
        }
        StoreTable(std::move(table));
    });
}

void CControl::SetAllPatches(const std::string& text) {
    const int32_t count = GetPatchCount();
    if (count <= 0) return;
    SetPatchValueText(0, text);
    // This runs even when patch 0 already held the text and the setter returned early, so the
    // other patches are brought into line either way. With a count of 1 both bounds are clamped to
    // 0 and patch 0 is copied onto itself.
    CopyPatchValue(0, 1, count - 1);
}

void CControl::CopyPatchValue(int32_t from, int32_t first, int32_t last) {
    const int32_t count = GetPatchCount();
    if (from < 0 || from >= count) return;
    // Both ends are pulled into 0..count - 1, so a caller may pass a bound that is too large. If
    // first still lies above last, no value changes.
    first = std::clamp(first, 0, count - 1);
    last = std::clamp(last, 0, count - 1);
    const auto f = static_cast<size_t>(from);
    auto table = EditTable();
    for (int32_t p = first; p <= last; ++p) {
        const auto i = static_cast<size_t>(p);
        // All the stores are copied whatever the data type is, so the caller need not know which
        // of them the control uses.
        table->ints[i] = table->ints[f];
        table->doubles[i] = table->doubles[f];
        if (i < table->texts.size() && f < table->texts.size()) table->texts[i] = table->texts[f];
    }
    // The whole range goes out in one publication, so the engine cannot see it half copied.
    StoreTable(std::move(table));
    const int32_t current = GetCurrentPatchIndex();
    if (current >= first && current <= last) ReloadCurrentValue(true);
}

// --- the engine twin -----------------------------------------------------------------------------

void CControl::ReloadCurrentValue(bool from_edit) {
    if (GetPatchCount() <= 0) return;
    // The index comes first: listeners may read the value by it, and SendValueToEngine picks its
    // table entry with it.
    SyncCurrentIndex();
    generic_parameter::Notify(NOTIFY_VALUE_CHANGED, from_edit ? 0 : 1);
    // Only an edit is sent. On a program change the engine finds the value of the new patch in the
    // table it already shares.
    if (from_edit) SendValueToEngine();
}

// Without a twin or a queue nothing is sent and nothing is lost, as a twin built later is given
// the slot and the index by CreateDspObject.
void CControl::SendValueToEngine() {
    if (dynamic_cast<ug_control*>(GetDspObject()) == nullptr) return;
    lock_free_fifo* queue = get_patch_engine_link().GetUiToDspQueue(get_handle());
    if (queue == nullptr) return;
    // The table holding the value is already published: a program change that reaches the engine
    // before this message finds it there.
    const auto i = static_cast<size_t>(current_index_);
    // The message carries the index and both numbers whatever the data type is. A text is not in
    // it and is found only in the table.
    const control_value value{current_index_, table_->ints[i], table_->doubles[i]};
    my_msg_que_output_stream stream(*queue, get_handle(), msg_ctlv);
    write_control_value(stream, value);
    stream.send();
}

std::unique_ptr<engine_module> CControl::CreateDspObject() {
    // Tables that a read still held when they were replaced go now.
    slot_->collect();
    // The twin is given current_index_ below, so the index must match the container's patch by
    // then.
    SyncCurrentIndex();
    std::unique_ptr<engine_module> twin = CUG::CreateDspObject();
    auto* control = dynamic_cast<ug_control*>(twin.get());
    if (control != nullptr) control->attach_values(slot_, current_index_);
    // The twin's storages start with room for the texts stored now (ug_text_entry::open).
    engine_text_room_ = std::max(text_reserve, table_ != nullptr ? table_->longest_text() : size_t{0});
    // The announcement goes out after the values are attached. A twin that is not a ug_control is
    // announced with index 0, and a failed creation is not announced.
    if (twin) SendToDspClones(ug_control::notify_created, control != nullptr ? current_index_ : 0);
    return twin;
}

// A control that ignores programs stays on patch 0 and has nothing to announce.
void CControl::OnProgramChange(int) {
    if (FollowsPrograms()) ReloadCurrentValue(false);
}

// Takes the twin's present value back into the document. The raw setter is used so that the value
// is not sent to the engine it just came from, and listeners are told with 1, as for a program
// change.
void CControl::Refresh() {
    auto* twin = dynamic_cast<ug_control*>(GetDspObject());
    if (twin == nullptr) return;
    const int32_t patch = FollowsPrograms() ? GetCurrentPatchIndex() : 0;
    SetPatchValueRaw(patch, twin->get_value_text());
    SetModified();
    generic_parameter::Notify(NOTIFY_VALUE_CHANGED, 1);
}

// --- module operations ---------------------------------------------------------------------------

void CControl::SetParent(CDocOb* container) {
    // Compared before the base call, which replaces the parent. Setting the same parent again
    // therefore keeps the parameter id, while a move into another container draws one that is
    // unique there.
    const bool changed = container != GetParent();
    CUG::SetParent(container);
    if (!changed) return;
    if (auto* c = dynamic_cast<CContainer*>(container)) parameter_id_ = c->MakeUniqueParameterId(*this);
}

DocRect CControl::GetViewRect(int view_kind) {
    return view_kind == VIEW_PANEL ? panel_rect_ : CUG::GetViewRect(view_kind);
}

void CControl::SetViewRect(int view_kind, const DocRect& rect) {
    if (view_kind != VIEW_PANEL) {
        CUG::SetViewRect(view_kind, rect);
        return;
    }
    change_panel_rect(*this, panel_rect_, rect);
}

void CControl::OnLayoutChanged() {
    // The pointer travels as a plain integer, so it is first turned into a CUG*. This class has
    // more than one base, and the address of a base part can differ from that of the whole object;
    // the receiver must cast back to CUG*.
    if (CDocOb* parent = GetParent())
        parent->Notify(NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(static_cast<CUG*>(this)));
    RefreshValue();
}

void CControl::SetTitle(const std::string& title) {
    CUG::SetTitle(title);
    OnLayoutChanged();
}

// The last two branches are also how a changed controller or NRPN number is announced when
// set_midi_controller or set_midi_nrpn writes the plug, since those do not notify after such a
// change.
void CControl::OnPlugValueChanged(CPlug2* plug) {
    CUG::OnPlugValueChanged(plug);
    if (plug == nullptr) return;
    const std::string name = plug->get_name();
    if (name == "Appearance" || name == "Show Readout" || name == "Show Title On Panel")
        OnLayoutChanged();
    else if (name == controller_plug)
        generic_parameter::Notify(NOTIFY_CONTROLLER_CHANGED, 0);
    else if (name == nrpn_plug)
        generic_parameter::Notify(NOTIFY_NRPN_CHANGED, 0);
}

CVisualOb* CControl::CreateVisual(int view_kind) {
    // Without a builder, or when it returns null for this view, the control gets the base class's
    // visual. BuildVisual falls back in the same way.
    if (control_visual_builder* builder = program_editor_services().control_visuals)
        if (CVisualOb* box = builder->CreatePanelBox(*this, view_kind)) return box;
    return CUG::CreateVisual(view_kind);
}

void CControl::BuildVisual(CVisualOb* visual) {
    if (visual == nullptr) return;
    if (control_visual_builder* builder = program_editor_services().control_visuals;
        builder != nullptr && builder->BuildPanelWidgets(*this, *visual))
        return;
    CUG::BuildVisual(visual);
}

// --- the control as a parameter ------------------------------------------------------------------

int CControl::PlugNumber(const std::string& name) {
    CPlug2* plug = FindPlug(name);
    return plug != nullptr ? parse_int(plug->GetValueText()) : (name == nrpn_plug ? 0 : -1);
}

int CControl::get_midi_controller() {
    return PlugNumber(controller_plug);
}

int CControl::get_midi_nrpn() {
    return PlugNumber(nrpn_plug);
}

void CControl::set_midi_controller(int controller) {
    // A changed plug announces the new controller itself (32); an equal one is announced here.
    CPlug2* plug = FindPlug(controller_plug);
    if (plug != nullptr && plug->GetValueText() != std::to_string(controller))
        plug->SetValueText(std::to_string(controller));
    else
        generic_parameter::Notify(NOTIFY_CONTROLLER_CHANGED, 0);
}

// Works as set_midi_controller does: a change is announced by the plug, while an equal number or a
// missing plug is announced here.
void CControl::set_midi_nrpn(int nrpn) {
    CPlug2* plug = FindPlug(nrpn_plug);
    if (plug != nullptr && plug->GetValueText() != std::to_string(nrpn))
        plug->SetValueText(std::to_string(nrpn));
    else
        generic_parameter::Notify(NOTIFY_NRPN_CHANGED, 0);
}

// --- wires ---------------------------------------------------------------------------------------

bool CControl::SetPlugText(const std::string& name, const std::string& text) {
    CPlug2* plug = FindPlug(name);
    // Callers in this document ignore the false, so a setting meant for a plug that this control
    // lacks is simply dropped.
    if (plug == nullptr) return false;
    plug->SetValueText(text);
    return true;
}

void CControl::OnWireAdded(CLine2* wire) {
    if (wire == nullptr) return;
    CPlug2* source = wire->GetFromPlug();
    CPlug2* destination = wire->GetToPlug();
    // Only wires that leave one of this control's own plugs matter here; a wire into one of its
    // inputs changes nothing.
    if (source == nullptr || destination == nullptr || source->GetOwner() != this) return;
    // RemovePlugIfUnconnected resets only for plugs in this list. The entry is made before the
    // file version check, so wires read from a document count too.
    if (std::find(wired_.begin(), wired_.end(), source) == wired_.end()) wired_.push_back(source);
    // Wires a document brings along while it is read keep the values it stored.
    if (GetFileVersion() < current_file_version) return;
    // Only the first active wire shapes the control; a second destination leaves title, range and
    // values alone. A MIDI output has no value to take over.
    if (source->CountActiveConnections() != 1 || source->GetDatatype() == DT_MIDI) return;
    if (destination == source) return;
    SetTitle(destination->get_name());
    hint_.clear();
    plug_range range;
    destination->GetRange(range);
    // The two pairs are passed on in the order of plug_range, high end first. An input whose
    // metadata is not four numbers gives 100, 0, 10, 0, which makes a slider run from 0 to 10.
    SetRange(range.v[0], range.v[1], range.v[2], range.v[3]);
    SetTargetMetadata((destination->GetFlags() & IO_FILENAME) != 0
                          ? destination->GetDescriptor().get_metadata()
                          : std::string());
    RefreshValue();
    const std::string value = destination->GetValueText();
    // An input without a value text leaves the control its own values.
    if (!value.empty()) SetAllPatches(value);
    // This comes after SetAllPatches on purpose. Once the plug reads "1" the patch count is 1, and
    // the destination's value would reach patch 0 alone.
    if ((destination->GetFlags() & IO_IGNORE_PATCH_CHANGE) != 0) SetPlugText(ignore_plug, "1");
}

void CControl::RemovePlugIfUnconnected(CPlug2* plug) {
    // Only the last wire's removal resets: other callers (pasting drops surplus spare plugs)
    // never touch the values.
    const auto was_wired = std::find(wired_.begin(), wired_.end(), plug);
    if (plug != nullptr && was_wired != wired_.end() && plug->GetDirection() != DR_IN &&
        plug->GetWireCount() == 0) {
        // The entry goes before the base call at the end, so the list keeps no pointer to a plug
        // that call may take away. In a locked container it still goes, but range and values stay.
        wired_.erase(was_wired);
        auto* container = dynamic_cast<CContainer*>(GetParent());
        if (container == nullptr || !container->IsLocked()) {
            SetRange(10.0, 0.0, 10.0, 0.0);
            SetTargetMetadata({});
            RefreshValue();
            // An empty text parses as 0 for numbers and is stored as it is by a text control.
            SetAllPatches({});
            SetPlugText(ignore_plug, "0");
        }
    }
    CUG::RemovePlugIfUnconnected(plug);
}

// --- stored block --------------------------------------------------------------------------------

void CControl::Serialize(platform::Archive& ar) {
    CUG::Serialize(ar);
    if (ar.IsStoring()) {
        int32_t n = GetPatchCount();
        auto* container = dynamic_cast<CContainer*>(GetParent());
        // Outside a patch select the values of all patches are cut to the first. The reader
        // notices the count of 1, and Initialise copies that value to the rest.
        if (container != nullptr && !container->IsUnderPatchSelect() && n >= 1) n = 1;
        // The order written here is the one the reading part follows: id, count, values, panel
        // rectangle, hint. A field added to one side must be added to the other at the same place,
        // under a new revision.
        ar.WriteInt32(parameter_id_);
        ar.WriteInt32(n);
        visit_plug_value_type(datatype_, [&]<class Tag>(Tag) {
            using store = patch_store_t<Tag>;
            if constexpr (std::is_same_v<store, int32_t>) {
                for (int32_t i = 0; i < n; ++i) ar.WriteInt32(table_->ints[static_cast<size_t>(i)]);
            } else if constexpr (std::is_same_v<store, std::string>) {
                // The whole array, as readers expect; past the n that count the entries are
                // written empty, since a reader fills them from patch 0 again. Written as they
                // stand in memory, a patch read and saved would store patch 0's text once per
                // patch where the file it came from had it once.
                ar.WriteCount(table_->texts.size());
                for (size_t i = 0; i < table_->texts.size(); ++i)
                    ar.WriteText(i < static_cast<size_t>(std::max(n, 0)) ? table_->texts[i] : std::string());
            } else if constexpr (is_value_v<Tag, double>) {
                // Only a double control's block carries its doubles; a float control's holds
                // none, and its reading below expects none.
                for (int32_t i = 0; i < n; ++i) ar.WriteDouble(table_->doubles[static_cast<size_t>(i)]);
            }
        });
        ar.WriteRect(panel_rect_);
        ar.WriteText(hint_);
        return;
    }
    // Everything is read into locals first: a damaged block throws and changes nothing.
    const int revision = FileVersion(ar);
    int32_t id = parameter_id_;
    int32_t n = 0;
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    std::vector<std::string> texts;
    if (revision >= rev_patch_values_counted) {
        if (revision >= rev_parameter_id) id = ar.ReadInt32();
        n = ar.ReadInt32();
        if (datatype_ == dt_int && n > 0) {
            // The claimed size is checked before the loop, so a damaged count fails at once and
            // does not first grow the vector. A count of 128 needs 512 bytes here, and 1024 for
            // the doubles below.
            ar.CheckAvailable(static_cast<uint64_t>(n) * 4);
            for (int32_t i = 0; i < n; ++i) ints.push_back(ar.ReadInt32());
        } else if (datatype_ == dt_double && n > 0) {
            ar.CheckAvailable(static_cast<uint64_t>(n) * 8);
            for (int32_t i = 0; i < n; ++i) doubles.push_back(ar.ReadDouble());
        } else if (datatype_ == dt_text) {
            // The texts bring their own count, and n does not limit them here; it only serves to
            // recognise a single stored value further down.
            const uint32_t count = ar.ReadCount(4);
            for (uint32_t i = 0; i < count; ++i) texts.push_back(ar.ReadText());
        }
    } else {
        // The older layout has neither an id nor n and holds texts for every data type, so the
        // values are parsed only when they are stored below.
        const uint32_t count = ar.ReadCount(4);
        for (uint32_t i = 0; i < count; ++i) texts.push_back(ar.ReadText());
    }
    const platform::Rect rect = ar.ReadRect();
    std::string hint = hint_;
    if (revision >= rev_hint) hint = ar.ReadText();

    parameter_id_ = id;
    panel_rect_ = rect;
    hint_ = hint;
    if (revision >= rev_patch_values_counted) {
        // Counts above the stored patches are read whole and cut to what the control keeps.
        auto table = EditTable();
        for (size_t i = 0; i < ints.size() && i < max_patches; ++i) table->ints[i] = ints[i];
        for (size_t i = 0; i < doubles.size() && i < max_patches; ++i) table->doubles[i] = doubles[i];
        if (datatype_ == dt_text) {
            // Pads a short array with empty texts or cuts a long one, so that a text control's
            // table has its full length.
            texts.resize(max_patches);
            table->texts = std::move(texts);
        }
        StoreTable(std::move(table));
        // One stored value for a control that has several patches: the copying waits for
        // Initialise.
        single_value_ = n == 1 && GetPatchCount() > 1;
    } else {
        const int32_t count = GetPatchCount();
        // Each patch in use must have its own text, because the loop below indexes the texts by
        // patch; extra texts are ignored.
        if (static_cast<int32_t>(texts.size()) < count)
            throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, {},
                                             "fewer control values than patches");
        for (int32_t i = 0; i < count; ++i) SetPatchValueRaw(i, texts[static_cast<size_t>(i)]);
    }
}

void CControl::Initialise(bool loaded) {
    CUG::Initialise(loaded);
    if (loaded && single_value_) {
        if (datatype_ == dt_text && table_->texts.size() != max_patches) {
            auto table = EditTable();
            table->texts.resize(max_patches);
            StoreTable(std::move(table));
        }
        // Only for a block that held one value: a stored 7 for patch 0 becomes 7 in every patch
        // the control now has. A new control does not come here, as loaded is false for it.
        CopyPatchValue(0, 1, GetPatchCount() - 1);
    }
}

// --- concrete controls ---------------------------------------------------------------------------

Ctl_Slider::Ctl_Slider(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_double);
    TakeRange();
}

// Keeps the plugs' numbers in members so that the const noexcept GetPatchValueDouble need not look
// up plugs. The copies are renewed at construction, after loading, before the twin is built and
// when one of the three plugs changes. Missing plugs give 0 to 10 and appearance 0.
void Ctl_Slider::TakeRange() {
    const CPlug2* lo = FindPlug("Lo Value");
    const CPlug2* hi = FindPlug("Hi Value");
    const CPlug2* appearance = FindPlug("Appearance");
    lo_ = lo != nullptr ? static_cast<float>(parse_double(const_cast<CPlug2*>(lo)->GetValueText())) : 0.0f;
    hi_ = hi != nullptr ? static_cast<float>(parse_double(const_cast<CPlug2*>(hi)->GetValueText())) : 10.0f;
    appearance_ = appearance != nullptr ? parse_int(const_cast<CPlug2*>(appearance)->GetValueText()) : 0;
}

bool Ctl_Slider::GetFeature(int index, feature_info& info) {
    if (!CUG::GetFeature(index, info)) return false;
    // A plain module keeps its name plug folded away; a slider shows it.
    info.extra = 0;
    return true;
}

void Ctl_Slider::Initialise(bool loaded) {
    CControl::Initialise(loaded);
    TakeRange();
}

std::unique_ptr<engine_module> Ctl_Slider::CreateDspObject() {
    TakeRange();
    return CControl::CreateDspObject();
}

void Ctl_Slider::OnPlugValueChanged(CPlug2* plug) {
    if (plug != nullptr) {
        const std::string name = plug->get_name();
        // Renewed before the base call, which for "Appearance" announces a new layout; whoever
        // reacts to that must already get the new numbers.
        if (name == "Lo Value" || name == "Hi Value" || name == "Appearance") TakeRange();
    }
    CControl::OnPlugValueChanged(plug);
    // The base class does nothing special for the two range plugs, but a new range moves the
    // position of an unchanged value, so it is refreshed here.
    if (plug != nullptr && (plug->get_name() == "Lo Value" || plug->get_name() == "Hi Value")) RefreshValue();
}

void Ctl_Slider::UpgradeAfterLoad(int file_version) {
    CControl::UpgradeAfterLoad(file_version);
    // A document of version 9 is set to appearance 0, while one of version 10 keeps what it
    // stored.
    if (file_version < rev_slider_appearance) SetPlugText("Appearance", "0");
}

double Ctl_Slider::GetPatchValueDouble(int32_t patch) const noexcept {
    // The base method is named in full because the plain name would call this one again without
    // end.
    return button_value(CControl::GetPatchValueDouble(patch), appearance_, lo_, hi_);
}

float Ctl_Slider::get_normalised() {
    const double lo = GetLo();
    const double span = static_cast<double>(GetHi()) - lo;
    if (span == 0.0) return 0.0f; // an empty range has no position but its start
    // The position within the range: with 0 to 10 a value of 2.5 gives 0.25. A reversed range
    // works as well: from 10 down to 0 the same value gives (2.5 - 10) / -10 = 0.75.
    const double n = (GetPatchValueDouble(-1) - lo) / span;
    // A NaN would pass through std::clamp unchanged, so it is caught first. Values outside the
    // range give 0 or 1.
    return std::isnan(n) ? 0.0f : static_cast<float>(std::clamp(n, 0.0, 1.0));
}

// The inverse of get_normalised for the current patch: 0.25 on a range of 0 to 10 stores 2.5. x is
// not clamped, so 1.2 stores 12.
void Ctl_Slider::set_normalised(float x) {
    const double lo = GetLo();
    SetPatchValueDouble(-1, lo + (static_cast<double>(GetHi()) - lo) * static_cast<double>(x));
}

std::string Ctl_Slider::normalised_to_text(float x) {
    const double lo = GetLo();
    char text[64];
    // Three decimals at any size, unlike GetPatchValueText: 0.25 on a range of 0 to 10 reads
    // "2.500" here and "2.50" there. Nothing is stored.
    std::snprintf(text, sizeof text, "%.3f",
                  lo + (static_cast<double>(GetHi()) - lo) * static_cast<double>(x));
    return text;
}

// Only the second pair counts, and its high end comes first. The ends are stored as text with
// three decimals, so 0.0004 becomes "0.000". The plugs' change notices then bring lo_ and hi_ up
// to date.
void Ctl_Slider::SetRange(double, double, double hi, double lo) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", lo);
    SetPlugText("Lo Value", text);
    std::snprintf(text, sizeof text, "%.3f", hi);
    SetPlugText("Hi Value", text);
}

void Ctl_Slider::ConvertFromPushButton(CControl& old) {
    TakePlugsFrom(&old);
    CPlug2* lo_plug = old.FindPlug("Lo Value");
    CPlug2* hi_plug = old.FindPlug("Hi Value");
    // Single precision, as the old button kept them.
    const auto lo = static_cast<double>(
        static_cast<float>(lo_plug != nullptr ? parse_double(lo_plug->GetValueText()) : 0.0));
    const auto hi = static_cast<double>(
        static_cast<float>(hi_plug != nullptr ? parse_double(hi_plug->GetValueText()) : 10.0));
    // A button kept on or off per patch, and the slider keeps one of its two ends: with a range of
    // 0 to 5 a stored 1 becomes 5 and a stored 0 stays 0. Patches past the slider's count are
    // refused by the setter, so the loop may run to max_patches.
    for (int32_t i = 0; i < max_patches; ++i)
        SetPatchValueDouble(i, old.GetPatchValueDouble(i) > 0.0 ? hi : lo);
    CPlug2* toggle = old.FindPlug("Toggle");
    SetPlugText("Appearance", toggle != nullptr && toggle->GetValueText() == "1" ? "5" : "4");
}

Ctl_Text::Ctl_Text(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_text);
}

void Ctl_Text::SetTargetMetadata(const std::string& text) {
    // Without this check an unchanged text would announce a new layout each time.
    if (text == target_metadata_) return;
    target_metadata_ = text;
    OnLayoutChanged();
}

CPlug2* Ctl_Text::FileNameTarget() {
    CPlug2* out = FindPlug("Text Out");
    if (out == nullptr) return nullptr;
    // The output's own flag wins; otherwise the first wired input that takes a file name decides,
    // so the order of the wires matters when there are several.
    if ((out->GetFlags() & IO_FILENAME) != 0) return out;
    // The output's own record carries no file kind: the entry carries a file name when it drives
    // an input that takes one (as stored documents bring it along, without taking its metadata).
    for (CLine2* wire : out->GetWires())
        if (CPlug2* to = wire->GetToPlug(); to != nullptr && to != out && (to->GetFlags() & IO_FILENAME) != 0)
            return to;
    return nullptr;
}

bool Ctl_Text::wants_browse_button() {
    return FileNameTarget() != nullptr;
}

std::string Ctl_Text::get_file_extension() {
    CPlug2* target = FileNameTarget();
    return target != nullptr ? target->get_file_extension() : std::string();
}

std::string Ctl_Text::get_metadata_text() {
    if (!IsProgramNameList()) return {};
    std::string list;
    const int32_t count = GetPatchCount();
    for (int32_t i = 0; i < count; ++i) {
        std::string name = GetPatchValueText(i);
        // A separator inside a name would shift every later item.
        std::replace(name.begin(), name.end(), ',', ';');
        std::replace(name.begin(), name.end(), '=', ':');
        if (i > 0) list += ',';
        list += name;
        // The first item alone gets a number, and the later ones count on from it: the names
        // "Lead" and "Pad, soft" give "Lead=0,Pad; soft", where the second item has the value 1.
        if (i == 0) list += "=0";
    }
    return list;
}

int Ctl_Text::get_max_value() {
    // The items are numbered from 0, so the last of 128 has the value 127.
    return IsProgramNameList() ? GetPatchCount() - 1 : CControl::get_max_value();
}

Ctl_Combo::Ctl_Combo(Module_Info* record) : CControl(record) {
    SetValueDatatype(dt_int);
}

std::string Ctl_Combo::get_metadata_text() {
    CPlug2* choice = FindPlug("Choice");
    std::string list = choice != nullptr ? choice->get_metadata_text() : std::string();
    return list.empty() ? std::string("<none>") : list;
}

std::unique_ptr<engine_module> Ctl_Combo::CreateDspObject() {
    std::unique_ptr<engine_module> twin = CControl::CreateDspObject();
    // The twin gets the choices as they stand when it is built, and this can only be done after
    // the base class has made it.
    if (auto* combo = dynamic_cast<ug_combobox*>(twin.get())) combo->choice_list = get_metadata_text();
    return twin;
}

void Ctl_Combo::QueryPlug(CPlug2* plug, CPlug2* asking, int code) {
    if (plug == nullptr || plug->get_name() != "Choice") {
        CControl::QueryPlug(plug, asking, code);
        return;
    }
    if (code == QUERY_LIST_WIRED) {
        CPlug2* appearance = FindPlug("Appearance");
        // With an appearance other than 0 a new list means a new layout; with 0 it is enough to
        // announce the list.
        if (appearance != nullptr && parse_int(appearance->GetValueText()) != 0)
            OnLayoutChanged();
        else
            notify_list_changed();
        return;
    }
    // The control takes over the value of the asking plug. Without that plug there is nothing to
    // read, and the query goes to the base class.
    if (code == query_value_elsewhere && asking != nullptr) {
        set_value_text(asking->GetValueText());
        return;
    }
    CControl::QueryPlug(plug, asking, code);
}

// --- blocks of replaced controls -----------------------------------------------------------------

void read_legacy_control_data(platform::Archive& ar, CUG& module, int datatype) {
    // Reads a block in the layout that CControl::Serialize knows, for a module that no longer
    // stores it. The values go into a record for the patch manager, and every field is read in
    // turn even when it is not kept, so that the archive stands at the end of the block
    // afterwards.
    const int revision = CDocOb::FileVersion(ar);
    auto record = std::make_unique<pending_patch_values>();
    record->data_type = datatype;
    if (revision < rev_patch_values_counted) {
        const uint32_t count = ar.ReadCount(4);
        // Texts of the oldest layout are read just to move past them; the record gets no values
        // from them.
        for (uint32_t i = 0; i < count; ++i) (void)ar.ReadText();
    } else {
        if (revision >= rev_parameter_id) record->parameter_id = ar.ReadInt32();
        const int32_t n = ar.ReadInt32();
        // Every stored value is read; the record keeps what the patches can hold.
        visit_plug_value_type(datatype, [&]<class Tag>(Tag) {
            using store = patch_store_t<Tag>;
            if constexpr (std::is_same_v<store, int32_t>) {
                if (n > 0) ar.CheckAvailable(static_cast<uint64_t>(n) * 4);
                // Filled to full length with zeros, so patches that the block does not cover read
                // 0. The texts below are not padded and can be fewer than max_patches.
                record->int_values.assign(CControl::max_patches, 0);
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t v = ar.ReadInt32();
                    // The index test stands after the read: values beyond the last patch are
                    // dropped but still consumed, or the rectangle would be read from the wrong
                    // place.
                    if (i < CControl::max_patches) record->int_values[static_cast<size_t>(i)] = v;
                }
            } else if constexpr (std::is_same_v<store, std::string>) {
                const uint32_t count = ar.ReadCount(4);
                for (uint32_t i = 0; i < count; ++i) {
                    std::string text = ar.ReadText();
                    if (i < CControl::max_patches) record->texts.push_back(std::move(text));
                }
            } else if constexpr (std::is_same_v<store, double>) {
                if (n > 0) ar.CheckAvailable(static_cast<uint64_t>(n) * 8);
                record->double_values.assign(CControl::max_patches, 0.0);
                for (int32_t i = 0; i < n; ++i) {
                    const double v = ar.ReadDouble();
                    if (i < CControl::max_patches) record->double_values[static_cast<size_t>(i)] = v;
                }
            }
        });
    }
    const platform::Rect rect = ar.ReadRect();
    // Only a self-drawing module takes the stored panel rectangle; for another module it is read
    // and dropped.
    if (auto* drawing = dynamic_cast<Ctl_SelfDrawing2*>(&module)) drawing->SetViewRect(VIEW_PANEL, rect);
    if (revision >= rev_hint) (void)ar.ReadText();

    record->name = module.GetTitle();
    if (auto* control = dynamic_cast<CControl*>(&module)) {
        // The plug's text replaces the title even when it is empty; the title stays only if there
        // is no such plug.
        if (CPlug2* short_name = control->FindPlug("Short Name")) record->name = short_name->GetValueText();
        CPlug2* ignore = control->FindPlug(ignore_plug);
        record->ignore_program_change = ignore != nullptr && parse_int(ignore->GetValueText()) != 0;
        record->controller_number = control->get_midi_controller();
        record->parameter_number = control->get_midi_nrpn();
    } else {
        record->ignore_program_change = false;
        // The same numbers that PlugNumber gives for missing plugs: -1 for no controller and 0 for
        // the NRPN.
        record->controller_number = -1;
        record->parameter_number = 0;
    }
    // Ownership of the record passes to the patch manager, filed under the module's address.
    CPatchManager::pending_patch_values_add(&module, std::move(record));
}

// A new control needs both steps: its runtime class registered, and a row that ties its catalogue
// name to its factory.
void register_editor_modules(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CControl::runtime_class);
    platform::RegisterRuntimeClass(Ctl_Slider::runtime_class);
    platform::RegisterRuntimeClass(Ctl_Combo::runtime_class);
    platform::RegisterRuntimeClass(Ctl_Text::runtime_class);
    static constexpr module_row rows[] = {{"Slider", nullptr, editor_factory<Ctl_Slider>()},
                                          {"List Entry", nullptr, editor_factory<Ctl_Combo>()},
                                          {"Text Entry", nullptr, editor_factory<Ctl_Text>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
