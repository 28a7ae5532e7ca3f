/*
 * Keeps one value per patch for a single plug and holds three places in step: the stored slots,
 * the plug's control and the engine. An edit of the control ends in StoreCurrent, which fills the
 * current slot and queues the value for the engine. A value from the engine enters through
 * on_message and takes the same path with from_engine_flag_ set, so it is not sent back. A program
 * change runs the other way: OnPatchChanged pushes the stored slot to the control and the engine.
 * The base class handles the plug binding, the manager and the file record, while the template
 * handles what depends on the value type.
 */
#include "model/patches/patch_parameter.h"

#include "common/helpers.h"
#include "model/base/file_revisions.h"
#include "model/base/iterator.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "platform/framework/archive.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"

#include <algorithm>
#include <type_traits>

namespace kv {

namespace {

// Declared without a body, so a value type that has no specialization below fails to compile.
template <class T>
struct kind_traits;

template <>
struct kind_traits<short> {
    static constexpr int type_id = PP_TYPE_ENUM;
    static constexpr int dsp_type_id = DSP_PP_TYPE_ENUM;
    // Lower bound of the bytes one value takes in a file. The readers multiply it by the stored
    // count to reject an impossible count before they loop.
    static constexpr int min_archive_size = 2;
};
template <>
struct kind_traits<std::string> {
    static constexpr int type_id = PP_TYPE_TEXT;
    static constexpr int dsp_type_id = DSP_PP_TYPE_TEXT;
    // Texts vary in length, so this is only a floor and the check made with it is looser than for
    // the fixed-size kinds.
    static constexpr int min_archive_size = 1;
};
template <>
struct kind_traits<bool> {
    static constexpr int type_id = PP_TYPE_BOOL;
    static constexpr int dsp_type_id = DSP_PP_TYPE_BOOL;
    static constexpr int min_archive_size = 1;
};
template <>
struct kind_traits<float> {
    static constexpr int type_id = PP_TYPE_FLOAT;
    static constexpr int dsp_type_id = DSP_PP_TYPE_FLOAT;
    static constexpr int min_archive_size = 4;
};
template <>
struct kind_traits<int> {
    static constexpr int type_id = PP_TYPE_INT;
    static constexpr int dsp_type_id = DSP_PP_TYPE_INT;
    static constexpr int min_archive_size = 4;
};

// Highest slot index, 127 for 128 patches. Every clamp below relies on it to stay inside
// patch_values_.
constexpr int last_patch = patch_parameter_manager::patch_count - 1;

// Parameter record fields appeared in these file revisions.
constexpr int revision_name = 95390;
constexpr int revision_flags = 95400;
constexpr int revision_private = 95600;

// Never returns, so callers go on after the test as if the count were known to be non-negative.
[[noreturn]] void bad_count(platform::Archive& ar, const std::string& detail) {
    throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, ar.GetFile().GetFilePath(),
                                     detail);
}

} // namespace

// --- PatchParameter_base ---------------------------------------------------------------------------

PatchParameter_base::PatchParameter_base()
    : name_(this), ignore_program_change_(this), private_flag_(this), midi_controller_(this) {
    midi_controller_.set_value_quiet(-1);
}

// Detaches from the plug, which would otherwise keep an observer pointer to a dead object. A
// parameter that is still listed also reports the change to its manager here.
PatchParameter_base::~PatchParameter_base() {
    SetPlug(nullptr);
}

// The early return keeps the observer registered once per plug. The manager is told last, when
// plug_ already holds the new plug, and so gets the old one as an argument to find its previous
// entry.
void PatchParameter_base::SetPlug(CPlug2* plug) {
    if (plug == plug_) return;
    CPlug2* old_plug = plug_;
    if (plug_ != nullptr) plug_->RemoveObserver(this);
    plug_ = plug;
    if (plug_ != nullptr) plug_->AddObserver(this);
    if (listed_ && manager_ != nullptr) manager_->OnParameterPlugChanged(*this, old_plug);
}

