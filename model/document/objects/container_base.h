#pragma once
// What modules, plugs and wires ask of the container that holds them. The document container
// implements it as an extra base next to its module part; code that only knows an object's parent
// as a document object reaches it through container_of.
//
// Ownership: a container owns its children (modules, wires, panel items); AddChild takes a new
// child over. Wires stand after all modules in the child list.
//
// GUI thread only.

#include "model/document/objects/doc_ob.h"

#include <memory>

namespace kv {

class CLine2;
class CPlug2;
class CUG;

class container_base {
  public:
    // Takes the object over and puts it into the child list (a wire at the tail, anything else at
    // the head), makes this container its parent and tells the container's observers (code 17).
    // Returns the object.
    virtual CDocOb* AddChild(std::unique_ptr<CDocOb> child) = 0;
    // A new wire between the two plugs (the wire orders its ends and joins both plugs), added as
    // a child. Never null.
    virtual CLine2* AddWire(CPlug2* a, CPlug2* b) = 0;
    // The I/O module that carries the inner side of the container's wall plugs; a new one is
    // made and added when the container has none. Null only when one cannot be made.
    virtual CUG* FindOrCreateIoModule() = 0;

    // The patch manager in charge of this container (its own, else the nearest ancestor's) gets
    // or makes the patch parameter of a patch-parameter plug. For a new plug (not one read from
    // a file) the parameter's "Ignore PC" option is then set when the plug's flags have 0x2 and
    // its "Private" option when they have 0x20000. Nothing without a patch manager.
    virtual void GetOrCreatePatchParameter(CPlug2& plug, bool new_plug) = 0;
    // The patch manager in charge deletes the parameter bound to the plug; nothing when none.
    virtual void RemoveParameterOfPlug(CPlug2& plug) = 0;

  protected:
    ~container_base() = default;
};

// The object as a container; null for anything else (and for null).
inline container_base* container_of(CDocOb* object) {
    return dynamic_cast<container_base*>(object);
}

} // namespace kv
