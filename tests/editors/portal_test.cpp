// The sub panel's document side: the list of targets it offers and how a choice, a rename or a
// deletion is resolved, what it tells its observers, its parameters, and its stored form in
// current and old documents.
#include "editors/portal.h"

#include "hosting/vst_plugin_module.h"
#include "model/base/iterator.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include "editors/ui_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {
namespace {

using platform::Archive;
using platform::MemFile;

// Records (notifier, code, data) of what it observes.
class portal_log final : public Notifiable {
  public:
    int OnNotify(Notifier* notifier, int code, intptr_t data) override {
        if (code == NOTIFY_DETACH || code == NOTIFY_ENDING) notifier->RemoveObserver(this);
        heard.push_back({notifier, code, data});
        return 0;
    }
    struct entry {
        Notifier* notifier;
        int code;
        intptr_t data;
        bool operator==(const entry&) const = default;
    };
    std::vector<entry> heard;
};

class PortalTest : public ::testing::Test {
  protected:
    PortalTest() {
        portal = static_cast<CPortal*>(doc.add("Sub Panel"));
        // New children go to the front, so these end up in the order A, plug-in, module, B.
        b = container("B");
        doc.add("Fixed Values")->SetTitle("Lone");
        plugin = doc.add("VST Plugin");
        plugin->SetTitle("Synth");
        a = container("A");
    }
    CContainer* container(const std::string& title) {
        auto* c = static_cast<CContainer*>(doc.add("Container"));
        c->SetTitle(title);
        return c;
    }
    static std::vector<std::pair<std::string, int>> entries(const std::string& list) {
        std::vector<std::pair<std::string, int>> out;
        it_enum_list it(list);
        for (it.First(); !it.IsDone(); it.Next())
            out.emplace_back(it.CurrentItem()->text, it.CurrentItem()->value);
        return out;
    }

    ui_document doc;
    CPortal* portal = nullptr;
    CContainer* a = nullptr;
    CContainer* b = nullptr;
    CUG* plugin = nullptr;
};

TEST_F(PortalTest, ANewSubPanelTargetsNothingInItsDefaultRectangle) {
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 200, 150}));
    EXPECT_EQ(portal->GetViewRect(VIEW_STRUCTURE), DocRect{});
    EXPECT_EQ(portal->GetTargetName(), "");
    EXPECT_EQ(portal->FindTarget(), nullptr);
    EXPECT_EQ(portal->GetScrollMode(), CPortal::SCROLL_AUTO);
    EXPECT_EQ(portal->CreateVisual(VIEW_STRUCTURE), nullptr);
    // The title shown is the target's name; renaming the portal does nothing.
    portal->SetTargetIndex(1);
    portal->SetTitle("other");
    EXPECT_EQ(portal->GetTitle(), "A");
    // Its parameters, in order, and nothing of a module's.
    std::vector<std::string> names;
    auto it = portal->GetParameterIterator();
    for (it->First(); !it->IsDone(); it->Next()) names.push_back(it->CurrentItem()->get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"Sub Panel", "Scroll Bars"}));
    EXPECT_EQ(portal->FindParameter("Scroll Bars", false)->get_metadata_text(), "Auto,None,Enable");
}

TEST_F(PortalTest, TheListOffersSiblingContainersAndPlugInsAndAChoiceKeepsTheTitle) {
    EXPECT_EQ(portal->GetTargetList(), "<none>,A,Synth,B");
    EXPECT_EQ(entries(portal->GetTargetList()),
              (std::vector<std::pair<std::string, int>>{{"<none>", 0}, {"A", 1}, {"Synth", 2}, {"B", 3}}));
    generic_parameter* choice = portal->FindParameter("Sub Panel", false);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->get_metadata_text(), portal->GetTargetList());
    const struct {
        int index;
        const char* name; // after the choice
        int shown;        // GetTargetIndex after the choice
    } steps[] = {
        {2, "Synth", 2}, {3, "B", 3}, {4, "B", 3}, // past the list: nothing changes
        {-1, "B", 3},                              // before it: nothing changes
        {1, "A", 1},     {0, "", 0},               // "<none>" clears the name
    };
    const std::vector<CUG*> by_index{nullptr, a, plugin, b};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.index);
        portal->SetTargetIndex(step.index);
        EXPECT_EQ(portal->GetTargetName(), step.name);
        EXPECT_EQ(portal->GetTargetIndex(), step.shown);
        EXPECT_EQ(choice->get_value_text(), std::to_string(step.shown));
        EXPECT_EQ(portal->FindTarget(), by_index[static_cast<size_t>(step.shown)]);
    }
}

TEST_F(PortalTest, NamesAreMatchedExactlyFirstSiblingFirst) {
    struct Case {
        std::string name;
        CUG* target;
        int index;
    };
    auto* twin = container("B"); // now the first "B" in the list
    const Case table[] = {
        {"B", twin, 1},         {"b", nullptr, 0}, {"Lone", nullptr, 0}, // a plain module is no target
        {"<none>", nullptr, 0}, {"", nullptr, 0},  {"Synth", plugin, 3},
    };
    EXPECT_EQ(portal->GetTargetList(), "<none>,B,A,Synth,B");
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        portal->SetTargetName(c.name);
        EXPECT_EQ(portal->FindTarget(), c.target);
        EXPECT_EQ(portal->GetTargetIndex(), c.index);
    }
    // Renamed, the target is found by its new name only.
    portal->SetTargetName("A");
    a->SetTitle("Renamed");
    EXPECT_EQ(portal->FindTarget(), nullptr);
    EXPECT_EQ(portal->GetTargetIndex(), 0);
}

