/*
 * Gives plugs that do not take everything from their module's descriptor their own name,
 * direction, datatype and value holder. A point on a container wall starts unassigned; its first
 * wire finds or makes a partner across the wall through plug_owner, and both then take their
 * datatype, name and opposite directions from the plug at the wire's other end. Later questions
 * about flags, metadata or files are passed to the real plug found by following partners and wires
 * through the walls. Feature plugs ask their module for the feature, or own a holder built from
 * their datatype. Fields are read in the order they were written, and holders are built only once
 * the fields that choose their type are known.
 */
#include "model/document/objects/plug_kinds.h"

#include "common/helpers.h"
#include "model/base/control.h"
#include "model/base/variable.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/container_base.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug_owner.h"
#include "model/document/objects/plug_value.h"
#include "platform/framework/archive.h"

namespace kv {

KV_IMPLEMENT_SERIAL(CPlugNameable, CPlug2, 1);
KV_IMPLEMENT_SERIAL(CPlugIO2, CPlugNameable, 1);
KV_IMPLEMENT_SERIAL(CPlugControled, CPlugNameable, 1);
KV_IMPLEMENT_SERIAL(CPlugFeature, CPlug2, 1);
KV_IMPLEMENT_SERIAL(CPlugFeature2, CPlugFeature, 1);
KV_IMPLEMENT_SERIAL(CPlugFeature3, CPlugFeature, 1);
KV_IMPLEMENT_SERIAL(CPlugFeature4, CPlugFeature, 1);
KV_IMPLEMENT_SERIAL(CPlugGui, CPlug2, 1);

namespace {
// Plug fields by the revision that brought them (the first written the newer way).
constexpr int32_t rev_io_plug_name_in_base = 29; // before, the name followed the direction
constexpr int32_t rev_io_plug_datatype = 94962;
constexpr int32_t rev_feature_plug_flags = 95162;
} // namespace

namespace {

using text_variable = variable_base<std::string, MetaData_filename>;
using enum_variable = variable_base<short, MetaData_enum>;

// A relay of the datatype (the value holder of inputs that mirror what drives them).
std::unique_ptr<generic_feature> make_relay(int datatype, bool with_bool) {
    return make_for_datatype(datatype,
                             [with_bool]<class T, class Meta>() -> std::unique_ptr<generic_feature> {
                                 // A wall input asks for bool relays too; CPlugFeature3 does not,
                                 // so a bool datatype gives it null here instead of a relay.
                                 if (std::is_same_v<T, bool> && !with_bool) return nullptr;
                                 return std::make_unique<control_relay<T, Meta>>();
                             });
}

// A plain variable of the datatype; a list takes the metadata as its list, a text as its file
// kind.
template <template <class, class> class Variable, class... Args>
std::unique_ptr<generic_feature> make_variable(int datatype, const std::string& metadata, Args... args) {
    return make_for_datatype(datatype, [&]<class T, class Meta>() -> std::unique_ptr<generic_feature> {
        auto v = std::make_unique<Variable<T, Meta>>(args...);
        // Decided at compile time, so the metadata of the other value types needs no set_text.
        if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, std::string>)
            v->get_metadata()->set_text(metadata);
        return v;
    });
}

template <class T, class Meta>
using plain_variable = variable<T, Meta>;

// A control of the datatype that reports its changes to the module (a GUI output's value side).
std::unique_ptr<generic_control> make_control_addin(int datatype, has_features* owner) {
    return make_for_datatype(datatype, [owner]<class T, class Meta>() -> std::unique_ptr<generic_control> {
        return std::make_unique<control_addin<T, Meta>>(owner);
    });
}

// The float value of a user output plug: a change moves the plug's normalised value (value x
// 0.1), which writes the plug's value text and comes back here with the same value.
class variable_float_normalised_plug final : public variable<float, MetaData_float> {
  public:
    explicit variable_float_normalised_plug(CPlug2& plug) : plug_(plug) {}

    // Example for a DT_FSAMPLE plug: the value 5 becomes normalised 0.5,
    // CPlugControled::set_normalised multiplies by 10 and stores the text for 5, and that text
    // sets this variable to 5 again. The second call finds busy_ set and ends the circle.
    void on_value_changed() override {
        variable<float, MetaData_float>::on_value_changed();
        // Tested after the base call, so the base still hears of the nested change; only the write
        // back to the plug is cut off.
        if (busy_) return;
        busy_ = true;
        plug_.set_normalised(get_value() * 0.1f);
        busy_ = false;
    }

