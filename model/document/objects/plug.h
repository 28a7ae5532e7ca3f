#pragma once
// CPlug2: one connection point of a document module: a signal input or output, a point on a
// container's wall, or a parameter. A plug keeps its value as text, lists the wires attached to
// it, decides whether two plugs may be joined, and hands value changes to its module. It is also
// a generic_parameter, so panes, panels, automation and patches treat it like any other value.
//
// A plain plug stores almost nothing about itself: its name, direction, datatype, texts and flags
// are those of its module's plug descriptor at the plug's index. The kinds in plug_kinds.h
// override that.
//
// A document holds one plug per connection point, so a plain plug is kept small: its value text
// and wire list take one word each (plug_storage.h), the view point lives in a side table while
// one is set, and the value holders only some kinds bind live in those kinds.
//
// A plug asks its module for what it needs through plug_owner (plug_owner.h); the members that
// walk a plug's wires are defined beside the wire (line.cpp), those that trace through container
// walls beside the wall plugs (plug_kinds.cpp).
//
// Ownership: the module owns its plugs; the container owns the wires. A plug lists its wires
// without owning them; a dying plug makes each wire forget it and has the container delete the
// wire. The bound value holder, when a kind makes one, is owned by that kind.
//
// GUI thread only.

#include "common/interface_object.h"
#include "model/document/objects/plug_storage.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/runtime_class.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class CLine2;
class CUG;
class generic_control;
class generic_feature;
class plug_owner;

// Drawing colour of plugs and wires.
struct plug_colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const plug_colour&) const = default;
};

class CPlug2 : public platform::Object, public generic_parameter {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // An empty plug for the archive reader.
    CPlug2();
    // A plug of the owner's descriptor at the index; the module passes the descriptor's default
    // text as the value.
    CPlug2(CUG* owner, int index, std::string value_text);
    // Deletes the wires (each forgets this plug first), tells observers code 8. The kinds that
    // bind a value holder do the same before their holder goes.
    ~CPlug2() override;

    // --- Overridable operations ---------------------------------------------------------------
    // Index (int16), value text, wire list (only the wires inside the selection while a
    // selection is copied). Revision 35 and older files hold no wire list.
    void Serialize(platform::Archive& ar) override;
    // After creation (false) or after the whole document was read (true): binds GUI plugs and
    // registers patch-parameter plugs with the patch manager.
    virtual void Initialise(bool loaded);
    virtual bool IsGuiPlug();
    virtual generic_feature* GetFeatureVariable() { return nullptr; }
    virtual generic_control* GetFeatureControl() { return nullptr; }
    // A new plug of the same index and descriptor, made by the owner; the caller owns it.
    virtual std::unique_ptr<CPlug2> Clone();
    virtual void SetFeatureControl(generic_control* /*control*/) {}
    virtual void SetFeatureVariable(generic_feature* /*variable*/) {}
    // The plug on the other side of a container wall; none for other kinds.
    virtual CPlug2* GetPartner() { return nullptr; }
    virtual int GetDirection();
    virtual void GetRange(plug_range& range);
    virtual int GetDatatype();
    virtual std::string GetHintText();
    virtual void QueryPlug(CPlug2* sender, int code);
    // The parameter that describes the plug to the user: the plug itself, or for a wall plug the
    // module plug at the far end.
    virtual generic_parameter* GetParameter() { return this; }
    // Called by a wire for each of its ends: lists the wire, multiplies spare plugs, binds GUI
    // plugs.
    virtual void AddWire(CLine2* wire);
    // Whether the first wire can find or make a partner on the other side of a container wall;
    // a plug on no wall needs none.
    virtual bool CanFindPartner() { return true; }
    virtual void SetName(const std::string& /*name*/) {}
    virtual int GetFlags();
    // The owner's descriptor at the index; the default descriptor past the end of the list.
    virtual const InterfaceObject& GetDescriptor();

    // --- generic_parameter --------------------------------------------------------------------
    std::string get_units_text() override;
    bool follows_programs() override { return false; }
    bool is_renamable() override;
    bool is_editable() override;
    std::string get_value_text() override;
    void set_value_text(const std::string& text) override;
    std::string get_name() override;
    void set_name(const std::string& name) override { SetName(name); }
    int get_datatype() override { return GetDatatype(); }
    std::string get_metadata_text() override;
    std::string get_hint() override { return GetHintText(); }
    std::string get_file_extension() override;
    bool wants_browse_button() override { return (GetFlags() & IO_FILENAME) != 0; }

    // --- Questions ----------------------------------------------------------------------------
    CPlug2* GetFirstPartner() const;
    bool IsConnectedTo(const CPlug2* plug) const;
    // Wires whose module at the other end is not muted.
    int CountActiveConnections() const;
    // A spare plug with no wire whose partner (if any) has none either.
    bool IsUnconnected();
    bool CanTakeAnotherWire();
    bool IsShownOnModule();
    bool IsAutoListPlug();
    bool IsPatchParameter();

