#pragma once
// What plugs, their kinds and wires ask of the module that owns a plug. The document module
// (ug.h) implements it as an extra base next to its document-object part; a plug reaches it
// through CPlug2::GetPlugOwner. Plugs and wires thereby compile without the module's
// header, which sits above them and makes them.
//
// Ownership: the owner owns its plugs; AdoptPlug takes a new one over.
//
// GUI thread only.

#include "model/document/objects/doc_ob.h"

#include <memory>
#include <string>

namespace kv {

class CLine2;
class CPlug2;
class InterfaceObject;

// Plug query codes (CPlug2::QueryPlug, plug_owner::QueryPlug).
enum : int { QUERY_LIST_WIRED = 27, QUERY_BIND_GUI = 53, QUERY_UNBIND_GUI = 54 };

class plug_owner {
  public:
    // The module as a document object: its record, parent, features, edit lock, selection and
    // modified flag.
    virtual CDocOb& GetOwnerObject() = 0;
    // True when muted or inside a muted container.
    virtual bool IsMuted() = 0;
    // "{AUTO}" becomes the names of the wired spare plugs; any other text is returned unchanged.
    virtual std::string ExpandAutoList(const std::string& list_text) = 0;
    // The list one of the owner's plugs offers.
    virtual std::string ExpandPlugList(CPlug2& plug, const std::string& list_text) = 0;
    virtual void OnPlugsChanged(CPlug2* plug) = 0;
    virtual void OnPlugValueChanged(CPlug2* plug) = 0;
    // A query that reached an output plug of the owner.
    virtual void QueryPlug(CPlug2* plug, CPlug2* asking, int code) = 0;
    virtual void OnWireAdded(CLine2* wire) = 0;
    // Removes a spare plug that has no wire and whose partner has none.
    virtual void RemovePlugIfUnconnected(CPlug2* plug) = 0;
    virtual void RegisterFeaturePlug(int plug_index, int feature_index, CPlug2* plug) = 0;

    // The plug kind the descriptor asks for, made for this owner; the caller owns it.
    virtual std::unique_ptr<CPlug2> MakePlug(int index, const InterfaceObject& descriptor) = 0;
    // Takes the plug over into the plug list and tells the container; returns it.
    virtual CPlug2* AdoptPlug(std::unique_ptr<CPlug2> plug) = 0;
    // Whether the plug is (still) in the owner's plug list.
    virtual bool HoldsPlug(const CPlug2* plug) const = 0;
    // The first spare wall plug (direction 2) of the owner; null when it has none.
    virtual CPlug2* FindSpareWallPlug() = 0;
    // The owner on the other side of the container wall: the container for its I/O module, the
    // I/O module (made when missing) for its container; null when there is none.
    virtual plug_owner* GetOwnerAcrossWall() = 0;

  protected:
    ~plug_owner() = default;
};

} // namespace kv