// The plug is not owned and can die first, so the pointer is dropped while the plug announces its
// end. The cast makes the comparison use the plug's Notifier base, whose address may differ from
// that of the plug itself.
int PatchParameter_base::OnNotify(Notifier* notifier, int code, intptr_t /*data*/) {
    if (code == NOTIFY_ENDING && plug_ != nullptr && notifier == static_cast<Notifier*>(plug_))
        SetPlug(nullptr);
    return 0;
}

// Only the MIDI controller is forwarded from here. Value edits reach the engine through
// StoreCurrent instead, and changes of the name or of the two flags send nothing.
void PatchParameter_base::OnFeatureChanged(generic_feature* feature) {
    if (feature == &midi_controller_) SendControllerToDsp();
}

int PatchParameter_base::GetManagerPatch() const {
    return manager_ != nullptr ? manager_->GetCurrentPatch() : 0;
}

// A parameter that ignores program changes lives in slot 0 whatever the manager's patch is: with
// patch 5 current it still reads and writes slot 0, otherwise slot 5.
int PatchParameter_base::GetCurrentIndex() const {
    return ignore_program_change_.get_value() ? 0 : GetManagerPatch();
}

// The two branches must keep the same field order. Storing writes all 128 slots, while reading
// accepts any non-negative count that the remaining data can hold.
void PatchParameter_base::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteInt32(parameter_id_);
        ar.WriteObject(plug_);
        ar.WriteText(name_.get_value());
        ar.WriteByte(ignore_program_change_.get_value() ? 1 : 0);
        ar.WriteInt32(midi_controller_.get_value());
        ar.WriteByte(private_flag_.get_value() ? 1 : 0);
        ar.WriteInt32(GetTypeId());
        ar.WriteInt32(patch_parameter_manager::patch_count);
        WriteValues(ar, 0, patch_parameter_manager::patch_count);
        return;
    }
    const int revision = CDocOb::FileVersion(ar);
    parameter_id_ = ar.ReadInt32();
    if (revision >= rev_patch_parameters_stored) {
        // The container stores its patch manager before its modules: the plug may be met here
        // first and claimed by its module later; one that nobody claims ends with the archive.
        SetPlug(static_cast<CPlug2*>(ar.ReadObject(&CPlug2::runtime_class)));
    }
    // These comparisons are strict: a file of revision 95390 itself is read as having no name.
    // Fields that are absent keep the values the object already has.
    if (revision > revision_name) name_.set_value(ar.ReadText());
    if (revision > revision_flags) {
        ignore_program_change_.set_value(ar.ReadByte() != 0);
        midi_controller_.set_value_quiet(ar.ReadInt32());
    }
    if (revision > revision_private) private_flag_.set_value(ar.ReadByte() != 0);
    (void)ar.ReadInt32(); // the type id again
    const int32_t count = ar.ReadInt32();
    if (count < 0) bad_count(ar, "patch value count");
    // The product is formed in 64 bits because a large 32-bit count times 4 would overflow. The
    // check comes before the loop, so a damaged count fails at once.
    ar.CheckAvailable(static_cast<uint64_t>(count) * static_cast<uint64_t>(MinValueSize()));
    // A count below 128 leaves the remaining slots as they were; values past slot 127 are read and
    // dropped.
    ReadValues(ar, 0, count, last_patch);
}

// Returns the last slot filled. With first 10 and 5 values that is 14; with first 120 and 20
// values the sum 139 is cut to 127. An empty block gives first - 1, an empty range. With
// first_only a whole bank is consumed but only its first value is kept, in slot first.
int PatchParameter_base::ReadRange(platform::Archive& ar, int first, bool first_only) {
    const int32_t count = ar.ReadInt32();
    if (count < 0) bad_count(ar, "patch value count");
    ar.CheckAvailable(static_cast<uint64_t>(count) * static_cast<uint64_t>(MinValueSize()));
    const int keep_last = first_only ? first : last_patch;
    ReadValues(ar, first, count, keep_last);
    return std::min(static_cast<int64_t>(first) + count - 1, static_cast<int64_t>(keep_last));
}

