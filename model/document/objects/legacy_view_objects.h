#pragma once
// The view objects that early documents kept in a container's object list: a plain graphic
// object, a wire drawn as a window between two plugs (CLine) and a titled group box (CPanelBox).
// Nothing makes or writes them any more; they are read so that those documents open, and the
// container's reader replaces each one by what stands for it now (upgrade_legacy_view_object).
// Only their stored data is kept: the windows they once were are never made, so documents holding
// them read without a display.
//
// Ownership: the archive makes them and the container's reader deletes them once replaced. A CLine
// refers to its plugs without owning them; they belong to the modules that read them.
//
// GUI thread only, like every document reader.

#include "model/document/objects/doc_ob.h"
#include "platform/framework/archive.h" // Rect
#include "platform/framework/runtime_class.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class CPlug2;

class CGraphicObject : public platform::Object {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // Reading only, by the revision being read: from revision 8 the legacy id (-1 before), the
    // owning container's reference (dropped), then the rectangle. A storing archive is refused
    // with its write-only error before anything is written.
    void Serialize(platform::Archive& ar) override;

    int32_t GetLegacyId() const noexcept { return legacy_id_; }
    const DocRect& GetRect() const noexcept { return rect_; }

  private:
    int32_t legacy_id_ = -1;
    DocRect rect_{};
};

class CLine : public CGraphicObject {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The graphic object's part, then the from-plug and the to-plug as references.
    void Serialize(platform::Archive& ar) override;

    CPlug2* GetFromPlug() const noexcept { return from_; }
    CPlug2* GetToPlug() const noexcept { return to_; }

  private:
    CPlug2* from_ = nullptr; // not owned
    CPlug2* to_ = nullptr;   // not owned
};

class CPanelBox : public CGraphicObject {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The graphic object's part, then the title text.
    void Serialize(platform::Archive& ar) override;

    const std::string& GetTitle() const noexcept { return title_; }

  private:
    std::string title_;
};

// What an old view object read from a file of that revision stands for now, owned by the caller:
// a wire between the same two plugs for a CLine (its ends list it at once, as those of a wire read
// from that file would), a "Panel Group" with the box's title and rectangle on the panel for a
// CPanelBox. Null for any other object, and for a group box when no "Panel Group" can be made (the
// id is then named among the missing types of the load).
std::unique_ptr<CDocOb> upgrade_legacy_view_object(platform::Object& old, int file_version);

// Registers the three classes with the archive reader.
void register_legacy_view_classes();

} // namespace kv