    // --- Wiring -------------------------------------------------------------------------------
    // Whether a wire may join this plug (the one dragged from) to the other; on refusal the
    // message says why (empty for joining a plug to itself).
    virtual bool CanConnect(CPlug2* other, std::string& message);
    // Checks the rules (showing the refusal in a message box), stops a running engine, has the
    // container make the wire and restarts the engine. Null on refusal.
    CLine2* Connect(CPlug2* other);
    // Takes the wire off the list (unbinding GUI plugs first).
    void RemoveWire(CLine2* wire);
    // Deletes every wire of the plug.
    void DisconnectAll();
    // For every wire of the plug, the container adds a wire between that wire's other end and
    // this plug; the old wires stay.
    void MoveConnectionsFrom(CPlug2* plug);
    void BindGuiPlug();
    void UnbindGuiPlug();
    // Sends code and data to the observers of every wire of the plug.
    void NotifyWires(int code, intptr_t data);
    plug_wire_span GetWires() const noexcept { return wires_.view(); }
    size_t GetWireCount() const noexcept { return wires_.size(); }

    // --- Values -------------------------------------------------------------------------------
    std::string GetValueText();
    // Stores a different text, updates the bound holder, tells the module (and so the engine)
    // and marks the document modified. An equal text does nothing.
    void SetValueText(const std::string& text);
    // The value text into the bound holder (text, and floats for datatypes 5 and 6).
    void PushValueToVariable();
    // The value text into the feature variable, converted to its type.
    void PushValueToFeature(bool quiet);
    // The stored text, without asking a bound holder.
    std::string_view GetStoredValueText() const noexcept { return value_text_.view(); }

    // --- View ---------------------------------------------------------------------------------
    void SetViewPoint(int x, int y);
    int GetViewX() const;
    int GetViewY() const;

    // --- Fields -------------------------------------------------------------------------------
    int GetIndex() const noexcept { return index_; }
    void SetIndex(int index) noexcept { index_ = static_cast<int16_t>(index); }
    CUG* GetOwner() const noexcept { return owner_; }
    // The owner as what a plug asks of it (null without one); defined beside the module.
    plug_owner* GetPlugOwner() const noexcept;
    // Sets the owner and holds the value text to the range its descriptor gives (a plug read
    // from a file meets its descriptor here).
    void SetOwner(CUG* owner);
    // The value text held to the range of a plug of that descriptor: an enumeration given as
    // "range a,b" to a..b, a float or voltage beyond what a float holds to its largest value,
    // a double likewise; any other text as it is.
    static std::string HeldValueText(const InterfaceObject& descriptor, const std::string& text);
    bool IsHidden() const noexcept { return hidden_ != 0; }
    void SetHidden(bool hidden) noexcept { hidden_ = hidden ? 1 : 0; }
    // The value holder some kinds bind to the plug; null for a plain plug.
    virtual generic_feature* GetBoundVariable() const noexcept { return nullptr; }

    // Drawing colour of a datatype, normal or bright.
    static plug_colour GetDatatypeColour(int datatype, bool bright);
    static const InterfaceObject& GetDefaultDescriptor();

    // Follows a chain of wall plugs from the plug to the real plug behind it (see plug_kinds.h).
    static CPlug2* TraceThroughContainers(CPlug2* plug, int direction);

  protected:
    // Appends the wire and does the plain plug's first-wire work (spares, values, GUI binding).
    void AddWireBase(CLine2* wire);
    void MarkModified();
    // What the destructor does first; a kind owning a value holder calls it before the holder
    // goes, so that wires and observers leave while the holder still answers.
    void ReleaseLinks();

    plug_text value_text_;
    plug_wire_list wires_; // not owned; oldest first

  private:
    friend class CLine2;
    // The wire list part of Serialize (revision 36 and newer); defined beside the wire.
    void SerializeWires(platform::Archive& ar);
    // The wire's end at this plug goes away without the wire being deleted (the wire forgets).
    void DropWire(CLine2* wire);

    CUG* owner_ = nullptr; // not owned
    int16_t index_ = -1;
    uint8_t hidden_ = 0;
    uint8_t has_view_point_ = 0; // the side table holds a point for this plug
};

// A document holds one plug per connection point, and plugs are most of the memory an open
// document takes: a document of plain plugs stays within eight bytes per byte of its file only
// while a plug fits malloc's 64-byte block (56 bytes usable). A member every plug would carry
// belongs in a kind or a side table instead.
static_assert(sizeof(CPlug2) <= 56, "a plain plug outgrows its 64-byte block");

} // namespace kv