// Shows and sends the current value again only if the range touched it. A parameter that ignores
// program changes is refreshed every time, since its slot 0 need not match the manager's patch
// number.
void PatchParameter_base::RefreshAfterRange(int first, int last) {
    const int current = GetManagerPatch();
    if (GetIgnoreProgramChange() || (first <= current && current <= last)) OnPatchChanged(current);
}

// A parameter that ignores program changes is reduced to its single slot 0, so it stores one value
// whatever range is asked for. A range that is empty after clamping stores a count of 0 and no
// values.
void PatchParameter_base::SerializeRange(platform::Archive& ar, int first, int last, bool first_only) {
    if (GetIgnoreProgramChange()) first = last = 0;
    first = std::clamp(first, 0, last_patch);
    last = std::min(last, last_patch);
    if (ar.IsStoring()) {
        const int n = std::max(0, last - first + 1);
        ar.WriteInt32(n);
        WriteValues(ar, first, n);
        return;
    }
    (void)ReadRange(ar, first, first_only);
    RefreshAfterRange(first, last);
}

lock_free_fifo* PatchParameter_base::GetQueueToEngine() const {
    return manager_ != nullptr ? manager_->GetQueueToEngine() : nullptr;
}

// Flag 0 marks an edit and flag 1 a patch change, as the callers here use it. Texts go out as a
// snapshot when the queue has a store for them; everything else is written into the message
// itself.
void PatchParameter_base::SendValueToDsp(uint8_t flag) {
    lock_free_fifo* queue = GetQueueToEngine();
    if (queue == nullptr) return;
    if (SendValueSnapshot(*queue, flag)) return;
    my_msg_que_output_stream stream(*queue, get_handle(), msg_ppc);
    WritePpc(stream, flag);
    stream.send();
}

void PatchParameter_base::SendControllerToDsp() {
    lock_free_fifo* queue = GetQueueToEngine();
    if (queue == nullptr) return;
    my_msg_que_output_stream stream(*queue, get_handle(), msg_ccid);
    write_controller(stream, midi_controller_.get_value());
    stream.send();
}

// The order is header, value, metadata, and the reader has to follow it. Without a plug or an
// owning module the header carries module handle 0 and plug index -1.
void PatchParameter_base::WriteInitPayload(my_output_stream& stream) {
    CUG* module = plug_ != nullptr ? plug_->GetOwner() : nullptr;
    init_header header;
    header.type_id = GetDspTypeId();
    header.handle = get_handle();
    header.module_handle = module != nullptr ? module->get_handle() : 0;
    header.plug_index = module != nullptr ? module->GetPatchParameterIndex(plug_) : -1;
    header.controller = midi_controller_.get_value();
    write_init_header(stream, header);
    WriteValue(stream);
    WriteMetadata(stream);
}

// Messages with other ids are ignored, and one that cannot be read leaves the parameter unchanged.
void PatchParameter_base::on_message(int32_t id, my_input_stream& stream) {
    if (id == msg_ppc) {
        ReadPpc(stream);
    } else if (id == msg_lern) {
        int32_t code = 0;
        if (!read_controller(stream, code)) return;
        midi_controller_.set_value(code);
    }
}

// --- PatchParameter<T, Meta> -----------------------------------------------------------------------

template <class T, class Meta>
PatchParameter<T, Meta>::PatchParameter(const T& initial) : value_(this), control_(this) {
    patch_values_.fill(initial);
    value_.set_value_quiet(initial);
}

template <class T, class Meta>
PatchParameter<T, Meta>::~PatchParameter() = default;

template <class T, class Meta>
int PatchParameter<T, Meta>::GetTypeId() const {
    return kind_traits<T>::type_id;
}

template <class T, class Meta>
int PatchParameter<T, Meta>::GetDspTypeId() const {
    return kind_traits<T>::dsp_type_id;
}

template <class T, class Meta>
int PatchParameter<T, Meta>::MinValueSize() const {
    return kind_traits<T>::min_archive_size;
}

