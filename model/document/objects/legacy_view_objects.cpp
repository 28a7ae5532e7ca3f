#include "model/document/objects/legacy_view_objects.h"

#include "model/base/file_revisions.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"

namespace kv {

// Old documents stored these with schemas nobody recorded; the layout depends on the revision
// alone, so any schema is read.
KV_IMPLEMENT_SERIAL_VERSIONABLE(CGraphicObject, platform::Object, 1);
KV_IMPLEMENT_SERIAL_VERSIONABLE(CLine, CGraphicObject, 1);
KV_IMPLEMENT_SERIAL_VERSIONABLE(CPanelBox, CGraphicObject, 1);

void CGraphicObject::Serialize(platform::Archive& ar) {
    if (ar.IsStoring())
        throw platform::ArchiveException(platform::ArchiveException::Cause::write_only,
                                         ar.GetFile().GetFilePath(), "old view objects are never written");
    legacy_id_ = CDocOb::FileVersion(ar) >= rev_type_number_leads ? ar.ReadInt32() : -1;
    // The container that holds the object sets itself as its parent; the stored one is dropped.
    (void)ar.ReadObject(platform::FindRuntimeClass("CContainer"));
    rect_ = ar.ReadRect();
}

void CLine::Serialize(platform::Archive& ar) {
    CGraphicObject::Serialize(ar);
    // The plugs belong to the modules that list them, which may come later in the stream.
    from_ = ar.ReadRef<CPlug2>();
    to_ = ar.ReadRef<CPlug2>();
}

void CPanelBox::Serialize(platform::Archive& ar) {
    CGraphicObject::Serialize(ar);
    title_ = ar.ReadText();
}

std::unique_ptr<CDocOb> upgrade_legacy_view_object(platform::Object& old, int file_version) {
    if (auto* line = dynamic_cast<CLine*>(&old))
        return CLine2::TakeOverEnds(line->GetFromPlug(), line->GetToPlug(), file_version);
    auto* box = dynamic_cast<CPanelBox*>(&old);
    if (box == nullptr) return nullptr;
    std::unique_ptr<CDocOb> group = CDocOb::CreateModuleByName("Panel Group");
    if (!group) {
        CDocOb::NoteMissingTypeId("Panel Group");
        return nullptr;
    }
    group->SetTitle(box->GetTitle());
    group->SetViewRect(VIEW_PANEL, box->GetRect());
    return group;
}

void register_legacy_view_classes() {
    for (const platform::RuntimeClass* cls :
         {&CGraphicObject::runtime_class, &CLine::runtime_class, &CPanelBox::runtime_class})
        platform::RegisterRuntimeClass(*cls);
}

} // namespace kv