  private:
    // The plug owns this holder once it is bound, so the reference lasts as long as the holder
    // needs it.
    CPlug2& plug_;
    bool busy_ = false;
};

// A new name for a plug that carries its own: observers hear code 10, the module refreshes its
// plug lists and the document is marked modified. False when the name did not change.
bool store_name(CPlug2& plug, std::string& field, const std::string& name) {
    // Renaming to the same text must stay silent: SetName on two wall partners calls back and
    // forth, and this test is what ends it.
    if (field == name) return false;
    field = name;
    // The data is the address of the plug's own string, already holding the new name and good only
    // while the plug lives.
    plug.Notify(NOTIFY_NAME_CHANGED, reinterpret_cast<intptr_t>(&field));
    // A plug without an owner is still renamed, but no module refreshes and no document is marked.
    if (plug_owner* owner = plug.GetPlugOwner()) {
        owner->OnPlugsChanged(&plug);
        owner->GetOwnerObject().SetModified();
    }
    return true;
}

// Wall plugs forward queries to their partners; a chain of unassigned points could bounce one
// back and forth. The depth of the walk on the calling thread: documents on other threads walk
// their own.
thread_local int wall_query_depth = 0;

} // namespace

// --- Tracing through walls --------------------------------------------------------------------

CPlug2* CPlug2::TraceThroughContainers(CPlug2* plug, int direction) {
    // Walks from the plug in one direction: DR_OUT leads towards the source of the signal, DR_IN
    // towards its destination. A plug facing the wanted way is crossed through its wall, another
    // is left along its first wire. Example with DR_OUT: a wall output goes to its partner, a wall
    // input, whose first wire leads to a module's output; that has no partner, so the walk ends
    // there.
    if (plug == nullptr) return nullptr;
    constexpr int max_steps = 1000;
    // Counted over both passes and not reset, so a loop of plugs that never comes back to the
    // start still ends after 1000 steps.
    int steps = 0;
    int d = direction;
    for (;;) {
        CPlug2* current = plug;
        while (steps < max_steps) {
            CPlug2* next = current->GetDirection() == d ? current->GetPartner() : current->GetFirstPartner();
            // Ends at a dead end, on coming back to the start, or before a wall point that has no
            // direction yet.
            if (next == nullptr || next == plug || next->GetDirection() == DR_CONTAINER_IO) break;
            current = next;
            ++steps;
        }
        // Stopping on a wall plug means that no real plug lies this way. A DR_IN search then
        // starts again from the first plug towards DR_OUT; a DR_OUT search has only the one pass.
        if (dynamic_cast<CPlugIO2*>(current) == nullptr) return current;
        if (d == DR_IN) {
            d = DR_OUT;
            continue;
        }
        // Failure gives back the starting plug, not null, so callers compare the result with the
        // plug they started from or test it for a wall plug.
        return plug;
    }
}

// --- CPlugNameable ----------------------------------------------------------------------------

CPlugNameable::CPlugNameable(CUG* owner, int index, std::string value_text, std::string name)
    : CPlug2(owner, index, std::move(value_text)), name_(std::move(name)) {}

// The wires and observers must leave here, while the name still exists; by the time ~CPlug2 runs,
// the members of this kind are gone.
CPlugNameable::~CPlugNameable() {
    ReleaseLinks();
}

void CPlugNameable::Serialize(platform::Archive& ar) {
    CPlug2::Serialize(ar);
    // Reading sets the field directly, so loading a name tells no observer, partner or module.
    if (ar.IsStoring())
        ar.WriteText(name_);
    else
        name_ = ar.ReadText();
}

void CPlugNameable::SetName(const std::string& name) {
    if (!store_name(*this, name_, name)) return;
    // Our own name is stored before this call. The partner stores its name and calls back here,
    // where store_name finds nothing to change and the exchange stops.
    if (CPlug2* partner = GetPartner()) partner->SetName(name);
}

// --- CPlugIO2 ---------------------------------------------------------------------------------

CPlugIO2::CPlugIO2(CUG* owner, int index, std::string value_text, std::string name)
    : CPlugNameable(owner, index, std::move(value_text), std::move(name)), direction_(DR_CONTAINER_IO),
      datatype_(DT_FSAMPLE) {}

