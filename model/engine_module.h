#pragma once
// What the document model needs of an engine module without depending on the engine: the
// catalogue makes one engine object per record at registration, asks for its plug list and
// deletes it again. The engine's module base class implements this.

#include "model/interface_object.h"

namespace kv {

class engine_module {
  public:
    virtual ~engine_module() = default;
    // Appends this module's plug descriptors in plug-index order; never removes or reorders.
    virtual void list_plugs(InterfaceObjectArray& plugs) = 0;
};

} // namespace kv
