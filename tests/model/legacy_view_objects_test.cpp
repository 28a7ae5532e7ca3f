// The view objects of early files as they were stored: each reads its fields by the revision being
// read, and none of them can be written. Their replacement while a container is read is tested
// with the "Panel Group" they turn into (tests/editors/panel_box_test.cpp).

#include "model/document/objects/legacy_view_objects.h"

#include "model/document/model_registration.h"
#include "model/document/objects/plug.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include "tests/model/document_encoder.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::test {
namespace {

TEST(LegacyViewObjectsTest, EachReadsItsFieldsByTheRevision) {
    register_module_classes();
    const struct {
        const char* what;
        int revision;
        const char* cls;
        int32_t legacy_id; // read back; stored only from revision 8
    } cases[] = {
        {"a group box of revision 7 has no legacy id", 7, "CPanelBox", -1},
        {"a group box of revision 8 has one", 8, "CPanelBox", 42},
        {"a wire window names its plugs", 7, "CLine", -1},
        {"a wire window of a later file", 44, "CLine", 9},
        {"a plain graphic object", 8, "CGraphicObject", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cls = c.cls;
        doc_encoder e;
        e.new_object(cls, 1);
        if (c.revision >= 8) e.i32(static_cast<uint32_t>(c.legacy_id));
        e.null_object(); // the owning container
        e.rect(-5, 6, 205, 156);
        if (cls == "CPanelBox") e.text("Filters");
        if (cls == "CLine") {
            for (int index : {3, 0}) {
                e.new_object("CPlug2", 1);
                e.i16(static_cast<uint16_t>(index));
                e.text("");
                if (c.revision > 35) e.count(0);
            }
        }

        file_version_scope version(c.revision);
        platform::MemFile file(e.bytes);
        platform::Archive ar(file, platform::Archive::Mode::load);
        platform::Object* read = ar.ReadObject();
        ar.Close();
        EXPECT_EQ(file.GetPosition(), e.bytes.size()) << "every stored byte is read";
        auto* graphic = dynamic_cast<CGraphicObject*>(read);
        ASSERT_NE(graphic, nullptr);
        EXPECT_EQ(std::string(graphic->GetRuntimeClass()->name), cls);
        EXPECT_EQ(graphic->GetLegacyId(), c.legacy_id);
        EXPECT_EQ(graphic->GetRect(), (DocRect{-5, 6, 205, 156}));
        if (auto* box = dynamic_cast<CPanelBox*>(read)) {
            EXPECT_EQ(box->GetTitle(), "Filters");
        }
        if (auto* line = dynamic_cast<CLine*>(read)) {
            ASSERT_NE(line->GetFromPlug(), nullptr);
            ASSERT_NE(line->GetToPlug(), nullptr);
            EXPECT_EQ(line->GetFromPlug()->GetIndex(), 3);
            EXPECT_EQ(line->GetToPlug()->GetIndex(), 0);
        }
        // Not a document object: only the container's reader gives it a place, as something else.
        EXPECT_EQ(dynamic_cast<CDocOb*>(read), nullptr);
    }
}

TEST(LegacyViewObjectsTest, NoneCanBeWritten) {
    register_module_classes();
    CGraphicObject plain;
    CLine line;
    CPanelBox box;
    for (platform::Object* object : std::initializer_list<platform::Object*>{&plain, &line, &box}) {
        SCOPED_TRACE(object->GetRuntimeClass()->name);
        platform::MemFile file;
        platform::Archive ar(file, platform::Archive::Mode::store);
        try {
            ar.WriteObject(object);
            ADD_FAILURE() << "written";
        } catch (const platform::ArchiveException& e) {
            EXPECT_EQ(e.cause(), platform::ArchiveException::Cause::write_only);
        }
    }
}

} // namespace
} // namespace kv::test