// The partner forgets this plug before the base destructor lets the wires go. A partner that
// already names another plug keeps that link.
CPlugIO2::~CPlugIO2() {
    if (partner_ != nullptr && partner_->partner_ == this) partner_->partner_ = nullptr;
}

// Keeps the links mutual. If A is paired with B and C with D, A.SetPartner(C) pairs A with C and
// leaves B and D without a partner. Null only undoes the present pairing. Directions, datatypes
// and names stay as they were, and callers rule out the plug itself as partner.
void CPlugIO2::SetPartner(CPlugIO2* partner) {
    if (partner_ != nullptr && partner_->partner_ == this) partner_->partner_ = nullptr;
    partner_ = partner;
    if (partner == nullptr) return;
    if (partner->partner_ != nullptr && partner->partner_ != this) partner->partner_->partner_ = nullptr;
    partner->partner_ = this;
}

void CPlugIO2::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        CPlugNameable::Serialize(ar);
        // Direction and datatype take 16 bits each, so their values must fit int16_t; the datatype
        // -1 that Initialise looks for does.
        ar.WriteInt16(static_cast<int16_t>(direction_));
        ar.WriteObject(partner_);
        ar.WriteInt16(static_cast<int16_t>(datatype_));
        return;
    }
    // The order of the fields depends on the revision: 28 and older hold base, direction, name; 29
    // and newer hold base, name, direction. Reading them the wrong way round would misplace
    // everything that follows.
    const int revision = CDocOb::FileVersion(ar);
    if (revision < rev_io_plug_name_in_base) {
        // Files this old stored the name after the direction, so the nameable base's part is
        // skipped on purpose.
        CPlug2::Serialize(ar); // NOLINT(bugprone-parent-virtual-call)
        direction_ = ar.ReadInt16();
        name_ = ar.ReadText();
    } else {
        CPlugNameable::Serialize(ar);
        direction_ = ar.ReadInt16();
    }
    // The partner belongs to the module on the other side of the wall. Linked both ways, as an
    // edit links them: a damaged file may name a partner that names another plug, and a one-way
    // link would outlive the partner it points at.
    CPlugIO2* partner = ar.ReadRef<CPlugIO2>();
    SetPartner(partner != this ? partner : nullptr);
    // Older files leave the datatype as constructed; if that is -1, Initialise takes it from the
    // far end.
    if (revision >= rev_io_plug_datatype) datatype_ = ar.ReadInt16();
}

void CPlugIO2::Initialise(bool loaded) {
    // The relay is what GetFeatureControl answers for an input, so it has to exist before
    // CPlug2::Initialise binds GUI plugs.
    if (loaded && IsGuiPlug() && GetDirection() == DR_IN && GetBoundVariable() == nullptr)
        SetBoundVariable(make_relay(datatype_, true));
    CPlug2::Initialise(loaded);
    // Runs only after the whole document was read, since the far end is reached through partners
    // and wires. When the search ends on this plug itself there is nothing to copy and the
    // datatype stays -1.
    if (loaded && datatype_ == -1) {
        CPlug2* far = GetFarEnd();
        if (far != nullptr && far != this) datatype_ = far->GetDatatype();
    }
}

generic_feature* CPlugIO2::GetFeatureVariable() {
    if (!IsGuiPlug()) return nullptr;
    CPlug2* far = GetFarEnd();
    // A wall plug at the end, possibly this one, is not asked: it would search in its turn and the
    // calls could go round without end.
    if (far == nullptr || dynamic_cast<CPlugIO2*>(far) != nullptr) return nullptr;
    return far->GetFeatureVariable();
}

generic_control* CPlugIO2::GetFeatureControl() {
    generic_feature* variable = nullptr;
    // An output has its value at the source, so the search goes through the walls to the real
    // plug; getting this plug back means there is none. An input answers with its own relay.
    if (GetDirection() == DR_OUT) {
        CPlug2* traced = TraceThroughContainers(this, DR_OUT);
        if (traced == nullptr || traced == this) return nullptr;
        variable = traced->GetFeatureVariable();
    } else {
        variable = GetBoundVariable();
    }
    // Null both when there is no variable and when the variable is not a control.
    return dynamic_cast<generic_control*>(variable);
}

