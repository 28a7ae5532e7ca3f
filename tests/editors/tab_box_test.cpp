// The tab box's document side: its pages and their names, the items it lists and gives back,
// and what it stores.

#include "editors/tab_box.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "ui_fixture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

namespace {

using platform::Archive;
using platform::MemFile;

// Notices a container sends, as "code:title" of the object given as data.
class notice_log : public Notifiable {
  public:
    // The code is tested before data is touched, so the argument of another kind of notice is
    // never read as an object. A null object logs the code and colon with an empty title.
    int OnNotify(Notifier* /*notifier*/, int code, intptr_t data) override {
        if (code != NOTIFY_CHILD_ADDED && code != NOTIFY_PLUGS_CHANGED) return 0;
        auto* object = reinterpret_cast<CDocOb*>(data);
        seen.push_back(std::to_string(code) + ":" + (object != nullptr ? object->GetTitle() : ""));
        return 0;
    }
    // Kept in order of arrival, so a test can check the sequence as well as the content.
    std::vector<std::string> seen;
};

class TabBoxTest : public ::testing::Test {
  protected:
    // A failed cast is reported here but null is still returned, so callers assert on the result
    // before using it. The default rectangle is 200 by 100, placed away from the origin.
    CTabBox* add_box(const DocRect& rect = {100, 50, 300, 150}) {
        auto* box = dynamic_cast<CTabBox*>(doc.add("Paged Group"));
        EXPECT_NE(box, nullptr);
        if (box != nullptr) box->SetViewRect(VIEW_PANEL, rect);
        return box;
    }
    // A panel control titled so, at that panel rectangle.
    CUG* add_item(const std::string& title, const DocRect& rect) {
        // The item goes into the document's main container and is not yet listed by a box; a test
        // does that with AddEntry. A null return is passed on for the caller to deal with.
        CUG* item = doc.add("Slider");
        if (item == nullptr) return nullptr;
        item->SetTitle(title);
        item->SetViewRect(VIEW_PANEL, rect);
        return item;
    }
    // A module without a plug of that name is left alone and nothing is reported, so a misspelt
    // name shows up only in the expectations that follow.
    static void set_plug(CUG* module, const std::string& name, const std::string& text) {
        if (CPlug2* plug = plug_named(module, name)) plug->set_value_text(text);
    }
    // Titles and pages of the box's entries, as "title@page".
    static std::vector<std::string> entries(CTabBox& box) {
        // The box's own order is kept, so comparing the result checks the order of the entries as
        // well as their pages.
        std::vector<std::string> out;
        for (const CTabBox::entry& e : box.GetEntries())
            out.push_back(e.object->GetTitle() + "@" + std::to_string(e.page));
        return out;
    }
    // Googletest builds a new fixture for each test, so no boxes or items carry over from one test
    // to the next.
    ui_document doc;
};

// Searches direct children only and returns the first box met, or null; a box inside a nested
// container is not found.
CTabBox* find_box(CContainer& container) {
    for (CDocOb* child : container.GetChildren())
        if (auto* box = dynamic_cast<CTabBox*>(child)) return box;
    return nullptr;
}

TEST_F(TabBoxTest, ANewBoxHasTwoPagesShowsTheFirstAndIs200By100) {
    CUG* made = doc.add("Paged Group");
    auto* box = dynamic_cast<CTabBox*>(made);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsPanelItem());
    EXPECT_EQ(box->GetPageNames(), (std::vector<std::string>{"Page 1", "Page 2"}));
    EXPECT_EQ(box->GetPage(), 0);
    EXPECT_EQ(box->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 200, 100}));
    CPlug2* page = plug_named(box, "Page");
    CPlug2* names = plug_named(box, "Page Names");
    ASSERT_TRUE(page != nullptr && names != nullptr);
    EXPECT_EQ(page->GetDatatype(), DT_ENUM);
    EXPECT_EQ(page->get_metadata_text(), "Page 1,Page 2");
    EXPECT_EQ(names->GetDatatype(), DT_TEXT);
    EXPECT_EQ(names->get_value_text(), "Page 1,Page 2");
    EXPECT_EQ(names->GetStoredValueText(), "Page 1,Page 2");
}

