// The panel group box on the document side: a new box, what it announces, its stored block at the
// current and old revisions, and documents of early versions whose old group boxes and wire
// windows open as group boxes and wires.

#include "editors/panel_box.h"

#include "model/base/notifier.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "support/message_texts.h"
#include "support/temp_dir.h"

#include "tests/editors/ui_fixture.h"
#include "tests/model/document_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

using platform::Archive;
using platform::MemFile;

// The notifications an object gives, as (code, data).
class box_notice_log final : public Notifiable {
  public:
    // The notice is recorded first, so an ending shows up in the log too. On ending or detach the
    // log then removes itself, because the notifier is going away and a later RemoveObserver on it
    // would touch a dead object.
    int OnNotify(Notifier* notifier, int code, intptr_t data) override {
        notices.emplace_back(code, data);
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) notifier->RemoveObserver(this);
        return 0;
    }
    std::vector<std::pair<int, intptr_t>> notices;
};

// Makes the box through the catalogue, as a document does, and passes ownership on only after the
// cast has worked; otherwise the first pointer destroys the module and the caller gets null with a
// recorded failure.
std::unique_ptr<CPanelBox2> make_group_box() {
    std::unique_ptr<CUG> made{CDocOb::CreateModuleByName("Panel Group")};
    auto* box = dynamic_cast<CPanelBox2*>(made.get());
    EXPECT_NE(box, nullptr);
    if (box == nullptr) return nullptr;
    (void)made.release();
    return std::unique_ptr<CPanelBox2>(box);
}

// Close comes before the bytes are fetched, so that the block is complete in the buffer.
std::vector<uint8_t> group_box_bytes(CDocOb& object) {
    MemFile out;
    Archive ar(out, Archive::Mode::store);
    ar.WriteObject(&object);
    ar.Close();
    return out.bytes();
}

// Collects the parameters in iterator order. The pointers outlive the iterator but not the object
// they belong to.
std::vector<generic_parameter*> group_box_parameters(CDocOb& object) {
    std::vector<generic_parameter*> found;
    auto it = object.GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next()) found.push_back(it->CurrentItem());
    return found;
}

// Each test gets a fresh fixture, so messages and files from one test do not reach the next.
// Within a single test they add up unless they are cleared.
class PanelBoxTest : public ::testing::Test {
  protected:
    std::vector<std::string> messages() const { return message_texts(doc.ui); }

    ui_document doc; // registers every module type
    TempDir dir;
};

// Pins what a box is by default: a record in the catalogue, a title, a rectangle in the panel view
// and one parameter. It has no plugs, no engine object and no picture in the structure view.
TEST_F(PanelBoxTest, ANewBoxIsAGroupOnThePanelOnly) {
    const Module_Info* record = ModuleFactory::Instance().FindModule("Panel Group");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetFlags(), 0x1080);
    EXPECT_EQ(record->GetGroupName(), "Controls");

    std::unique_ptr<CPanelBox2> box = make_group_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetRecord(), record);
    EXPECT_EQ(box->GetTitle(), "Group");
    EXPECT_EQ(box->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 200, 150}));
    // An empty rectangle stands for having no place in the structure view.
    EXPECT_EQ(box->GetViewRect(VIEW_STRUCTURE), DocRect{});
    EXPECT_EQ(box->GetPlugCount(), 0u);
    EXPECT_FALSE(box->CreateDspObject());
    EXPECT_EQ(box->CreateVisual(VIEW_STRUCTURE), nullptr);
    feature_info info;
    // Index 0 would be the first feature, so false here means the box lists none.
    EXPECT_FALSE(box->GetFeature(0, info));

    const std::vector<generic_parameter*> parameters = group_box_parameters(*box);
    // Title is the single parameter, which is why the next test can take element 0 without
    // searching by name.
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0]->get_name(), "Title");
    EXPECT_EQ(parameters[0]->get_datatype(), 1);
    EXPECT_EQ(parameters[0]->get_value_text(), "Group");

    // A box inserted where the user clicks keeps its size there.
    CUG* inserted = doc.main->InsertModule(VIEW_PANEL, "Panel Group", 40, 25);
    ASSERT_NE(dynamic_cast<CPanelBox2*>(inserted), nullptr);
    // The click gives the top left corner and the default size of 200 by 150 is added to it: 40 +
    // 200 = 240 and 25 + 150 = 175.
    EXPECT_EQ(inserted->GetViewRect(VIEW_PANEL), (DocRect{40, 25, 240, 175}));
    EXPECT_EQ(inserted->GetViewRect(VIEW_STRUCTURE), DocRect{});
}