// An input answers through the plain plug's code. An output, and also a point with no direction
// yet, hands the query to its partner.
void CPlugIO2::QueryPlug(CPlug2* sender, int code) {
    if (GetDirection() == DR_IN) {
        CPlug2::QueryPlug(sender, code);
        return;
    }
    // Two unassigned partners would hand the query to each other for ever; at 64 nested calls it
    // is dropped. The count falls again on the way back, so separate queries do not add up.
    if (partner_ == nullptr || wall_query_depth >= 64) return;
    ++wall_query_depth;
    partner_->QueryPlug(sender, code);
    --wall_query_depth;
}

generic_parameter* CPlugIO2::GetParameter() {
    CPlug2* far = GetFarEnd();
    return far != nullptr ? static_cast<generic_parameter*>(far) : this;
}

int CPlugIO2::GetFlags() {
    CPlug2* far = GetFarEnd();
    // Without a real plug behind the wall there are no flags to pass on, so the point answers with
    // a fixed set.
    if (far == nullptr || dynamic_cast<CPlugIO2*>(far) != nullptr) return 0x404C;
    // The far plug's flags show through, except for the two patch store flags, which are cleared;
    // the three added flags hold for a wall plug whatever the far plug says.
    return (far->GetFlags() & ~(IO_PATCH_STORE | IO_UI_PATCH_STORE)) | IO_CUSTOMISABLE | IO_AUTODUPLICATE |
           IO_RENAME;
}

std::string CPlugIO2::get_metadata_text() {
    CPlug2* far = GetFarEnd();
    // Only a far input has its metadata passed on; a far output gives an empty text.
    if (far == nullptr || dynamic_cast<CPlugIO2*>(far) != nullptr || far->GetDirection() != DR_IN) return {};
    return far->get_metadata_text();
}

std::string CPlugIO2::get_file_extension() {
    CPlug2* far = GetFarEnd();
    if (far == nullptr || dynamic_cast<CPlugIO2*>(far) != nullptr) return {};
    return far->get_file_extension();
}

plug_owner* CPlugIO2::GetModuleAcrossWall() {
    plug_owner* owner = GetPlugOwner();
    return owner != nullptr ? owner->GetOwnerAcrossWall() : nullptr;
}

namespace {
// Position of the first wall descriptor of the module's record; -1 when none.
int wall_descriptor_index(plug_owner& module) {
    Module_Info* record = module.GetOwnerObject().GetRecord();
    if (record == nullptr) return -1;
    const InterfaceObjectArray& descriptors = record->GetPlugs();
    for (size_t i = 0; i < descriptors.size(); ++i)
        if (descriptors[i].get_direction() == DR_CONTAINER_IO) return static_cast<int>(i);
    return -1;
}
} // namespace

// Asks the same questions as FindOrCreateSpareAcrossWall but creates nothing, so the two must
// change together: an existing spare will do, and so will a wall descriptor to make one from.
bool CPlugIO2::CanFindPartner() {
    if (partner_ != nullptr) return true;
    plug_owner* across = GetModuleAcrossWall();
    if (across == nullptr) return false;
    return dynamic_cast<CPlugIO2*>(across->FindSpareWallPlug()) != nullptr ||
           wall_descriptor_index(*across) >= 0;
}

// A spare already there is reused before a new plug is made. Null means that the wire is added
// without a partner, as AddWire does then.
CPlugIO2* CPlugIO2::FindOrCreateSpareAcrossWall() {
    plug_owner* across = GetModuleAcrossWall();
    if (across == nullptr) return nullptr;
    if (auto* spare = dynamic_cast<CPlugIO2*>(across->FindSpareWallPlug())) return spare;
    const int index = wall_descriptor_index(*across);
    if (index < 0) return nullptr;
    // The index is not negative, so wall_descriptor_index has already found a record and GetRecord
    // needs no second test here.
    std::unique_ptr<CPlug2> made =
        across->MakePlug(index, across->GetOwnerObject().GetRecord()->GetPlugs()[index]);
    return dynamic_cast<CPlugIO2*>(across->AdoptPlug(std::move(made)));
}