TEST_F(TabBoxTest, PageNamesTextGivesOneNamedPageEach) {
    // Names are trimmed and a trailing comma adds no page, but an empty name in the middle keeps
    // its place: "A,,B" is three pages. Empty text still gives one page, with an empty name.
    const struct {
        const char* text;
        std::vector<std::string> names;
        const char* list; // the "Page" plug's enumeration
    } cases[] = {
        {"Osc,Filter,Amp", {"Osc", "Filter", "Amp"}, "Osc,Filter,Amp"},
        {"", {""}, ""},
        {" Left , Right ,", {"Left", "Right"}, " Left , Right ,"},
        {"A,,B", {"A", "", "B"}, "A,,B"},
        // An "=" would give an item a value of its own; pages are numbered by place.
        {"Mix=3,Bass", {"Mix:3", "Bass"}, "Mix:3,Bass"},
        // Names, not a numeric range.
        {"range 1,5", {"range 1", "5"}, " range 1,5"},
    };
    CTabBox* box = add_box();
    ASSERT_NE(box, nullptr);
    // One box serves all rows, so each text replaces the pages left by the row before and the
    // count both shrinks and grows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set_plug(box, "Page Names", c.text);
        EXPECT_EQ(box->GetPageNames(), c.names);
        // The enumeration keeps the spaces that the names lose. It differs from the typed text in
        // two cases: "=" becomes ":", and a text starting with "range" gets a leading space so
        // that it reads as a list.
        EXPECT_EQ(plug_named(box, "Page")->get_metadata_text(), c.list);
        // The text comes back as typed, so "Mix=3,Bass" keeps its "=" although the page is named
        // "Mix:3".
        EXPECT_EQ(box->GetPageNamesText(), c.text);
    }
}