TEST_F(PortalTest, TitlesWithListSeparatorsAreShownReplacedAndChosenAsTheyAre) {
    a->SetTitle("Left, Right");
    b->SetTitle("Gain=2");
    EXPECT_EQ(portal->GetTargetList(), "<none>,Left; Right,Synth,Gain:2");
    EXPECT_EQ(entries(portal->GetTargetList()),
              (std::vector<std::pair<std::string, int>>{
                  {"<none>", 0}, {"Left; Right", 1}, {"Synth", 2}, {"Gain:2", 3}}));
    portal->SetTargetIndex(3);
    EXPECT_EQ(portal->GetTargetName(), "Gain=2");
    EXPECT_EQ(portal->FindTarget(), b);
    EXPECT_EQ(portal->GetTargetIndex(), 3);
    portal->SetTargetIndex(1);
    EXPECT_EQ(portal->FindTarget(), a);
}

TEST_F(PortalTest, AChoiceOrScrollModeTellsTheVisualsAndThenTheContainer) {
    portal_log log;
    portal->AddObserver(&log);
    doc.main->AddObserver(&log);
    const auto portal_data = reinterpret_cast<intptr_t>(portal);
    const std::vector<portal_log::entry> rebuild{{portal, NOTIFY_PORTAL_CHANGED, portal_data},
                                                 {doc.main, NOTIFY_PLUGS_CHANGED, portal_data}};
    portal->SetTargetIndex(2);
    EXPECT_EQ(log.heard, rebuild);
    log.heard.clear();
    portal->SetTargetIndex(9);
    EXPECT_TRUE(log.heard.empty()) << "a value outside the list changes nothing";
    portal->FindParameter("Scroll Bars", false)->set_value_text("1");
    EXPECT_EQ(portal->GetScrollMode(), CPortal::SCROLL_NONE);
    EXPECT_EQ(std::vector<portal_log::entry>(log.heard.begin(), log.heard.begin() + 2), rebuild);
    doc.main->RemoveObserver(&log);
    // Leaving the container, the portal tells its observers 16 (and they let go).
    log.heard.clear();
    portal->Delete();
    ASSERT_FALSE(log.heard.empty());
    EXPECT_EQ(log.heard.front().code, NOTIFY_DETACH);
}

TEST_F(PortalTest, StoredFormRoundTripsAndOldRevisionsSizeToTheTree) {
    portal->SetTargetIndex(3);
    portal->SetScrollMode(CPortal::SCROLL_ENABLE);
    portal->SetViewRect(VIEW_PANEL, {-5, 7, 300, 410});
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        ar.WriteObject(portal);
        ar.Close();
    }
    {
        MemFile in(out.bytes());
        Archive ar(in, Archive::Mode::load);
        std::unique_ptr<CPortal> read = ar.ReadOwned<CPortal>();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetRecord(), portal->GetRecord());
        EXPECT_EQ(read->GetTargetName(), "B");
        EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{-5, 7, 300, 410}));
        EXPECT_EQ(read->GetScrollMode(), CPortal::SCROLL_ENABLE);
    }
    // Older files: the type as a legacy number, and no scroll-bar mode up to revision 67.
    const struct {
        int revision;
        int mode; // -1: not stored
        int expected;
    } cases[] = {{67, -1, CPortal::SCROLL_SIZE_TO_TREE},
                 {50, -1, CPortal::SCROLL_SIZE_TO_TREE},
                 {68, CPortal::SCROLL_NONE, CPortal::SCROLL_NONE},
                 {78, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        MemFile bytes;
        {
            Archive ar(bytes, Archive::Mode::store);
            ar.WriteInt32(102);                           // the "Sub Panel" legacy number
            if (c.revision < 59) ar.WriteObject(nullptr); // old files named the parent here
            ar.WriteText("Old");
            ar.WriteRect({1, 2, 3, 4});
            if (c.mode >= 0) ar.WriteInt32(c.mode);
            ar.WriteInt32(0x5A5A5A5A);
            ar.Close();
        }
        MemFile in(bytes.bytes());
        Archive ar(in, Archive::Mode::load);
        CPortal read;
        {
            const file_version_scope version(c.revision);
            read.Serialize(ar);
        }
        EXPECT_EQ(read.GetRecord(), portal->GetRecord());
        EXPECT_EQ(read.GetTargetName(), "Old");
        EXPECT_EQ(read.GetViewRect(VIEW_PANEL), (DocRect{1, 2, 3, 4}));
        EXPECT_EQ(read.GetScrollMode(), c.expected);
        EXPECT_EQ(ar.ReadInt32(), 0x5A5A5A5A) << "the whole block is read, no more";
    }
}

} // namespace
} // namespace kv::test