// The first wire settles what an unassigned point is. Wired to an output, this side becomes DR_IN
// and its partner DR_OUT; wired to an input, the other way round. A plug that already has a
// partner keeps its direction and datatype and only lists the wire.
void CPlugIO2::AddWire(CLine2* wire) {
    CPlug2* other = wire->GetOtherEnd(this);
    CPlugIO2* partner = partner_ == nullptr && other != nullptr ? FindOrCreateSpareAcrossWall() : nullptr;
    if (partner == nullptr || partner == this) {
        AddWireBase(wire);
        return;
    }
    SetPartner(partner);
    // Datatype and direction are set on both sides before SetName, because a new name makes the
    // modules refresh their plug lists.
    datatype_ = other->GetDatatype();
    partner->datatype_ = datatype_;
    // Another wall point that is still unassigned is not DR_IN either, so it counts as a source
    // here.
    if (other->GetDirection() != DR_IN) {
        direction_ = DR_IN;
        partner->direction_ = DR_OUT;
    } else {
        direction_ = DR_OUT;
        partner->direction_ = DR_IN;
        // The partner now stands in for the input across the wall, so it starts with that input's
        // value: an input holding 5 gives a partner holding 5.
        partner->SetValueText(other->GetValueText());
    }
    SetName(other->get_name());
    AddWireBase(wire);
    // Does something only if the two names differ after AddWireBase; store_name ignores an equal
    // one.
    if (partner_ != nullptr) partner_->SetName(get_name());
}

// --- CPlugControled ---------------------------------------------------------------------------

CPlugControled::CPlugControled(CUG* owner, int index, std::string value_text, std::string name, int direction,
                               int datatype, std::string extra_text)
    : CPlugNameable(owner, index, std::move(value_text), std::move(name)), direction_(direction),
      datatype_(datatype), extra_text_(std::move(extra_text)) {}

// Direction and datatype take 32 bits here, unlike the 16 of CPlugIO2, so the two layouts cannot
// be swapped.
void CPlugControled::Serialize(platform::Archive& ar) {
    CPlugNameable::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteInt32(direction_);
        ar.WriteInt32(datatype_);
        ar.WriteText(extra_text_);
        return;
    }
    direction_ = ar.ReadInt32();
    datatype_ = ar.ReadInt32();
    extra_text_ = ar.ReadText();
    // Has to follow the reads above, since direction and datatype choose the holder.
    CreateVariable();
}

void CPlugControled::Initialise(bool loaded) {
    CPlug2::Initialise(loaded);
    // Serialize made the holder without giving it the value; the text read from the file goes in
    // once the whole document is there.
    if (loaded) PushValueToVariable();
}

// Starts from the descriptor's flags without IO_MINIMISED. A text plug with a non-empty extra text
// also counts as a file name, which makes wants_browse_button true.
int CPlugControled::GetFlags() {
    int flags = GetDescriptor().get_flags() & ~IO_MINIMISED;
    if (datatype_ == DT_TEXT && !extra_text_.empty()) flags |= IO_FILENAME;
    if (direction_ == DR_OUT) flags |= IO_SETABLE_OUTPUT;
    return flags;
}

void CPlugControled::set_normalised(float x) {
    // The inverse of the 0.1 in variable_float_normalised_plug: normalised 0.5 is stored as the
    // text for 5. Both factors must change together.
    if (datatype_ == DT_FSAMPLE)
        SetValueText(double_to_short_text(static_cast<double>(x) * 10.0));
    else
        CPlug2::set_normalised(x);
}

// Makes the holder once; later calls keep the first. An output gets a plain variable and an input
// a relay. Datatypes other than text and the two float kinds get none, so GetBoundVariable stays
// null for them.
void CPlugControled::CreateVariable() {
    if (GetBoundVariable() != nullptr) return;
    const bool output = direction_ == DR_OUT;
    if (datatype_ == DT_TEXT) {
        if (output)
            SetBoundVariable(std::make_unique<variable<std::string, MetaData_filename>>());
        else
            SetBoundVariable(std::make_unique<control_relay<std::string, MetaData_filename>>());
    } else if (datatype_ == DT_FSAMPLE || datatype_ == DT_FLOAT) {
        // Only a float output writes its changes back into the plug's text by this class.
        if (output)
            SetBoundVariable(std::make_unique<variable_float_normalised_plug>(*this));
        else
            SetBoundVariable(std::make_unique<control_relay<float, MetaData_float>>());
    }
}

// --- CPlugFeature -----------------------------------------------------------------------------

CPlugFeature::CPlugFeature(CUG* owner, int feature_index, int index, std::string value_text, std::string name,
                           int direction, int datatype, std::string metadata, int extra_flags)
    : CPlug2(owner, index, std::move(value_text)), feature_index_(feature_index), name_(std::move(name)),
      direction_(direction), datatype_(datatype), metadata_(std::move(metadata)), extra_flags_(extra_flags) {}

