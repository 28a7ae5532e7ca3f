/*
 * Checks how wires join plugs in a patch: which end counts as the sender, what a wire tells its
 * observers, when it belongs to a selection, and whether it survives storing and loading. Each
 * test starts from a fresh patch with one "T Osc" and one "T Sink" and adds the wires and further
 * modules it needs. A wire and its two plugs refer to each other, so the checks look from both
 * sides: the wire's ends, and the wire lists of the plugs. The last tests repair, reload or cut
 * short such linked data.
 */
#include <gtest/gtest.h>

#include "tests/model/patch_fixture.h"

namespace kv::test {
namespace {

// Keeps the codes in the order they arrive, so a test can compare the whole sequence. It takes
// itself off the subject on an ending or detach code, because the observers here are locals of a
// test and a notifier must not keep their address.
class LineObserver : public Notifiable {
  public:
    int OnNotify(Notifier* subject, int code, intptr_t) override {
        codes.push_back(code);
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) subject->RemoveObserver(this);
        return 0;
    }
    std::vector<int> codes;
};

class LineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        osc = patch.Add("T Osc");
        sink = patch.Add("T Sink");
        // The round-trip test finds the modules of the loaded copy by these titles, so they must
        // differ from each other.
        osc->SetTitle("Osc");
        sink->SetTitle("Sink");
    }

    // Declared before the patch because members are constructed in order: the types are registered
    // before record("T Container") asks for one, and the patch is destroyed first.
    TypesRegistered types;
    FakeContainer patch{record("T Container")};
    CUG* osc = nullptr;
    CUG* sink = nullptr;
};

TEST_F(LineTest, TheSendingPlugBecomesTheFromPlug) {
    // The input is passed first on purpose, so the ends must be swapped for the checks below to
    // hold.
    CLine2* wire = patch.AddWire(plug(sink, "Audio In"), plug(osc, "Audio Out"));
    EXPECT_EQ(wire->GetFromPlug(), plug(osc, "Audio Out"));
    EXPECT_EQ(wire->GetToPlug(), plug(sink, "Audio In"));
    EXPECT_EQ(wire->GetRecord(), record("Line"));
    EXPECT_EQ(wire->GetTitle(), "Line");

    // Two unassigned wall points keep the given order.
    auto* left = patch.AddModule(std::make_unique<FakeContainer>(record("T Container")));
    auto* right = patch.AddModule(std::make_unique<FakeContainer>(record("T Container")));
    CPlug2* a = left->FindContainerIoPlug();
    CPlug2* b = right->FindContainerIoPlug();
    CLine2* walls = patch.AddWire(a, b);
    EXPECT_EQ(walls->GetFromPlug(), a);
    EXPECT_EQ(walls->GetToPlug(), b);
}

TEST_F(LineTest, DeletingAModuleRemovesItsWires) {
    CUG* other = patch.Add("T Sink");
    patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    patch.AddWire(plug(osc, "Audio Out"), plug(other, "Audio In"));
    // Together the three wires cover two on one output and two different outputs of the deleted
    // module.
    patch.AddWire(plug(osc, "Float Out"), plug(sink, "Float In"));
    LineObserver watcher;
    patch.Wires().front()->AddObserver(&watcher);

    osc->Delete();
    EXPECT_FALSE(patch.IsChild(osc));
    EXPECT_TRUE(patch.Wires().empty());
    EXPECT_EQ(plug(sink, "Audio In")->GetWireCount(), 0u);
    EXPECT_EQ(plug(sink, "Float In")->GetWireCount(), 0u);
    EXPECT_EQ(plug(other, "Audio In")->GetWireCount(), 0u);
    // The watcher leaves at the first detach code, so this shows what arrives first, not that the
    // wire sends nothing later.
    EXPECT_EQ(watcher.codes, std::vector<int>{NOTIFY_DETACH});
}

TEST_F(LineTest, HighlightTellsObserversTwice) {
    CLine2* wire = patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    LineObserver watcher;
    wire->AddObserver(&watcher);
    EXPECT_TRUE(osc->HighlightWiresTo(sink));
    EXPECT_TRUE(wire->IsHighlighted());
    EXPECT_EQ(watcher.codes, (std::vector<int>{NOTIFY_RECT_CHANGED, NOTIFY_WIRE_HIGHLIGHT}));
    EXPECT_FALSE(sink->HighlightWiresTo(osc)); // only outputs' wires count
    // The wire lives on in the fixture's patch after the local watcher is gone, so the watcher has
    // to be removed by hand.
    wire->RemoveObserver(&watcher);
}

TEST_F(LineTest, WiresBelongToASelectionOnlyWithBothEnds) {
    CUG* other = patch.Add("T Sink");
    CLine2* both = patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    CLine2* one = patch.AddWire(plug(osc, "Audio Out"), plug(other, "Audio In"));
    osc->SetSelected(true, false);
    sink->SetSelected(true, false);
    // The selection container is shared by all document objects, so it stays in force until it is
    // reset below.
    CDocOb::SetSelectionContainer(&patch);
    EXPECT_TRUE(both->IsInSelection());
    EXPECT_FALSE(one->IsInSelection());

    // A plug stores only the selected wires while a selection is copied.
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteObject(plug(osc, "Audio Out"));
        ar.Close();
    }
    // Reset before the second store, so that the same plug is now written with all its wires.
    CDocOb::SetSelectionContainer(nullptr);
    platform::MemFile whole;
    {
        platform::Archive ar(whole, platform::Archive::Mode::store);
        ar.WriteObject(plug(osc, "Audio Out"));
        ar.Close();
    }
    // The first file holds one wire of the output and the second holds both, so the first must be
    // shorter.
    EXPECT_LT(file.GetLength(), whole.GetLength());
}