// The cases share one box and run in order. The first repeats the default rectangle and must stay
// silent; the second moves the box; a structure rectangle is ignored without a notice; a title set
// through the parameter gives a name change. The checks after the loop read the state these steps
// leave together, so reordering the rows can change the result.
TEST_F(PanelBoxTest, TitleAndPanelRectangleChangesAreAnnounced) {
    std::unique_ptr<CPanelBox2> box = make_group_box();
    ASSERT_NE(box, nullptr);
    // Belongs to the box and is used for the whole test, so it must not be touched after the box
    // is reset.
    generic_parameter* title = group_box_parameters(*box).at(0);
    using notices = std::vector<std::pair<int, intptr_t>>;
    const struct {
        const char* what;
        // A plain function pointer: the lambdas capture nothing and get the box and its title
        // parameter as arguments.
        void (*change)(CPanelBox2&, generic_parameter&);
        notices expected;
    } cases[] = {
        {"the same panel rectangle again",
         [](CPanelBox2& b, generic_parameter&) {
             b.SetViewRect(VIEW_PANEL, {0, 0, 200, 150});
         },
         {}},
        {"a new panel rectangle",
         [](CPanelBox2& b, generic_parameter&) {
             b.SetViewRect(VIEW_PANEL, {10, 10, 90, 60});
         },
         {{NOTIFY_RECT_CHANGED, VIEW_PANEL}}},
        {"a structure rectangle",
         [](CPanelBox2& b, generic_parameter&) {
             b.SetViewRect(VIEW_STRUCTURE, {1, 2, 3, 4});
         },
         {}},
        {"the title through its parameter",
         [](CPanelBox2&, generic_parameter& p) { p.set_value_text("Filters"); },
         {{NOTIFY_NAME_CHANGED, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case, so the expected list holds the notices of that one change.
        box_notice_log log;
        box->AddObserver(&log);
        c.change(*box, *title);
        EXPECT_EQ(log.notices, c.expected);
        // The log ends with this pass of the loop while the box lives on, so it has to be detached
        // here.
        box->RemoveObserver(&log);
    }
    EXPECT_EQ(box->GetViewRect(VIEW_PANEL), (DocRect{10, 10, 90, 60}));
    // The rectangle given for the structure view has not been kept.
    EXPECT_EQ(box->GetViewRect(VIEW_STRUCTURE), DocRect{});
    EXPECT_EQ(box->GetTitle(), "Filters");
    EXPECT_EQ(title->get_value_text(), "Filters");

    box_notice_log log;
    box->AddObserver(&log);
    // Destroying the box gives one detach notice with data 0. The log detaches itself on receiving
    // it, so no RemoveObserver follows.
    box.reset();
    EXPECT_EQ(log.notices, (notices{{NOTIFY_DETACH, 0}}));
}

// The block is the type, the title and the panel rectangle; written again after reading, it gives
// the same bytes.
TEST_F(PanelBoxTest, TheStoredBlockRoundTripsByteForByte) {
    std::unique_ptr<CPanelBox2> box = make_group_box();
    ASSERT_NE(box, nullptr);
    box->SetTitle("Oscillators");
    // A negative left edge shows that coordinates are stored with their sign, and the size differs
    // from the default, so a rectangle that was not read back would be noticed.
    box->SetViewRect(VIEW_PANEL, {-4, 12, 300, 212});
    const std::vector<uint8_t> bytes = group_box_bytes(*box);

    // The expected block is spelled out field by field, independently of the box's own writing
    // code. A change that altered writing and reading alike would pass a plain round trip but fail
    // here.
    doc_encoder expected;
    expected.new_object("CPanelBox2", 1);
    expected.text("Panel Group");
    expected.text("Oscillators");
    expected.rect(-4, 12, 300, 212);
    EXPECT_EQ(bytes, expected.bytes);

    MemFile in(bytes);
    Archive ar(in, Archive::Mode::load);
    std::unique_ptr<CDocOb> read = ar.ReadOwned<CDocOb>();
    auto* again = dynamic_cast<CPanelBox2*>(read.get());
    ASSERT_NE(again, nullptr);
    // The same record pointer, not just an equal name: the stored type text was looked up in the
    // catalogue.
    EXPECT_EQ(again->GetRecord(), box->GetRecord());
    EXPECT_EQ(again->GetTitle(), "Oscillators");
    EXPECT_EQ(again->GetViewRect(VIEW_PANEL), (DocRect{-4, 12, 300, 212}));
    EXPECT_EQ(group_box_bytes(*again), bytes);
}

// Revisions 40 and 41 sit on both sides of the change that added the type part; 59 and 79 are
// later revisions that still have it. The title and the rectangle follow in the same form each
// time.
TEST_F(PanelBoxTest, OldRevisionsReadTheBoxWithTheirTypePart) {
    for (int revision : {40, 41, 59, 79}) {
        SCOPED_TRACE(revision);
        doc_encoder e;
        e.new_object("CPanelBox2", 1);
        // Up to revision 40 a box stored no type part at all.
        if (revision > 40) e.type_part(revision, "Panel Group", 35);
        e.text("Mixer");
        e.rect(5, 6, 105, 56);

        // The bare block has no document header to tell its revision, so the scope supplies it for
        // the reading below and has to be alive before the archive loads.
        file_version_scope version(revision);
        MemFile in(e.bytes);
        Archive ar(in, Archive::Mode::load);
        std::unique_ptr<CDocOb> read = ar.ReadOwned<CDocOb>();
        ar.Close();
        // Reading must end exactly at the last byte. A type part expected but not stored, or
        // stored but not read, would shift the position.
        EXPECT_EQ(in.GetPosition(), e.bytes.size());
        auto* box = dynamic_cast<CPanelBox2*>(read.get());
        ASSERT_NE(box, nullptr);
        // At revision 40 the block names no type, yet the box must still have its catalogue
        // record.
        EXPECT_EQ(box->GetRecord(), ModuleFactory::Instance().FindModule("Panel Group"));
        EXPECT_EQ(box->GetTitle(), "Mixer");
        EXPECT_EQ(box->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 105, 56}));
    }
}

// --- Documents of early versions ---------------------------------------------------------------

// The position of the first plug of that direction in the type's plug list.
int vca_plug_index(const std::string& type, int direction) {
    // The result is a position in the type's plug list. The encoder stores it in the old plugs,
    // and the tests later match it against GetIndex.
    const InterfaceObjectArray& plugs = ModuleFactory::Instance().FindModule(type)->GetPlugs();
    for (size_t i = 0; i < plugs.size(); ++i)
        if (plugs[i].get_direction() == direction) return static_cast<int>(i);
    // Records the failure and still returns a usable number, so the caller can go on to its own
    // checks.
    ADD_FAILURE() << type << " has no plug of direction " << direction;
    return 0;
}

// Matches on the plug's own index rather than its place in the module's list; null when no plug
// has it.
CPlug2* group_test_plug_at(CUG& module, int index) {
    for (CPlug2* plug : module.GetPlugs())
        if (plug->GetIndex() == index) return plug;
    return nullptr;
}

constexpr uint32_t group_test_main_index = 2; // the main container: the stream's first class and object

// A document of revision 7 or 40 whose main container holds two VCAs joined by a wire window, an
// old group box and a plain graphic object. With wire_first, the wire window comes first and its
// plugs are stored there, before the modules that list them.
std::vector<uint8_t> early_group_document(int r, bool wire_first) {
    const int32_t vca = ModuleFactory::Instance().FindModule("VCA")->GetLegacyNumber();
    const int out = vca_plug_index("VCA", DR_OUT);
    const int in = vca_plug_index("VCA", DR_IN);
    doc_encoder e;
    // The lambdas below append to the one encoder, so the order in which they are called is the
    // order of the bytes.
    encode_header(e, r, doc_header{});

    // Zero means the plug has not been stored yet. Whoever stores it first, the wire or its
    // module, keeps the object index here, and the other writes a reference to it.
    uint32_t out_plug = 0;
    uint32_t in_plug = 0;
    // Writes a plug in full and returns its object index. The trailing count appears only above
    // revision 35, so it is there for 40 and absent for 7.
    const auto plug = [&](int index) {
        const uint32_t made = e.new_object("CPlug2", 1);
        e.i16(static_cast<uint16_t>(index));
        e.text("");
        if (r > 35) e.count(0);
        return made;
    };
    // The part shared by the old drawing objects: from revision 8 on a legacy id, then a reference
    // to the main container and the rectangle. Revision 7 has no id here.
    const auto graphic_part = [&](int32_t legacy_id, const DocRect& at) {
        if (r >= 8) e.i32(static_cast<uint32_t>(legacy_id));
        e.reference(group_test_main_index);
        e.rect(at.left, at.top, at.right, at.bottom);
    };
    const auto wire = [&] {
        e.new_object("CLine", 1);
        graphic_part(7, {0, 0, 0, 0});
        // Testing one of the two is enough: both modules come before the wire or both come after
        // it, so the two plugs are either both stored or both still missing.
        if (out_plug == 0) {
            out_plug = plug(out);
            in_plug = plug(in);
        } else {
            e.reference(out_plug);
            e.reference(in_plug);
        }
    };
    const auto module = [&](const char* title, bool sending) {
        e.new_object("CUG", 1);
        // Before revision 37 a module starts with the drawing object's part, which already holds
        // its rectangle. Later it starts with a type part, and the rectangle comes at the very
        // end, so it is written once either way.
        if (r < 37) {
            graphic_part(-1, {10, 10, 60, 60});
        } else {
            e.type_part(r, "", vca);
        }
        e.count(1);
        // A reference to the shared variable, not a copy, so that an index made here is seen by a
        // wire written afterwards.
        uint32_t& mine = sending ? out_plug : in_plug;
        if (mine != 0)
            e.reference(mine);
        else
            mine = plug(sending ? out : in);
        e.text(title);
        // At revision 7 the drawing part carries no id, so the module's type number follows its
        // title.
        if (r <= 7) e.i32(static_cast<uint32_t>(vca));
        e.i16(0);
        if (r > 36) e.rect(10, 10, 60, 60);
    };
    // Five children in either order: wire window, two modules, group box and plain graphic object.
    // The count given to the container has to agree with this list.
    const auto children = [&] {
        if (wire_first) wire();
        module("Source", true);
        module("Sink", false);
        if (!wire_first) wire();
        e.new_object("CPanelBox", 1);
        graphic_part(12, {5, 6, 205, 106});
        e.text("Oscillators");
        e.new_object("CGraphicObject", 1);
        graphic_part(13, {1, 1, 2, 2});
    };

    if (r >= 10) {
        e.container(r, -1, "Main", 5, children);
        return e.bytes;
    }
    // Before revision 10 the container's module part is the old graphic object's, and its
    // children are one list of drawing objects.
    const uint32_t main = e.new_object("CContainer", 95);
    // The children refer back to the container by this fixed index, so a change in the encoder's
    // numbering is caught here before it produces a misleading stream.
    EXPECT_EQ(main, group_test_main_index);
    // Stands where a child has its reference to the main container; the main container itself lies
    // in none.
    e.null_object();
    e.rect(0, 0, 100, 100);
    e.count(0);
    e.text("Main");
    e.i32(3); // "Container"
    e.i16(0);
    e.count(5);
    children();
    e.rect(30, 30, 530, 330);
    e.rect(0, 0, 500, 400);
    return e.bytes;
}

// Opens each stream from a real file, so header, object table and upgrade all take part. Revision
// 7 is tried with the wire window on either side of its modules, because the plugs are then stored
// by different owners.
TEST_F(PanelBoxTest, EarlyGroupBoxesAndWireWindowsOpenAsGroupBoxesAndWires) {
    const struct {
        int revision;
        bool wire_first;
    } cases[] = {{7, false}, {7, true}, {40, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "revision " << c.revision << (c.wire_first ? ", wire first" : ""));
        // The fixture outlives the cases, so messages left by an earlier one would be blamed on
        // this one.
        doc.ui.message_boxes.clear();
        const std::vector<uint8_t> bytes = early_group_document(c.revision, c.wire_first);
        // Built from a range, so zero bytes in the stream do not cut the string short.
        const std::string path = dir.write("early.kv1", std::string(bytes.begin(), bytes.end()));
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnOpenDocument(path)) << ::testing::PrintToString(messages());
        EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
        CContainer& main = *document.GetMainContainer();

        std::vector<CPanelBox2*> boxes;
        std::vector<CLine2*> wires;
        CUG* source = nullptr;
        CUG* sink = nullptr;
        for (CDocOb* child : main.GetChildren()) {
            if (auto* box = dynamic_cast<CPanelBox2*>(child)) boxes.push_back(box);
            if (auto* wire = dynamic_cast<CLine2*>(child)) wires.push_back(wire);
            if (child->GetTitle() == "Source") source = dynamic_cast<CUG*>(child);
            if (child->GetTitle() == "Sink") sink = dynamic_cast<CUG*>(child);
        }
        // Four of the five stored children remain: two modules, the box and the wire.
        EXPECT_EQ(main.GetChildCount(), 4u) << "the plain graphic object has no successor";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->GetRecord(), ModuleFactory::Instance().FindModule("Panel Group"));
        EXPECT_EQ(boxes[0]->GetTitle(), "Oscillators");
        EXPECT_EQ(boxes[0]->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 205, 106}));
        ASSERT_NE(source, nullptr);
        ASSERT_NE(sink, nullptr);
        ASSERT_EQ(wires.size(), 1u);
        CPlug2* out = group_test_plug_at(*source, vca_plug_index("VCA", DR_OUT));
        CPlug2* in = group_test_plug_at(*sink, vca_plug_index("VCA", DR_IN));
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(wires[0]->GetRecord(), ModuleFactory::Instance().FindModule("Line"));
        // Compared as pointers: the wire must end on the very plugs the modules own, not on copies
        // with the same index.
        EXPECT_EQ(wires[0]->GetFromPlug(), out);
        EXPECT_EQ(wires[0]->GetToPlug(), in);
        EXPECT_EQ(out->GetWireCount(), 1u);
        EXPECT_EQ(in->GetWireCount(), 1u);

        // Saved now, the patch comes back the same.
        const std::string again = dir / "again.kv1";
        ASSERT_TRUE(document.OnSaveDocument(again));
        // A second, empty document, so what it shows can come only from the saved file.
        CKorvantisDocBase reread;
        ASSERT_TRUE(reread.OnOpenDocument(again));
        CPanelBox2* box_again = nullptr;
        size_t wires_again = 0;
        for (CDocOb* child : reread.GetMainContainer()->GetChildren()) {
            if (auto* box = dynamic_cast<CPanelBox2*>(child)) box_again = box;
            if (dynamic_cast<CLine2*>(child) != nullptr) ++wires_again;
        }
        ASSERT_NE(box_again, nullptr);
        EXPECT_EQ(box_again->GetTitle(), "Oscillators");
        EXPECT_EQ(box_again->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 205, 106}));
        EXPECT_EQ(wires_again, 1u);
    }
}

} // namespace
} // namespace kv::test