TEST_F(TabBoxTest, FewerPagesMoveItemsAndThePageToTheLastOneLeft) {
    CTabBox* box = add_box();
    ASSERT_NE(box, nullptr);
    set_plug(box, "Page Names", "One,Two,Three");
    const char* titles[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(box->AddEntry(add_item(titles[i], {i * 30, 0, i * 30 + 20, 20}), i));
    // The current page is the last of three, so the first cut in the names has to move it along
    // with item c.
    set_plug(box, "Page", "2");
    notice_log log;
    doc.main->AddObserver(&log);

    // The steps build on each other. With two names left, c and the current page go from 2 to 1;
    // with one, all go to 0. Three names again do not send anything back, because the earlier
    // pages are not remembered.
    const struct {
        const char* names;
        std::vector<std::string> entries;
        int page;
    } steps[] = {
        {"One,Two", {"a@0", "b@1", "c@1"}, 1},
        {"Solo", {"a@0", "b@0", "c@0"}, 0},
        {"One,Two,Three", {"a@0", "b@0", "c@0"}, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.names);
        log.seen.clear();
        set_plug(box, "Page Names", s.names);
        EXPECT_EQ(entries(*box), s.entries);
        EXPECT_EQ(box->GetPage(), s.page);
        // The panel rebuilds the box.
        EXPECT_EQ(log.seen, std::vector<std::string>{"14:" + box->GetTitle()});
    }
    // The log is a local and the document outlives it, so it must come off the container before
    // the test returns.
    doc.main->RemoveObserver(&log);
}

TEST_F(TabBoxTest, TheCaptionNamesTheCurrentPageOrNothingBeyondTheNames) {
    CTabBox* box = add_box();
    ASSERT_NE(box, nullptr);
    box->SetTitle("Tabs");
    // With two pages only 0 and 1 have a name. For 7 and -1 the caption keeps the title and colon
    // and leaves the name out, instead of falling back to a nearby page.
    const struct {
        const char* page;
        const char* caption;
    } cases[] = {{"0", "Tabs:Page 1"}, {"1", "Tabs:Page 2"}, {"7", "Tabs:"}, {"-1", "Tabs:"}};
    for (const auto& c : cases) {
        set_plug(box, "Page", c.page);
        EXPECT_EQ(box->GetCaption(), c.caption) << c.page;
    }
}

TEST_F(TabBoxTest, EntriesRefuseTheBoxItselfAnotherBoxAndRepeats) {
    CTabBox* box = add_box();
    CTabBox* other = add_box();
    CUG* item = add_item("knob", {0, 0, 20, 20});
    ASSERT_TRUE(box != nullptr && other != nullptr && item != nullptr);
    EXPECT_FALSE(box->AddEntry(nullptr, 0));
    EXPECT_FALSE(box->AddEntry(box, 0));
    EXPECT_FALSE(box->AddEntry(other, 0));
    // The box observes each item it lists. The count taken here shows that an accepted entry adds
    // exactly one observer, a refused repeat adds none, and RemoveEntry takes it off again.
    const size_t observers = item->GetObserverCount();
    EXPECT_TRUE(box->AddEntry(item, 1));
    // A repeat is refused even for a different page: the item stays on page 1 and is not moved to
    // 0.
    EXPECT_FALSE(box->AddEntry(item, 0));
    EXPECT_EQ(entries(*box), std::vector<std::string>{"knob@1"});
    EXPECT_EQ(item->GetObserverCount(), observers + 1);
    box->RemoveEntry(item);
    EXPECT_EQ(box->FindEntry(item), nullptr);
    EXPECT_EQ(item->GetObserverCount(), observers);
}

TEST_F(TabBoxTest, AnItemThatLeavesOrDiesLosesItsEntry) {
    CTabBox* box = add_box();
    ASSERT_NE(box, nullptr);
    CUG* deleted = add_item("deleted", {0, 0, 20, 20});
    CUG* removed = add_item("removed", {30, 0, 50, 20});
    CUG* kept = add_item("kept", {60, 0, 80, 20});
    for (CUG* item : {deleted, removed, kept}) box->AddEntry(item, 0);
    // Two ways of leaving are covered: Delete ends the object, while RemoveChild only takes it out
    // of the container. Either must remove the entry, or the box would keep a pointer to something
    // no longer beside it.
    deleted->Delete();
    doc.main->RemoveChild(removed);
    // After RemoveChild the item is alive with no container, so the test takes ownership and
    // chooses when it dies.
    std::unique_ptr<CDocOb> owned(removed);
    EXPECT_EQ(entries(*box), std::vector<std::string>{"kept@0"});
    // Dying after the box: the box no longer listens.
    box->Delete();
    owned.reset();
}

TEST_F(TabBoxTest, DeletingTheBoxGivesItsItemsBackAtTheirPanelPlaces) {
    CTabBox* box = add_box({100, 50, 300, 150});
    ASSERT_NE(box, nullptr);
    CUG* a = add_item("a", {10, 20, 30, 40});
    CUG* b = add_item("b", {50, 5, 90, 25});
    box->AddEntry(a, 0);
    box->AddEntry(b, 1);
    notice_log log;
    doc.main->AddObserver(&log);
    box->Delete();
    doc.main->RemoveObserver(&log);
    // A listed item's rectangle counts from the box's top left corner, so giving it back adds 100
    // across and 50 down: {10, 20, 30, 40} becomes {110, 70, 130, 90}.
    EXPECT_EQ(a->GetViewRect(VIEW_PANEL), (DocRect{110, 70, 130, 90}));
    EXPECT_EQ(b->GetViewRect(VIEW_PANEL), (DocRect{150, 55, 190, 75}));
    // Only the first two notices matter here, as others may follow them. The min keeps the range
    // inside the vector, so too few notices fail the comparison instead of reading past the end.
    const std::vector<std::string> shown_again(log.seen.begin(),
                                               log.seen.begin() + std::min<size_t>(2, log.seen.size()));
    EXPECT_EQ(shown_again, (std::vector<std::string>{"17:a", "17:b"}));
    EXPECT_EQ(find_box(*doc.main), nullptr);
}

TEST_F(TabBoxTest, ADocumentReadsBackItsBoxesItemsPagesAndNames) {
    // The container writes its newest child first: a box older than its items finds them written
    // before it, a newer one writes them itself.
    for (const bool box_older : {true, false}) {
        SCOPED_TRACE(box_older ? "box older" : "box newer");
        // Each round uses its own document, because the order in which box and items are created
        // is what differs between the rounds.
        ui_document d;
        CTabBox* box = box_older ? dynamic_cast<CTabBox*>(d.add("Paged Group")) : nullptr;
        CUG* a = d.add("Slider");
        CUG* b = d.add("Slider");
        if (!box_older) box = dynamic_cast<CTabBox*>(d.add("Paged Group"));
        ASSERT_TRUE(box != nullptr && a != nullptr && b != nullptr);
        a->SetTitle("a");
        b->SetTitle("b");
        a->SetViewRect(VIEW_PANEL, {5, 5, 25, 45});
        box->SetTitle("tabs");
        box->SetViewRect(VIEW_PANEL, {10, 20, 210, 140});
        set_plug(box, "Page Names", "Osc,Env,Out");
        set_plug(box, "Page", "2");
        // b is listed before a, against their order of creation, so the check after loading shows
        // that the order of entries is stored too.
        box->AddEntry(b, 2);
        box->AddEntry(a, 0);

        MemFile file;
        {
            Archive ar(file, Archive::Mode::store);
            d.document.WriteToArchive(ar);
            ar.Close();
        }
        // Writing leaves the position at the end of the data; without going back to the start the
        // load would find nothing to read.
        file.Seek(0, platform::File::SeekFrom::begin);
        std::unique_ptr<CContainer> read;
        {
            Archive ar(file, Archive::Mode::load);
            ASSERT_TRUE(d.document.LoadFromArchive(ar, read, false));
        }
        ASSERT_NE(read, nullptr);
        CTabBox* loaded = find_box(*read);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(entries(*loaded), (std::vector<std::string>{"b@2", "a@0"}));
        // The entries must point at the objects the read container holds as children, not at
        // copies of them or at the originals.
        for (const CTabBox::entry& e : loaded->GetEntries()) EXPECT_EQ(e.object->GetParent(), read.get());
        EXPECT_EQ(loaded->GetEntries().back().object->GetViewRect(VIEW_PANEL), (DocRect{5, 5, 25, 45}));
        EXPECT_EQ(loaded->GetPageNames(), (std::vector<std::string>{"Osc", "Env", "Out"}));
        EXPECT_EQ(loaded->GetPage(), 2);
        EXPECT_EQ(loaded->GetViewRect(VIEW_PANEL), (DocRect{10, 20, 210, 140}));
        EXPECT_EQ(loaded->GetPlugCount(), box->GetPlugCount()) << "no plugs grown twice";
        // Deleting a read item still reaches the read box.
        loaded->GetEntries().front().object->Delete();
        // The read box has to be observing its items again, otherwise the entry for b would
        // outlive the object.
        EXPECT_EQ(entries(*loaded), std::vector<std::string>{"a@0"});
    }
}

TEST_F(TabBoxTest, ABoxReadWithoutItsItemsKeepsNoEntries) {
    // Copying the box alone writes its items inside it; nobody claims them when it is read back,
    // and the archive discards them.
    CTabBox* box = add_box();
    ASSERT_NE(box, nullptr);
    box->AddEntry(add_item("a", {0, 0, 20, 20}), 0);
    box->AddEntry(add_item("b", {30, 0, 50, 20}), 1);
    MemFile file;
    {
        Archive ar(file, Archive::Mode::store);
        ar.WriteObject(box);
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    std::unique_ptr<CTabBox> read;
    {
        Archive ar(file, Archive::Mode::load);
        read = ar.ReadOwned<CTabBox>();
        ASSERT_NE(read, nullptr);
        // While the archive is open the items it read still exist and both entries stand. They
        // disappear once the unclaimed objects have been taken and dropped.
        EXPECT_EQ(read->GetEntries().size(), 2u);
        EXPECT_FALSE(ar.TakeUnclaimed().empty());
    }
    EXPECT_TRUE(read->GetEntries().empty());
    // Initialising afterwards must cope with the empty list and must not bring the entries back.
    read->Initialise(true);
    EXPECT_TRUE(read->GetEntries().empty());
}

TEST_F(TabBoxTest, EntriesOfObjectsOutsideTheBoxsContainerAreDroppedOnLoad) {
    CTabBox* box = add_box();
    CUG* inside = add_item("inside", {0, 0, 20, 20});
    CUG* other = doc.add("Container");
    ASSERT_TRUE(box != nullptr && inside != nullptr && other != nullptr);
    CUG* elsewhere = doc.add("Slider", dynamic_cast<CContainer*>(other));
    ASSERT_NE(elsewhere, nullptr);
    elsewhere->SetTitle("elsewhere");
    box->AddEntry(inside, 0);
    box->AddEntry(elsewhere, 0);
    box->AddEntry(doc.main, 0);
    // Initialise keeps entries whose object is a child of the box's own container. The slider sits
    // in a nested container, and doc.main is that container itself, not a child of it, so only
    // "inside" stays.
    box->Initialise(true);
    EXPECT_EQ(entries(*box), std::vector<std::string>{"inside@0"});
}

TEST_F(TabBoxTest, AFileFromBeforeTheModulePartGetsItsPlugsWhenUpgraded) {
    // Written as such a file holds it: the type part only, the unused object reference, the
    // panel rectangle twice, no entries.
    MemFile file;
    {
        Archive ar(file, Archive::Mode::store);
        const std::string name = "CTabBox";
        ar.WriteUInt16(0xFFFF);
        ar.WriteUInt16(1);
        // The name goes out as a 16-bit length, 7 for "CTabBox", followed by its characters
        // without a terminator.
        ar.WriteUInt16(static_cast<uint16_t>(name.size()));
        ar.WriteBytes(name.data(), name.size());
        ar.WriteText("Paged Group");
        ar.WriteUInt16(0);
        for (int i = 0; i < 2; ++i) ar.WriteRect({5, 6, 105, 86});
        ar.WriteUInt16(0);
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    constexpr int old_revision = 94000;
    std::unique_ptr<CTabBox> read;
    {
        // The revision applies to reading only within this block; the same number is handed to
        // UpgradeAfterLoad later so that both steps agree on the file's age.
        file_version_scope version(old_revision);
        Archive ar(file, Archive::Mode::load);
        read = ar.ReadOwned<CTabBox>();
    }
    ASSERT_NE(read, nullptr);
    // Ending exactly at the file's length shows that the old layout was read in full, with no
    // field skipped or left over.
    EXPECT_EQ(file.GetPosition(), file.GetLength());
    EXPECT_EQ(read->GetRecord(), ModuleFactory::Instance().FindModule("Paged Group"));
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 105, 86}));
    EXPECT_EQ(read->GetPlugCount(), 0u);
    // The plugs are absent after reading, so the upgrade runs before Initialise; after both, the
    // box has its two plugs and the default page names.
    read->UpgradeAfterLoad(old_revision);
    read->Initialise(true);
    EXPECT_NE(read->FindPlug("Page"), nullptr);
    EXPECT_NE(read->FindPlug("Page Names"), nullptr);
    EXPECT_EQ(read->GetPageNames(), (std::vector<std::string>{"Page 1", "Page 2"}));
}

} // namespace
} // namespace kv::test