// For enumerations a stored value that the attached list does not contain is replaced by the
// list's first one in the result only. The slot keeps its own value, so it counts again if a later
// list contains it.
template <class T, class Meta>
T PatchParameter<T, Meta>::GetCurrentValue() {
    const T& stored = patch_values_[static_cast<size_t>(GetCurrentIndex())];
    if constexpr (std::is_same_v<T, short>) {
        // Unattached, no list is known: the stored value stands.
        if (!control_.is_attached()) return stored;
        return static_cast<short>(
            enum_list_value_or_first(GetAttached()->get_metadata()->get_text(), stored));
    } else {
        return stored;
    }
}

// The slot is written first because SendValueToDsp fetches the value through GetCurrentValue;
// sending earlier would transmit the old one. While a value from the engine is being applied,
// nothing is sent.
template <class T, class Meta>
void PatchParameter<T, Meta>::StoreCurrent(const T& v) {
    patch_values_[static_cast<size_t>(GetCurrentIndex())] = v;
    value_.set_value(v);
    if (from_engine_flag_ == 0) SendValueToDsp(0);
}

// During attaching, the control still shows its own value, which must not overwrite the stored
// one. The equality test ends the round trip when the parameter itself has set the control, as in
// OnPatchChanged, so that value is not stored and sent twice.
template <class T, class Meta>
void PatchParameter<T, Meta>::OnControlValueChanged(generic_control* /*control*/) {
    if (attaching_) return;
    const T v = GetAttached()->get_value();
    if (detail::same_value(v, GetCurrentValue())) return;
    StoreCurrent(v);
}

template <class T, class Meta>
void PatchParameter<T, Meta>::OnControlMetadataChanged(generic_control* /*control*/) {
    if (!attaching_) SendMetadata();
}

// Any patch other than the manager's current one is only written to its slot, with no control
// update and no message. For the current patch the slot used is that of GetCurrentIndex, which can
// be 0.
template <class T, class Meta>
void PatchParameter<T, Meta>::SetPatchValue(int patch, const T& value) {
    if (patch < 0 || patch > last_patch) return;
    if (patch != GetManagerPatch()) {
        patch_values_[static_cast<size_t>(patch)] = value;
        return;
    }
    // Setting the control normally calls back into OnControlValueChanged, which stores and sends.
    // Going from 0.2 to 0.5, the slot already holds 0.5 afterwards, so the test below does not
    // send a second time.
    if (control_.is_attached()) GetAttached()->set_value(value);
    // Unattached, or a plug variable that already held the value: step 1 did not run.
    if (!detail::same_value(patch_values_[static_cast<size_t>(GetCurrentIndex())], value))
        StoreCurrent(value);
    value_.set_value(value);
}

// The stored value wins over the one the control had: the guard mutes the callbacks while
// attaching, then the current slot is pushed to the control. A second attach is refused with
// false.
template <class T, class Meta>
bool PatchParameter<T, Meta>::AttachTo(generic_feature* feature) {
    if (control_.is_attached()) return false;
    attaching_ = true;
    const bool attached = control_.attach_to(feature);
    attaching_ = false;
    const T current = GetCurrentValue();
    GetAttached()->set_value(current);
    value_.set_value(current);
    return attached;
}

// The argument is unused: the slot comes from the manager, which must therefore have switched its
// current patch before calling this. The engine gets the value even when both patches hold the
// same one.
template <class T, class Meta>
void PatchParameter<T, Meta>::OnPatchChanged(int /*patch*/) {
    const T current = GetCurrentValue();
    GetAttached()->set_value(current);
    value_.set_value(current);
    SendValueToDsp(1);
}

