/*
 * Implements a module's plug: what it may be wired to, the value it holds as text and how that
 * value reaches a variable. Direction, data type and flags are not stored in the plug but looked
 * up through GetDescriptor, from the owner's module record and the plug's index, so they mean
 * little before the plug has an owner. New values pass through SetValueText, which limits, stores
 * and pushes them and then tells the owner. Wiring goes through CanConnect before the container
 * makes the wire. View points live outside the plugs, in one map they share.
 */
#include "model/document/objects/plug.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "model/base/variable.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/container_base.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/plug_owner.h"
#include "model/document/objects/plug_value.h"
#include "platform/framework/archive.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>

namespace kv {

KV_IMPLEMENT_SERIAL_VERSIONABLE(CPlug2, platform::Object, 2);

namespace {

using text_variable = variable_base<std::string, MetaData_filename>;
using float_variable = variable_base<float, MetaData_float>;
using enum_variable = variable_base<short, MetaData_enum>;
using bool_variable = variable_base<bool, MetaData_none>;
using int_variable = variable_base<int, MetaData_none>;

constexpr int patch_parameter_flags = IO_PATCH_STORE | IO_UI_COMMUNICATION; // 0x8400

// The view points of the plugs that have one; most plugs of a document never do, and a point
// in every plug would take a tenth of its size.
struct view_point {
    int32_t x = 0;
    int32_t y = 0;
};
// Keyed by the plug's address. The plug's has_view_point_ says whether an entry exists, and the
// two must change together: the getters read with at(), which throws when the key is missing.
std::unordered_map<const CPlug2*, view_point>& view_points() {
    static std::unordered_map<const CPlug2*, view_point> points;
    return points;
}

} // namespace

CPlug2::CPlug2() = default;

// The index is narrowed to 16 bits, the width in which Serialize writes it. The text is stored as
// given, without the limits SetValueText applies.
CPlug2::CPlug2(CUG* owner, int index, std::string value_text)
    : value_text_(std::move(value_text)), owner_(owner), index_(static_cast<int16_t>(index)) {}

CPlug2::~CPlug2() {
    ReleaseLinks();
    // The map does not own or watch its plugs, so an entry left here would outlive the plug under
    // a dead address.
    if (has_view_point_ != 0) view_points().erase(this);
}

void CPlug2::ReleaseLinks() {
    // Disconnecting comes first, while the observers are still attached; after the ending notice
    // nobody is left to hear about the wires.
    DisconnectAll();
    NotifyAllAndDetach(NOTIFY_ENDING);
}

// --- Descriptor -----------------------------------------------------------------------------

const InterfaceObject& CPlug2::GetDefaultDescriptor() {
    return InterfaceObject::default_descriptor();
}

// Falls back to the default descriptor when there is no owner or record, or when the index is
// outside the record's plugs: index 3 in a record of three plugs gets the default. Callers
// therefore never have to test for a missing descriptor.
const InterfaceObject& CPlug2::GetDescriptor() {
    plug_owner* owner = GetPlugOwner();
    Module_Info* record = owner != nullptr ? owner->GetOwnerObject().GetRecord() : nullptr;
    if (record != nullptr && index_ >= 0) {
        const InterfaceObjectArray& plugs = record->GetPlugs();
        if (static_cast<size_t>(index_) < plugs.size()) return plugs[static_cast<size_t>(index_)];
    }
    return GetDefaultDescriptor();
}

bool CPlug2::IsGuiPlug() {
    return (GetDescriptor().get_flags() & IO_UI_COMMUNICATION) != 0;
}

int CPlug2::GetDirection() {
    return GetDescriptor().get_direction();
}

int CPlug2::GetDatatype() {
    return GetDescriptor().get_datatype();
}

std::string CPlug2::GetHintText() {
    return GetDescriptor().get_help_text();
}

int CPlug2::GetFlags() {
    return GetDescriptor().get_flags();
}

void CPlug2::GetRange(plug_range& range) {
    // When this plug's parameter is itself a plug, that plug's descriptor sets the range. With no
    // parameter, or one of another kind, the cast gives null and the plug's own descriptor is
    // used.
    auto* described = dynamic_cast<CPlug2*>(GetParameter());
    (described != nullptr ? described : this)->GetDescriptor().get_range(range);
}

std::unique_ptr<CPlug2> CPlug2::Clone() {
    plug_owner* owner = GetPlugOwner();
    if (owner == nullptr) return nullptr;
    // Only the index and the descriptor are handed to the owner; the value text is not passed on.
    return owner->MakePlug(index_, GetDescriptor());
}

// --- generic_parameter ----------------------------------------------------------------------

std::string CPlug2::get_units_text() {
    return GetDatatype() == DT_FSAMPLE ? "Volts" : "";
}

std::string CPlug2::get_name() {
    return GetDescriptor().get_name();
}

bool CPlug2::is_renamable() {
    const int flags = GetFlags();
    if ((flags & IO_RENAME) == 0) return false;
    // An auto-duplicating plug without a wire can take a name only if its partner is wired. Wired
    // plugs and plugs that do not duplicate need just IO_RENAME.
    if ((flags & IO_AUTODUPLICATE) != 0 && wires_.empty()) {
        CPlug2* partner = GetPartner();
        return partner != nullptr && !partner->wires_.empty();
    }
    return true;
}

// Refuses hidden plugs, outputs not flagged as settable, and auto-duplicating spares with no wire
// on either side. The spare test is the same as in is_renamable.
bool CPlug2::is_editable() {
    if (hidden_ != 0) return false;
    if (GetDirection() == DR_OUT && (GetFlags() & IO_SETABLE_OUTPUT) == 0) return false;
    if ((GetFlags() & IO_AUTODUPLICATE) != 0 && wires_.empty()) {
        CPlug2* partner = GetPartner();
        if (partner == nullptr || partner->wires_.empty()) return false;
    }
    return true;
}

// Reads the live feature variable in preference to the stored text, which may lag behind it. The
// variable's own type selects the conversion, a true bool giving "1"; a variable of a type not
// tried here gives an empty text.
std::string CPlug2::get_value_text() {
    generic_feature* feature = GetFeatureVariable();
    if (feature == nullptr) return value_text_.str();
    if (auto* v = dynamic_cast<float_variable*>(feature)) return double_to_short_text(v->get_value());
    if (auto* v = dynamic_cast<text_variable*>(feature)) return v->get_value();
    if (auto* v = dynamic_cast<enum_variable*>(feature)) return int_to_string(v->get_value());
    if (auto* v = dynamic_cast<bool_variable*>(feature)) return int_to_string(v->get_value() ? 1 : 0);
    if (auto* v = dynamic_cast<int_variable*>(feature)) return int_to_string(v->get_value());
    return {};
}

void CPlug2::set_value_text(const std::string& text) {
    SetValueText(text);
    // SetValueText must run first, because the push reads the stored text. A wired plug is not
    // pushed. The notice below goes out even when SetValueText found nothing to change.
    if (wires_.empty()) PushValueToFeature(false);
    Notify(NOTIFY_VALUE_CHANGED, 0);
}

// A plug that is not an output answers with its own list, expanded by its owner if it has one. An
// output has no list of its own and takes that of its first partner, so an unwired output gives an
// empty text.
std::string CPlug2::get_metadata_text() {
    if (GetDirection() != DR_OUT) {
        const std::string& list = GetDescriptor().get_metadata();
        plug_owner* owner = GetPlugOwner();
        return owner != nullptr ? owner->ExpandPlugList(*this, list) : list;
    }
    CPlug2* partner = GetFirstPartner();
    return partner != nullptr ? partner->get_metadata_text() : std::string();
}

std::string CPlug2::get_file_extension() {
    return (GetFlags() & IO_FILENAME) != 0 ? GetDescriptor().get_metadata() : std::string();
}

// --- Questions ------------------------------------------------------------------------------

bool CPlug2::IsUnconnected() {
    // True only for an auto-duplicating spare whose partner, if any, is unwired too. An ordinary
    // plug without wires gives false here.
    if ((GetFlags() & IO_AUTODUPLICATE) == 0 || !wires_.empty()) return false;
    CPlug2* partner = GetPartner();
    return partner == nullptr || partner->wires_.empty();
}

bool CPlug2::CanTakeAnotherWire() {
    const bool gui = IsGuiPlug();
    const int direction = GetDirection();
    // GUI plugs count the other way round: for them the receiving side is whatever is not DR_IN. A
    // receiving plug takes a single wire unless it is MIDI or DT_FSAMPLE, so a wired enum input
    // refuses a second one while a DT_FSAMPLE input accepts more. The sending side has no limit.
    const bool receiving = gui ? direction != DR_IN : direction == DR_IN;
    const int datatype = GetDatatype();
    return !(receiving && datatype != DT_MIDI && datatype != DT_FSAMPLE && !wires_.empty());
}

bool CPlug2::IsShownOnModule() {
    if (!wires_.empty()) return true;
    const int flags = GetFlags();
    // This flag decides alone, ahead of the hidden and minimised tests below: such a plug shows
    // exactly when its module can be edited. A wire overrides even this.
    if ((flags & IO_UNLOCK_ONLY) != 0) {
        plug_owner* owner = GetPlugOwner();
        return owner != nullptr && owner->GetOwnerObject().CanEdit();
    }
    if (GetDirection() == DR_PARAMETER || hidden_ != 0) return false;
    return (flags & (IO_MINIMISED | IO_HIDE_WHEN_UNWIRED)) == 0;
}

bool CPlug2::IsAutoListPlug() {
    if (GetDatatype() != DT_ENUM) return false;
    if (IsGuiPlug()) return (GetFlags() & IO_LIST_FOLLOWING) != 0;
    // The metadata must be this text and nothing more; a GUI plug is recognised by its flag
    // instead.
    return GetDescriptor().get_metadata() == "{AUTO}";
}

bool CPlug2::IsPatchParameter() {
    const int flags = GetFlags();
    // Both bits are required, so the masked value is compared with the whole mask: flags with only
    // 0x8000 set fail here and go on to the GUI test below.
    if ((flags & patch_parameter_flags) == patch_parameter_flags) return true;
    return IsGuiPlug() && GetDirection() == DR_IN && (flags & IO_UI_PATCH_STORE) != 0;
}

// --- Wiring ---------------------------------------------------------------------------------

bool CPlug2::CanConnect(CPlug2* other, std::string& message) {
    // An empty message with a false result is a silent refusal, as for a null plug or the plug
    // itself; Connect shows a box only when there is text.
    message.clear();
    if (other == nullptr || other == this) return false;
    const int direction = GetDirection();
    const int other_direction = other->GetDirection();
    // Two DR_CONTAINER_IO plugs also have equal directions and are refused here.
    if (direction == other_direction) {
        message = "Can't connect. An output must go to an input (plugs on the left = Inputs, right = Outputs";
        return false;
    }
    // If either end is a container plug, neither the data types nor the GUI kinds are compared.
    if (direction != DR_CONTAINER_IO && other_direction != DR_CONTAINER_IO) {
        if (GetDatatype() != other->GetDatatype()) {
            message = "Can't connect different plug types (eg you can't connect a voltage p_to a filename)";
            return false;
        }
        if (IsGuiPlug() != other->IsGuiPlug()) {
            message = "Can't connect different plug types";
            return false;
        }
    }
    if (!CanTakeAnotherWire()) {
        message = "This type of plug accepts only one output";
        return false;
    }
    if (!other->CanTakeAnotherWire()) {
        message = "This type of plug accepts only one input";
        return false;
    }
    constexpr const char* lists_differ = "These plug's lists are not compatible";
    // An enum output that already drives an input is tied to that input's list, which is what its
    // get_metadata_text returns. A further input must have a compatible list unless it carries
    // IO_NO_LIST_CHECK. Without a first wire there is no list to compare, hence the test of the
    // wires.
    if (other_direction == DR_OUT && other->GetDatatype() == DT_ENUM && !other->wires_.empty()) {
        if (!enum_lists_compatible(get_metadata_text(), other->get_metadata_text()) &&
            (GetFlags() & IO_NO_LIST_CHECK) == 0) {
            message = lists_differ;
            return false;
        }
    }
    // The same rule with the roles exchanged: this plug is the output, and the other end's flag
    // can waive the check.
    if (direction == DR_OUT && GetDatatype() == DT_ENUM && !wires_.empty()) {
        CPlug2* driven = GetFirstPartner();
        const std::string driven_list = driven != nullptr ? driven->get_metadata_text() : std::string();
        if (!enum_lists_compatible(driven_list, other->get_metadata_text()) &&
            (other->GetFlags() & IO_NO_LIST_CHECK) == 0) {
            message = lists_differ;
            return false;
        }
    }
    // This comes after the single-wire tests, so repeating a wire into an input that takes only
    // one gives their message rather than this one.
    if (IsConnectedTo(other)) {
        message = "These two plugs are already connected";
        return false;
    }
    // A spare wall point pairs up with a spare on the other side of the wall on its first wire.
    for (CPlug2* end : {this, other}) {
        if (!end->CanFindPartner()) {
            message = "Can't connect. No free container plug.";
            return false;
        }
    }
    return true;
}

// Gives null when the plugs may not be joined, and also, without a message, when the owner is
// missing or its parent is not a container.
CLine2* CPlug2::Connect(CPlug2* other) {
    std::string message;
    if (!CanConnect(other, message)) {
        if (!message.empty()) platform::MessageBox(message);
        return nullptr;
    }
    plug_owner* owner = GetPlugOwner();
    container_base* container =
        owner != nullptr ? container_of(owner->GetOwnerObject().GetParent()) : nullptr;
    if (container == nullptr) return nullptr;
    MarkModified();
    // The guard has to be a named object: it then lives until the function returns and covers
    // AddWire, where a temporary would end on its own line.
    const EngineSuspendGuard suspend;
    return container->AddWire(this, other);
}

void CPlug2::AddWire(CLine2* wire) {
    AddWireBase(wire);
}

void CPlug2::DropWire(CLine2* wire) {
    // Only the list entry goes; the wire itself belongs to its container.
    wires_.erase(wire);
}

void CPlug2::BindGuiPlug() {
    // A plug that is not an output leaves the work to a query. An output attaches its own control
    // to the feature variable of its first partner, and the is_attached test makes a second call
    // harmless.
    if (GetDirection() != DR_OUT) {
        QueryPlug(this, QUERY_BIND_GUI);
        return;
    }
    CPlug2* other = GetFirstPartner();
    if (other == nullptr) return;
    generic_feature* variable = other->GetFeatureVariable();
    generic_control* control = GetFeatureControl();
    if (variable != nullptr && control != nullptr && !control->is_attached()) control->attach_to(variable);
}

void CPlug2::UnbindGuiPlug() {
    if (generic_control* control = GetFeatureControl()) {
        control->detach();
        control->detach_quiet();
    }
}

// --- Values ---------------------------------------------------------------------------------

std::string CPlug2::GetValueText() {
    // Works from the bound variable, where get_value_text uses the feature variable, and chooses
    // the cast by the plug's data type. If the variable does not fit that type, the result is
    // empty rather than the stored text.
    generic_feature* feature = GetBoundVariable();
    if (feature == nullptr) return value_text_.str();
    return visit_plug_value_type(GetDatatype(), [feature]<class Tag>(Tag) -> std::string {
        using T = document_value_t<Tag>;
        if constexpr (std::is_same_v<T, int16_t>) {
            if (auto* v = dynamic_cast<enum_variable*>(feature)) return int_to_string(v->get_value());
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (auto* v = dynamic_cast<text_variable*>(feature)) return v->get_value();
        } else if constexpr (std::is_same_v<T, float>) {
            if (auto* v = dynamic_cast<float_variable*>(feature)) return float_to_text(v->get_value(), 3);
        }
        return {};
    });
}

// Gives back the text a plug of this descriptor may hold. A value within the limits keeps its
// exact spelling, and only one outside them is rewritten, so repeating the call changes nothing
// more.
std::string CPlug2::HeldValueText(const InterfaceObject& descriptor, const std::string& text) {
    switch (descriptor.get_datatype()) {
    case DT_ENUM: {
        int low = 0, high = 0;
        if (!parse_enum_range(descriptor.get_metadata(), low, high)) return text;
        // Only a number is held: any other text is left for the list's own check.
        const size_t at = text.find_first_not_of(" \t");
        // Finds the first character after blanks and one optional sign. For blank text the
        // position stays npos, which the size test on the next line catches before the text is
        // indexed.
        const size_t digit = at != std::string::npos && (text[at] == '-' || text[at] == '+') ? at + 1 : at;
        if (digit >= text.size() || text[digit] < '0' || text[digit] > '9') return text;
        const int v = cstring_to_int(text, 10);
        // With a list running from 0 to 3, "7" becomes "3" and "-2" becomes "0", while "2" comes
        // back as it was typed.
        return v < low ? int_to_string(low) : v > high ? int_to_string(high) : text;
    }
    case DT_FLOAT:
    case DT_FSAMPLE:
    case DT_DOUBLE: {
        // DT_FSAMPLE shares the float limit: "1e39" fits a double but would overflow when narrowed
        // to float, so it is held as 3.4028234663852886e+38.
        const double limit = descriptor.get_datatype() == DT_DOUBLE ? std::numeric_limits<double>::max()
                                                                    : std::numeric_limits<float>::max();
        const double v = cstring_to_double(text);
        // NaN fails this comparison as well, so it is replaced by the limit instead of being
        // stored.
        if (std::fabs(v) <= limit) return text;
        // The longest result, the negative double limit with 17 digits, takes 24 characters and
        // the terminator.
        char held[40];
        std::snprintf(held, sizeof held, "%.17g", std::copysign(limit, v));
        return held;
    }
    default:
        return text;
    }
}

// The constructor and Serialize store text unchecked, so it is brought within the descriptor's
// limits here, once the owner is set. This correction neither marks the document modified nor
// notifies anyone. A null owner only clears the link.
void CPlug2::SetOwner(CUG* owner) {
    owner_ = owner;
    if (owner_ == nullptr) return;
    std::string held = HeldValueText(GetDescriptor(), value_text_.str());
    if (!(value_text_ == held)) value_text_.assign(held);
}

void CPlug2::SetValueText(const std::string& given) {
    const std::string text = HeldValueText(GetDescriptor(), given);
    // The comparison uses the limited text: giving "9" to a list plug that already holds its
    // maximum "3" is no change, so nothing is pushed and the document is not marked modified.
    if (value_text_ == text) return;
    value_text_.assign(text);
    // The text must be stored before this, since PushValueToVariable reads it from the plug and
    // takes no argument.
    if (GetBoundVariable() != nullptr) PushValueToVariable();
    if (plug_owner* owner = GetPlugOwner()) owner->OnPlugValueChanged(this);
    MarkModified();
}

void CPlug2::PushValueToVariable() {
    generic_feature* feature = GetBoundVariable();
    visit_plug_value_type(GetDatatype(), [&]<class Tag>(Tag) {
        using T = document_value_t<Tag>;
        if constexpr (std::is_same_v<T, std::string>) {
            if (auto* v = dynamic_cast<text_variable*>(feature)) v->set_value(value_text_.str());
        } else if constexpr (std::is_same_v<T, float>) {
            if (auto* v = dynamic_cast<float_variable*>(feature))
                v->set_value(static_cast<float>(cstring_to_double(value_text_.str())));
        }
    });
}

namespace {
template <class V, class T>
void set_variable(V* variable, const T& value, bool quiet) {
    if (quiet)
        variable->set_value_quiet(value);
    else
        variable->set_value(value);
}
} // namespace

// The variable's actual type selects the conversion, not the plug's data type; for a bool, any
// number other than 0 is true. quiet selects set_value_quiet, and the choice applies to every type
// handled here.
void CPlug2::PushValueToFeature(bool quiet) {
    generic_feature* feature = GetFeatureVariable();
    if (feature == nullptr) return;
    const std::string text = value_text_.str();
    if (auto* v = dynamic_cast<float_variable*>(feature))
        set_variable(v, static_cast<float>(cstring_to_double(text)), quiet);
    else if (auto* v = dynamic_cast<text_variable*>(feature))
        set_variable(v, text, quiet);
    else if (auto* v = dynamic_cast<enum_variable*>(feature))
        set_variable(v, static_cast<short>(cstring_to_int(text, 10)), quiet);
    else if (auto* v = dynamic_cast<bool_variable*>(feature))
        set_variable(v, cstring_to_int(text, 10) != 0, quiet);
    else if (auto* v = dynamic_cast<int_variable*>(feature))
        set_variable(v, cstring_to_int(text, 10), quiet);
}

void CPlug2::MarkModified() {
    if (plug_owner* owner = GetPlugOwner()) owner->GetOwnerObject().SetModified();
}

// --- View -----------------------------------------------------------------------------------

void CPlug2::SetViewPoint(int x, int y) {
    // The origin doubles as "no view point", which is also what the getters return for a plug
    // without an entry. So (0, 0) removes the entry while (0, 5) stores one. The wires are told in
    // both cases.
    if (x == 0 && y == 0) {
        if (has_view_point_ != 0) view_points().erase(this);
        has_view_point_ = 0;
    } else {
        view_points()[this] = view_point{x, y};
        has_view_point_ = 1;
    }
    NotifyWires(NOTIFY_RECT_CHANGED, 0);
}

int CPlug2::GetViewX() const {
    return has_view_point_ != 0 ? view_points().at(this).x : 0;
}

int CPlug2::GetViewY() const {
    return has_view_point_ != 0 ? view_points().at(this).y : 0;
}

plug_colour CPlug2::GetDatatypeColour(int datatype, bool bright) {
    struct colour_pair {
        plug_colour bright;
        plug_colour dim;
    };
    // By data type number; a hosted plug-in's value and unknown numbers are black.
    static constexpr std::array<colour_pair, 9> colours{{
        {{0, 200, 0}, {0, 100, 0}},     // list
        {{200, 0, 0}, {100, 0, 0}},     // text
        {{200, 200, 0}, {100, 100, 0}}, // MIDI
        {{0, 200, 200}, {0, 100, 100}}, // double
        {{}, {}},                       // switch
        {{0, 50, 255}, {50, 0, 150}},   // audio
        {{}, {0, 80, 140}},             // float
        {{}, {}},                       // hosted plug-in value
        {{}, {100, 100, 10}},           // integer
    }};
    // The sign is tested before the cast, because -1 as a size_t would become a huge index. Type 1
    // in its dim form gives {100, 0, 0}, while 9 lies past the table and gives the empty colour.
    if (datatype < 0 || datatype >= static_cast<int>(colours.size())) return {};
    const colour_pair& c = colours[static_cast<size_t>(datatype)];
    return bright ? c.bright : c.dim;
}

// --- Life -----------------------------------------------------------------------------------

void CPlug2::Initialise(bool loaded) {
    if (loaded && IsGuiPlug()) BindGuiPlug();
    plug_owner* owner = GetPlugOwner();
    if (!IsPatchParameter() || owner == nullptr) return;
    CDocOb& module = owner->GetOwnerObject();
    // A module that is itself a container keeps the patch parameter; otherwise its parent
    // container does. If neither is a container, none is made.
    container_base* container = container_of(&module);
    if (container == nullptr) container = container_of(module.GetParent());
    if (container != nullptr) container->GetOrCreatePatchParameter(*this, !loaded);
}

// Reading must follow the order of writing: index, text, wires. The text written comes from
// get_value_text, so a plug with a feature variable saves that variable's current value and not
// the stored text.
void CPlug2::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteInt16(index_);
        ar.WriteText(get_value_text());
    } else {
        index_ = ar.ReadInt16();
        // Stored without limits, as the descriptor depends on the owner; SetOwner applies them.
        value_text_.assign(ar.ReadText());
    }
    SerializeWires(ar);
}

} // namespace kv