TEST_F(LineTest, APatchWithCyclicPlugWireReferencesRoundTrips) {
    patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    patch.AddWire(plug(osc, "Text Out"), plug(sink, "Text In"));
    plug(sink, "Float In")->SetValueText("3.25");
    sink->SetViewRect(VIEW_STRUCTURE, {10, 20, 110, 80});
    osc->ToggleMute();
    CUG* mixer = patch.Add("T Mixer");
    mixer->SetTitle("Mixer");
    // This is the second wire from "Audio Out", hence the count of 2 expected in the copy. The
    // mixer plug must come back named after the output wired to it.
    patch.AddWire(plug(osc, "Audio Out"), mixer->GetPlug(1));
    auto* box = patch.AddModule(std::make_unique<FakeContainer>(record("T Container")));
    box->SetTitle("Box");
    patch.AddWire(plug(osc, "Float Out"), box->FindContainerIoPlug());
    CUG* inner = box->Add("T Sink");
    inner->SetTitle("Inner");
    // Continues the float signal inside the box: from "Float Out" to the wall outside, then from
    // the wall's inner side to "Float In". That path gives the wall plug its float type and its
    // parameter in the checks at the end.
    box->AddWire(box->FindOrCreateIoModule()->GetPlug(0), plug(inner, "Float In"));

    std::unique_ptr<FakeContainer> copy = round_trip(patch);
    ASSERT_EQ(copy->Modules().size(), patch.Modules().size());
    ASSERT_EQ(copy->Wires().size(), patch.Wires().size());
    CUG* osc2 = copy->FindModule("Osc");
    CUG* sink2 = copy->FindModule("Sink");
    CUG* mixer2 = copy->FindModule("Mixer");
    auto* box2 = dynamic_cast<FakeContainer*>(copy->FindModule("Box"));
    ASSERT_TRUE(osc2 && sink2 && mixer2 && box2);

    EXPECT_TRUE(osc2->GetMuteByte());
    EXPECT_EQ(sink2->GetViewRect(VIEW_STRUCTURE), (DocRect{10, 20, 110, 80}));
    EXPECT_EQ(plug(sink2, "Float In")->GetValueText(), "3.25");
    // Every wire joins the same plugs and is listed by both, once.
    for (CLine2* wire : copy->Wires()) {
        ASSERT_NE(wire->GetFromPlug(), nullptr);
        ASSERT_NE(wire->GetToPlug(), nullptr);
        EXPECT_EQ(wire->GetParent(), copy.get());
        for (CPlug2* end : {wire->GetFromPlug(), wire->GetToPlug()}) {
            const auto& listed = end->GetWires();
            // Exactly one, because a wire can be reached from either plug while loading and must
            // not be listed twice.
            EXPECT_EQ(std::count(listed.begin(), listed.end(), wire), 1);
            EXPECT_GE(end->GetOwner()->GetPlugIndex(end), 0);
        }
    }
    EXPECT_TRUE(plug(osc2, "Audio Out")->IsConnectedTo(plug(sink2, "Audio In")));
    EXPECT_TRUE(plug(osc2, "Text Out")->IsConnectedTo(plug(sink2, "Text In")));
    EXPECT_EQ(plug(osc2, "Audio Out")->GetWireCount(), 2u);
    // Kinds, names and the spare copy come back as they were.
    ASSERT_EQ(mixer2->GetPlugCount(), 4u);
    EXPECT_NE(dynamic_cast<CPlugNameable*>(mixer2->GetPlug(1)), nullptr);
    EXPECT_EQ(mixer2->GetPlug(1)->get_name(), "Audio Out");
    // Wall partners are restored across the wall and still trace to the inner plug.
    CPlug2* wall = box2->GetPlug(0);
    ASSERT_NE(dynamic_cast<CPlugIO2*>(wall), nullptr);
    ASSERT_NE(wall->GetPartner(), nullptr);
    EXPECT_EQ(wall->GetPartner()->GetPartner(), wall);
    EXPECT_EQ(wall->GetDatatype(), DT_FLOAT);
    EXPECT_EQ(wall->GetParameter(), plug(box2->FindModule("Inner"), "Float In"));
}

TEST_F(LineTest, AWireListedByOnlyOneEndIsListedByBothAfterLoading) {
    CLine2* wire = patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    plug(sink, "Audio In")->RemoveWire(wire); // what a file before revision 52 leaves
    // Revision 51 is the last one before 52, so the repair applies.
    wire->UpgradeAfterLoad(51);
    EXPECT_EQ(plug(sink, "Audio In")->GetWireCount(), 1u);
    // A second run must find the wire already listed and leave the count at 1, not raise it to 2.
    wire->UpgradeAfterLoad(51);
    EXPECT_EQ(plug(sink, "Audio In")->GetWireCount(), 1u);
}

TEST_F(LineTest, DamagedStreamsFailWithoutLeaksOrDanglingWires) {
    patch.AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    patch.AddWire(plug(osc, "Float Out"), plug(sink, "Float In"));
    platform::RegisterRuntimeClass(FakeContainer::runtime_class);
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteObject(&patch);
        ar.Close();
    }
    std::vector<uint8_t> bytes = file.Detach();
    // Every cut point: the reader fails cleanly (the sanitizers catch any use of a deleted wire
    // or plug while the archive cleans up).
    for (size_t cut = 1; cut < bytes.size(); cut += 3) {
        // The cuts fall at 1, 4, 7 and so on, always below the full size, so each part lacks at
        // least the last byte.
        platform::MemFile part(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        platform::Archive ar(part, platform::Archive::Mode::load);
        EXPECT_THROW(ar.ReadOwned<FakeContainer>(), platform::ArchiveException) << "cut at " << cut;
    }
}

} // namespace
} // namespace kv::test