// Only enumerations and floats have metadata that is sent after the start; for the other kinds
// this does nothing.
template <class T, class Meta>
void PatchParameter<T, Meta>::SendMetadata() {
    if constexpr (std::is_same_v<T, short> || std::is_same_v<T, float>) {
        lock_free_fifo* queue = GetQueueToEngine();
        if (queue == nullptr) return;
        if constexpr (std::is_same_v<T, short>) {
            // A list of any length, parsed here: the engine only swaps it in.
            if (snapshot_store* store = queue->snapshots()) {
                value_snapshot* snapshot =
                    store->adopt(value_snapshot::make_list(GetAttached()->get_metadata()->get_text()));
                my_msg_que_output_stream stream(*queue, get_handle(), msg_plst);
                write_list_snapshot(stream, snapshot);
                if (!stream.send()) store->discard(snapshot);
                return;
            }
        }
        // Reached by floats, and by enumerations when the queue has no snapshot store; the list
        // then travels as plain text.
        my_msg_que_output_stream stream(*queue, get_handle(), msg_meta);
        WriteMetadata(stream);
        stream.send();
    }
}

template <class T, class Meta>
bool PatchParameter<T, Meta>::SendValueSnapshot(lock_free_fifo& queue, uint8_t flag) {
    if constexpr (std::is_same_v<T, std::string>) {
        snapshot_store* store = queue.snapshots();
        if (store == nullptr) return false;
        // One spare buffer for every engine storage the text reaches, so none grows there.
        value_snapshot* snapshot =
            store->adopt(value_snapshot::make_text(GetCurrentValue(), store->room(get_handle())));
        my_msg_que_output_stream stream(queue, get_handle(), msg_ptxt);
        write_text_snapshot(stream, flag, snapshot);
        // A frame that never reached the engine leaves its snapshot with nobody to return it.
        if (!stream.send()) store->discard(snapshot);
        // True means the value was dealt with, even if the send failed. The caller then does not
        // try again with an ordinary message.
        return true;
    } else {
        (void)queue;
        (void)flag;
        return false;
    }
}

template <class T, class Meta>
void PatchParameter<T, Meta>::WriteValue(my_output_stream& stream) {
    write_value(stream, GetCurrentValue());
}

template <class T, class Meta>
void PatchParameter<T, Meta>::WritePpc(my_output_stream& stream, uint8_t flag) {
    write_ppc(stream, flag, GetCurrentValue());
}

// Enumerations write their item list, texts their metadata text and floats their bottom and top.
// Booleans and integers write nothing, so a reader must know the type before it reads on.
template <class T, class Meta>
void PatchParameter<T, Meta>::WriteMetadata(my_output_stream& stream) {
    Meta* meta = GetAttached()->get_metadata();
    if constexpr (std::is_same_v<T, short> || std::is_same_v<T, std::string>) {
        write_text(stream, meta->get_text());
    } else if constexpr (std::is_same_v<T, float>) {
        write_range(stream, meta->get_bottom(), meta->get_top());
    } else {
        (void)meta;
    }
}

// The value takes the normal path, so the slot and the control follow the engine. The flag stops
// StoreCurrent from echoing it, and it has to be cleared again or later edits would never be sent.
template <class T, class Meta>
void PatchParameter<T, Meta>::ReadPpc(my_input_stream& stream) {
    uint8_t flag = 0;
    T v{};
    if (!read_ppc(stream, flag, v)) return;
    from_engine_flag_ = 1;
    SetPatchValue(GetManagerPatch(), v);
    from_engine_flag_ = 0;
}

// Input outside 0..1 is clamped first. For booleans 0.5 already counts as true and 0.49 as false.
// Text and integer parameters ignore the call.
template <class T, class Meta>
void PatchParameter<T, Meta>::SetNormalised(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    if constexpr (std::is_same_v<T, float>) {
        SetPatchValue(GetManagerPatch(), GetAttached()->get_metadata()->normalised_to_value(x));
    } else if constexpr (std::is_same_v<T, short>) {
        const std::string list = GetAttached()->get_metadata()->get_text();
        SetPatchValue(GetManagerPatch(), static_cast<short>(normalised_to_enum_value(list, x)));
    } else if constexpr (std::is_same_v<T, bool>) {
        SetPatchValue(GetManagerPatch(), x >= 0.5f);
    }
}