// Releases the links while the name, direction and datatype of this kind still exist; in ~CPlug2
// they are gone.
CPlugFeature::~CPlugFeature() {
    ReleaseLinks();
}

void CPlugFeature::Serialize(platform::Archive& ar) {
    CPlug2::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteInt32(direction_);
        ar.WriteInt32(datatype_);
        ar.WriteInt32(feature_index_);
        ar.WriteText(name_);
        ar.WriteText(metadata_);
        ar.WriteInt32(extra_flags_);
        return;
    }
    direction_ = ar.ReadInt32();
    datatype_ = ar.ReadInt32();
    feature_index_ = ar.ReadInt32();
    name_ = ar.ReadText();
    metadata_ = ar.ReadText();
    // Files before this revision end the feature part at the metadata, and the flags stay as
    // constructed. Reading them regardless would eat into the data that follows.
    if (CDocOb::FileVersion(ar) >= rev_feature_plug_flags) extra_flags_ = ar.ReadInt32();
}

void CPlugFeature::Initialise(bool loaded) {
    CPlug2::Initialise(loaded);
    if (loaded) PushValueToFeature(false);
}

// The feature is looked up in the module at each call and not kept. A negative feature index, a
// plug without an owner or an index the module does not know gives null.
generic_feature* CPlugFeature::GetFeatureVariable() {
    feature_info info;
    plug_owner* owner = GetPlugOwner();
    if (feature_index_ < 0 || owner == nullptr || !owner->GetOwnerObject().GetFeature(feature_index_, info))
        return nullptr;
    return info.variable;
}

generic_control* CPlugFeature::GetFeatureControl() {
    feature_info info;
    plug_owner* owner = GetPlugOwner();
    if (feature_index_ < 0 || owner == nullptr || !owner->GetOwnerObject().GetFeature(feature_index_, info))
        return nullptr;
    return info.control;
}

// The copy is a spare with neither feature nor descriptor index: until SetFeature gives it one,
// GetFeatureVariable returns null. With index -1, GetFlags works from the extra flags copied here.
std::unique_ptr<CPlug2> CPlugFeature::Clone() {
    return std::make_unique<CPlugFeature>(GetOwner(), -1, -1, GetValueText(), "Spare", direction_, datatype_,
                                          get_metadata_text(), extra_flags_);
}

void CPlugFeature::SetName(const std::string& name) {
    store_name(*this, name_, name);
}

int CPlugFeature::GetFlags() {
    // Only a plug with an index has a descriptor to ask. The others build their flags from their
    // own fields, and a text feature whose metadata is not empty counts as a file name.
    if (GetIndex() >= 0) return GetDescriptor().get_flags();
    int flags = IO_UI_COMMUNICATION | extra_flags_;
    if (datatype_ == DT_TEXT) {
        auto* text = dynamic_cast<text_variable*>(GetFeatureVariable());
        if (text != nullptr && !text->get_metadata()->get_text().empty()) flags |= IO_FILENAME;
    }
    return flags;
}

// For an input the list comes from the module or the live feature variable, not from metadata_. A
// plug flagged as list following has the module expand its automatic list; an enumeration has its
// own list expanded, or returned as it is without an owner; other types give an empty text.
std::string CPlugFeature::get_metadata_text() {
    if (direction_ == DR_OUT) return CPlug2::get_metadata_text();
    plug_owner* owner = GetPlugOwner();
    if ((GetFlags() & IO_LIST_FOLLOWING) != 0) return owner != nullptr ? owner->ExpandAutoList("{AUTO}") : "";
    if (auto* list = dynamic_cast<enum_variable*>(GetFeatureVariable())) {
        const std::string text = list->get_metadata()->get_text();
        return owner != nullptr ? owner->ExpandPlugList(*this, text) : text;
    }
    return {};
}

// Sets the name directly and not through store_name, so no observer, module or document hears of
// the change.
void CPlugFeature::SetFeature(int feature_index, const std::string& name, const std::string& metadata) {
    feature_index_ = feature_index;
    name_ = name;
    metadata_ = metadata;
}

// --- CPlugFeature3 ----------------------------------------------------------------------------