// Text and integer parameters have no normalised form and answer 0.
template <class T, class Meta>
float PatchParameter<T, Meta>::GetNormalised() {
    if constexpr (std::is_same_v<T, float>) {
        return GetAttached()->get_metadata()->value_to_normalised(GetCurrentValue());
    } else if constexpr (std::is_same_v<T, short>) {
        return enum_index_to_normalised(GetAttached()->get_metadata()->get_text(), GetCurrentValue());
    } else if constexpr (std::is_same_v<T, bool>) {
        return GetCurrentValue() ? 1.0f : 0.0f;
    } else {
        return 0.0f;
    }
}

template <class T, class Meta>
std::string PatchParameter<T, Meta>::GetValueText() {
    T v = GetCurrentValue();
    if constexpr (std::is_same_v<T, short>) {
        return enum_value_to_text(GetAttached()->get_metadata()->get_text(), v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
        return float_to_text(v, -1);
    } else {
        return std::to_string(v);
    }
}

template <class T, class Meta>
void PatchParameter<T, Meta>::CopyPatch(int source, int first, int last) {
    if (source < 0 || source > last_patch) return;
    first = std::max(first, 0);
    last = std::min(last, last_patch);
    if (last < first) return;
    const T value = patch_values_[static_cast<size_t>(source)];
    for (int i = first; i <= last; ++i) patch_values_[static_cast<size_t>(i)] = value;
}

// Copies slot to slot only between parameters of the same value and metadata type; otherwise it
// answers false and changes nothing. An empty range still answers true. The control and the engine
// are not updated here.
template <class T, class Meta>
bool PatchParameter<T, Meta>::CopyRangeFrom(PatchParameter_base& other, int first, int last) {
    auto* same = dynamic_cast<PatchParameter*>(&other);
    if (same == nullptr) return false;
    first = std::max(first, 0);
    last = std::min(last, last_patch);
    for (int i = first; i <= last; ++i)
        patch_values_[static_cast<size_t>(i)] = same->patch_values_[static_cast<size_t>(i)];
    return true;
}

// Writes the slots as stored, not through GetCurrentValue, so an enumeration value missing from
// the current list survives saving. There is no range check: first and first + n - 1 must lie
// within 0..127, which both callers ensure.
template <class T, class Meta>
void PatchParameter<T, Meta>::WriteValues(platform::Archive& ar, int first, int n) {
    for (int i = first; i < first + n; ++i) {
        const T& v = patch_values_[static_cast<size_t>(i)];
        if constexpr (std::is_same_v<T, short>) {
            ar.WriteInt16(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            ar.WriteText(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            ar.WriteByte(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, float>) {
            ar.WriteFloat(v);
        } else {
            ar.WriteInt32(v);
        }
    }
}

// Every value is read even when its slot is not kept, so the archive ends up just behind the
// block. With first 120, n 20 and keep_last 127, slots 120 to 127 are filled and the other 12
// values are dropped.
template <class T, class Meta>
void PatchParameter<T, Meta>::ReadValues(platform::Archive& ar, int first, int n, int keep_last) {
    for (int i = 0; i < n; ++i) {
        T v{};
        if constexpr (std::is_same_v<T, short>) {
            v = ar.ReadInt16();
        } else if constexpr (std::is_same_v<T, std::string>) {
            v = ar.ReadText();
        } else if constexpr (std::is_same_v<T, bool>) {
            v = ar.ReadByte() != 0;
        } else if constexpr (std::is_same_v<T, float>) {
            v = ar.ReadFloat();
        } else {
            v = ar.ReadInt32();
        }
        const int64_t slot = static_cast<int64_t>(first) + i;
        if (slot >= 0 && slot <= keep_last && slot <= last_patch)
            patch_values_[static_cast<size_t>(slot)] = v;
    }
}

// The template's members are defined only in this file, so each kind has to be instantiated here
// for other files to link against it. A new kind needs a line here and a kind_traits
// specialization.
template class PatchParameter<short, MetaData_enum>;
template class PatchParameter<std::string, MetaData_filename>;
template class PatchParameter<bool, MetaData_none>;
template class PatchParameter<float, MetaData_float>;
template class PatchParameter<int, MetaData_none>;

} // namespace kv