CPlugFeature3::CPlugFeature3(CUG* owner, int feature_index, std::string value_text, std::string name,
                             int direction, int datatype, bool relay, std::string metadata)
    : CPlugFeature(owner, feature_index, -1, std::move(value_text), std::move(name), direction, datatype,
                   std::move(metadata)),
      relay_(relay ? 1 : 0) {
    // Uses the datatype and metadata that the base constructor has just stored; a plug read from a
    // file gets its holder in Serialize instead.
    CreateHolder();
}

void CPlugFeature3::Serialize(platform::Archive& ar) {
    CPlugFeature::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteByte(relay_);
        return;
    }
    relay_ = ar.ReadByte() != 0 ? 1 : 0;
    // This kind has no descriptor, as in the constructor, so an index found in the file is
    // dropped; otherwise GetFlags would ask a descriptor.
    SetIndex(-1);
    CreateHolder();
}

void CPlugFeature3::CreateHolder() {
    // A holder already bound is kept, even if the datatype or metadata has changed since.
    if (GetBoundVariable() != nullptr) return;
    if (relay_ != 0)
        SetBoundVariable(make_relay(datatype_, false));
    else
        SetBoundVariable(make_variable<plain_variable>(datatype_, metadata_));
}

// --- CPlugFeature4 ----------------------------------------------------------------------------

CPlugFeature4::~CPlugFeature4() {
    DeleteHolders();
}

// Without owns_ the two pointers refer to objects this plug did not make, and they stay untouched.
// Otherwise the pointers are cleared before the objects die, so nothing reaches a dying holder
// through them. A second call does nothing.
void CPlugFeature4::DeleteHolders() {
    if (owns_ == 0) return;
    owns_ = 0;
    control_ = nullptr;
    variable_ = nullptr;
    owned_control_.reset();
    owned_variable_.reset();
}

void CPlugFeature4::Initialise(bool loaded) {
    // Comes first because the base pushes the loaded value text into the feature, which needs a
    // variable to receive it.
    CreateHolders();
    CPlugFeature::Initialise(loaded);
}

void CPlugFeature4::CreateHolders() {
    plug_owner* owner = GetPlugOwner();
    // Done on each call, even when the holders already exist and nothing more is made.
    if (owner != nullptr) owner->RegisterFeaturePlug(GetIndex(), GetIndex(), this);
    // Stays null for a plug without an owner, and the holders are then made with a null owner.
    has_features* features = owner != nullptr ? &owner->GetOwnerObject() : nullptr;
    if (variable_ != nullptr || control_ != nullptr) return;
    owns_ = 1;
    // One holder is made, never both: an output gets a control and an input a variable, and the
    // other pointer stays null.
    if (direction_ == DR_OUT) {
        owned_control_ = make_control_addin(datatype_, features);
        control_ = owned_control_.get();
    } else {
        owned_variable_ = make_variable<variable_addin>(datatype_, metadata_, features);
        variable_ = owned_variable_.get();
    }
}

std::unique_ptr<CPlug2> CPlugFeature4::Clone() {
    // The value is in the holder (a patch change sets it there); the plug's own text keeps only
    // whatever was last typed into it.
    auto copy = std::make_unique<CPlugFeature4>(GetOwner(), -1, GetIndex(), get_value_text(), "Spare",
                                                direction_, datatype_, get_metadata_text(), extra_flags_);
    copy->CreateHolders();
    // Must follow CreateHolders: the constructor stored the value only as text, and this puts it
    // into the new holder.
    copy->PushValueToFeature(true);
    return copy;
}

// --- CPlugGui ---------------------------------------------------------------------------------

CPlugGui::CPlugGui(CUG* owner, int index, const InterfaceObject& descriptor)
    : CPlug2(owner, index, descriptor.get_default()) {}

// The index counts in the record's list of GUI plugs, not among its ordinary descriptors. With two
// GUI plugs, indexes 0 and 1 find theirs; 2, -1, a missing owner or a record of another type gives
// the default descriptor.
const InterfaceObject& CPlugGui::GetDescriptor() {
    plug_owner* owner = GetPlugOwner();
    auto* record =
        owner != nullptr ? dynamic_cast<Module_Info2*>(owner->GetOwnerObject().GetRecord()) : nullptr;
    if (record != nullptr && GetIndex() >= 0) {
        const InterfaceObjectArray& gui = record->GetGuiPlugs();
        if (static_cast<size_t>(GetIndex()) < gui.size()) return gui[static_cast<size_t>(GetIndex())];
    }
    return GetDefaultDescriptor();
}

} // namespace kv
