#include "model/document/objects/doc_ob.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/doc_services.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::Archive;
using platform::MemFile;

// Catalogue records the tests rely on, registered once in the program-wide catalogue: a type
// whose display name (from the string table) differs from its id, with a legacy number.
constexpr int32_t echo_name_id = 64001;
constexpr int32_t echo_legacy = 7777;
const char* const echo_id = "DocObTest Echo";

Module_Info* echo_record() {
    static Module_Info* record = [] {
        platform::register_string(echo_name_id, "Delay > Echo Unit");
        ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
            echo_id, "Test", echo_name_id, -1, nullptr, nullptr, 0x180, "", echo_legacy));
        return ModuleFactory::Instance().FindModule(echo_id);
    }();
    return record;
}

// Logs the codes an object notifies.
struct CodeLog : Notifiable {
    int OnNotify(Notifier* n, int code, intptr_t data) override {
        codes.push_back(std::to_string(code) + ":" + std::to_string(data));
        if (code == NOTIFY_ENDING) n->RemoveObserver(this);
        return 0;
    }
    std::vector<std::string> codes;
};

// An object with a title and a view rectangle of its own.
struct Leaf : CDocOb {
    using CDocOb::CDocOb;
    std::string GetTitle() override { return title; }
    DocRect GetViewRect(int) override { return rect; }
    void SetViewRect(int, const DocRect& r) override { rect = r; }
    std::string title;
    DocRect rect{};
};

// A container as far as its children see it: it holds them (not owned here), answers for its
// document, its lock and its selection work, and records the container operations asked of it.
struct FakeContainer : CDocOb {
    using CDocOb::CDocOb;
    CKorvantisDocBase* GetDocument() override { return document; }
    bool CanEdit() override { return !locked; }
    void SelectAllExcept(bool selected, CDocOb* except) override {
        for (CDocOb* c : children)
            if (c != except) c->SetSelected(selected, false);
    }
    void RemoveChild(CDocOb* child) override {
        std::erase(children, child);
        log.push_back("remove");
    }
    void MoveChildToFront(CDocOb* child) override {
        std::erase(children, child);
        children.insert(children.begin(), child);
        log.push_back("front");
    }
    void AddEditMenuItems(PopupMenu& menu, int view_kind) override {
        menu.push_back({34919, "&Paste " + std::to_string(view_kind), false, true, {}});
    }
    CDocOb* Add(CDocOb* child) {
        children.push_back(child);
        child->SetParent(this);
        return child;
    }
    CKorvantisDocBase* document = nullptr;
    bool locked = false;
    std::vector<CDocOb*> children;
    std::vector<std::string> log;
};

// Documents are only passed on to the services, never used, so any address stands for one.
CKorvantisDocBase* fake_document() {
    static int tag;
    return reinterpret_cast<CKorvantisDocBase*>(&tag);
}

TEST(DocOb, SelectionSemantics) {
    struct Case {
        const char* what;
        bool b_was, c_was;                // siblings' flags before
        bool a_was;                       // the object's flag before
        bool select, exclusive;           // the call on a
        bool b_after, c_after;            // siblings after
        std::vector<std::string> a_codes; // what a's observers hear
    };
    const Case cases[] = {
        {"exclusive select deselects the siblings", true, true, false, true, true, false, false, {"9:1"}},
        {"plain select leaves the siblings", true, false, false, true, false, true, false, {"9:1"}},
        {"selecting a selected object says nothing", false, false, true, true, false, false, false, {}},
        {"deselecting says 0", false, false, true, false, false, false, false, {"9:0"}},
        {"exclusive reselect still deselects the siblings", true, false, true, true, true, false, false, {}},
    };
    for (const Case& c : cases) {
        FakeContainer parent;
        Leaf a, b, cc;
        parent.Add(&a);
        parent.Add(&b);
        parent.Add(&cc);
        a.SetSelected(c.a_was, false);
        b.SetSelected(c.b_was, false);
        cc.SetSelected(c.c_was, false);
        CodeLog log;
        a.AddObserver(&log);
        a.SetSelected(c.select, c.exclusive);
        EXPECT_EQ(log.codes, c.a_codes) << c.what;
        EXPECT_EQ(a.IsSelected(), c.select) << c.what;
        EXPECT_EQ(b.IsSelected(), c.b_after) << c.what;
        EXPECT_EQ(cc.IsSelected(), c.c_after) << c.what;
        a.RemoveObserver(&log);
    }
}

TEST(DocOb, AsksTheParentChain) {
    FakeContainer top, middle;
    Leaf leaf;
    top.Add(&middle);
    middle.Add(&leaf);
    middle.document = fake_document();
    EXPECT_EQ(leaf.GetDocument(), fake_document());
    Leaf orphan;
    EXPECT_EQ(orphan.GetDocument(), nullptr);
    EXPECT_FALSE(orphan.CanEdit());
    middle.locked = true;
    EXPECT_FALSE(leaf.CanEdit());
    middle.locked = false;
    EXPECT_TRUE(leaf.CanEdit());

    EXPECT_TRUE(leaf.IsInside(&middle));
    EXPECT_TRUE(leaf.IsInside(&top));
    EXPECT_FALSE(middle.IsInside(&leaf));
    EXPECT_FALSE(top.IsInside(&top));

    // The selection being processed belongs to middle: a selected child is in it, an unselected
    // one asks middle, which is not selected in its own parent's selection.
    CDocOb::SetSelectionContainer(&middle);
    EXPECT_FALSE(leaf.IsInSelection());
    leaf.SetSelected(true, false);
    EXPECT_TRUE(leaf.IsInSelection());
    CDocOb::SetSelectionContainer(&top);
    EXPECT_FALSE(leaf.IsInSelection());
    middle.SetSelected(true, false);
    EXPECT_TRUE(leaf.IsInSelection()); // through middle
    CDocOb::SetSelectionContainer(nullptr);
}

TEST(DocOb, MenuCommandsHelpAndProperties) {
    RecordingDocServices services;
    RecordingDocServices::Installed installed(services);
    platform::RecordingUserServices user;
    platform::set_user_services(&user);

    FakeContainer parent;
    parent.document = fake_document();
    Leaf echo(echo_record());
    parent.Add(&echo);

    echo.OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_HELP);
    echo.OnMenuCommand(VIEW_STRUCTURE, 12345); // nothing
    ASSERT_EQ(user.help_pages.size(), 1u);
    EXPECT_EQ(user.help_pages[0], "mdl_Delay___Echo_Unit.htm");

    echo.title = "Delay > Echo Unit"; // equal to the type name: the name alone
    echo.OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_PROPERTIES);
    echo.title = "Slapback";
    echo.ShowProperties();
    ASSERT_EQ(services.calls.size(), 2u);
    EXPECT_EQ(services.calls[0].what, "open 512 Delay > Echo Unit -1");
    EXPECT_EQ(services.calls[1].what, "open 512 Delay > Echo Unit 'Slapback' -1");
    EXPECT_EQ(services.calls[1].subject, &echo);

    Leaf orphan(echo_record()); // no document: no window
    orphan.ShowProperties();
    EXPECT_EQ(services.calls.size(), 2u);
    platform::set_user_services(nullptr);
}

TEST(DocOb, ContextMenu) {
    FakeContainer parent;
    Leaf child, orphan;
    parent.Add(&child);
    PopupMenu menu;
    child.AddContextMenuItems(menu, 0, 0, VIEW_STRUCTURE);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].text, "&Paste 256");
    EXPECT_EQ(menu[1].id, 0); // separator
    EXPECT_TRUE(menu[1].text.empty());
    EXPECT_EQ(menu[2].id, ID_DOC_OB_PROPERTIES);
    EXPECT_EQ(menu[2].text, "Properties...");

    PopupMenu alone;
    orphan.AddContextMenuItems(alone, 0, 0, VIEW_PANEL);
    ASSERT_EQ(alone.size(), 1u); // no separator before the first item
    EXPECT_EQ(alone[0].id, ID_DOC_OB_PROPERTIES);
}

TEST(DocOb, ScrollFramePaneFollowsTheHostsView) {
    RecordingDocServices services;
    RecordingDocServices::Installed installed(services);
    Leaf object;
    auto* host = reinterpret_cast<CVisualOb*>(&services); // passed through, never used
    for (int kind : {int(VIEW_PROPERTIES), int(VIEW_AUTOMATION), int(VIEW_PANEL), 0}) {
        services.view_type = kind;
        object.CreateScrollFrame(host);
    }
    ASSERT_EQ(services.calls.size(), 4u);
    EXPECT_EQ(services.calls[0].what, "frame 512");
    EXPECT_EQ(services.calls[1].what, "frame 2048");
    EXPECT_EQ(services.calls[2].what, "frame 0");
    EXPECT_EQ(services.calls[3].what, "frame 0");
}

TEST(DocOb, DeleteLeavesTheParentMarksModifiedAndEnds) {
    RecordingDocServices services;
    RecordingDocServices::Installed installed(services);
    FakeContainer parent;
    parent.document = fake_document();
    auto* child = new Leaf;
    parent.Add(child);
    CodeLog log;
    child->AddObserver(&log);
    child->Delete();
    EXPECT_TRUE(parent.children.empty());
    EXPECT_EQ(parent.log, (std::vector<std::string>{"remove"}));
    ASSERT_EQ(services.calls.size(), 1u);
    EXPECT_EQ(services.calls[0].what, "modified 1");
    EXPECT_EQ(log.codes, (std::vector<std::string>{"8:0"}));
}

TEST(DocOb, IdleListJoinedOnlyWithADocumentAndLeftEvenWithout) {
    RecordingDocServices services;
    RecordingDocServices::Installed installed(services);
    FakeContainer parent;
    Leaf child;
    parent.Add(&child);
    child.AddToIdleList(); // no document yet
    parent.document = fake_document();
    child.AddToIdleList();
    child.RemoveFromIdleList();
    child.AddToIdleList();
    // Torn down with its document: the document is gone before the object leaves the list.
    parent.document = nullptr;
    child.RemoveFromIdleList();
    std::vector<std::string> calls;
    for (const auto& c : services.calls) calls.push_back(c.what);
    EXPECT_EQ(calls, (std::vector<std::string>{"idle+", "idle-", "idle+", "idle-"}));
}

TEST(DocOb, MoveToKeepsTheSizeAndMoveToFrontAsksTheParent) {
    FakeContainer parent;
    Leaf a, b;
    parent.Add(&a);
    parent.Add(&b);
    b.rect = {10, 20, 110, 70};
    b.MoveTo(-5, 7, VIEW_STRUCTURE);
    EXPECT_EQ(b.rect, (DocRect{-5, 7, 95, 57}));
    b.MoveToFront();
    EXPECT_EQ(parent.children.front(), &b);
    EXPECT_EQ(parent.log, (std::vector<std::string>{"front"}));
}

TEST(DocOb, DefaultsWithoutOverrides) {
    Leaf plain(echo_record());
    EXPECT_EQ(plain.GetModuleFlags(), 0x180 | 0x1000); // the full constructor adds 0x1000
    EXPECT_EQ(Leaf().GetModuleFlags(), 0);
    EXPECT_EQ(plain.GetWindowRect(VIEW_PANEL), DocRect{});
    EXPECT_EQ(plain.GetViewOrigin(VIEW_PANEL), DocPoint{});
    EXPECT_EQ(plain.GetPatchManager(), nullptr);
    EXPECT_FALSE(plain.IsPanelItem());
    EXPECT_FALSE(plain.OnIdle());
    auto it = plain.GetParameterIterator();
    it->First();
    EXPECT_TRUE(it->IsDone());
    EXPECT_EQ(plain.CreateVisual(VIEW_PANEL), nullptr);
}

// --- The type part in the archive ----------------------------------------------------------

// A text as the archive stores it: the UTF-16 mark, a one-byte length, the units.
Bytes wide_text(const std::string& ascii) {
    Bytes b{0xFF, 0xFE, 0xFF, static_cast<uint8_t>(ascii.size())};
    for (char ch : ascii) {
        b.push_back(static_cast<uint8_t>(ch));
        b.push_back(0);
    }
    return b;
}
// An older form: a one-byte length, then 8-bit characters.
Bytes narrow_text(const std::string& ascii) {
    Bytes b{static_cast<uint8_t>(ascii.size())};
    b.insert(b.end(), ascii.begin(), ascii.end());
    return b;
}
Bytes int32_bytes(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ReadCase {
    const char* what;
    int version;
    Bytes stored;
    const char* expected_id; // null: the record stays as it was
    bool missing;            // a placeholder stands in
};

TEST(DocOb, TypePartIsReadByFileRevision) {
    Module_Info* before = ModuleFactory::Instance().FindModule("ADSR");
    ASSERT_NE(before, nullptr);
    echo_record();
    const Bytes null_object{0x00, 0x00};
    const ReadCase cases[] = {
        // Below 59 the parent that old files stored follows the type (a null object here).
        {"revision 7 stores no type here", 7, null_object, nullptr, false},
        {"revision 8 stores a legacy number", 8, int32_bytes(echo_legacy) + null_object, echo_id, false},
        {"revision 58 still stores the parent", 58, int32_bytes(echo_legacy) + null_object, echo_id, false},
        {"revision 59 stores no parent", 59, int32_bytes(echo_legacy), echo_id, false},
        {"revision 78 stores a legacy number", 78, int32_bytes(echo_legacy), echo_id, false},
        {"a negative number keeps the record", 78, int32_bytes(-1), nullptr, false},
        {"an unknown number gets a placeholder named by it", 78, int32_bytes(8888), "BI8888", true},
        {"revision 79 stores the id text", 79, wide_text(echo_id), echo_id, false},
        {"an 8-bit id text", 110000, narrow_text(echo_id), echo_id, false},
        {"BI and a number finds by legacy number", 79, wide_text("BI7777"), echo_id, false},
        {"an unknown id keeps its text", 110000, wide_text("Gone Plugin"), "Gone Plugin", true},
    };
    CDocOb::TakeMissingTypeIds();
    for (const ReadCase& c : cases) {
        file_version_scope scope(c.version);
        MemFile file(c.stored + Bytes{0xAB}); // a byte the type part must leave
        Archive ar(file, Archive::Mode::load);
        CDocOb object(before);
        object.Serialize(ar);
        EXPECT_EQ(ar.ReadByte(), 0xAB) << c.what;
        ASSERT_NE(object.GetRecord(), nullptr) << c.what;
        EXPECT_EQ(object.GetRecord()->GetId(), c.expected_id ? c.expected_id : "ADSR") << c.what;
        EXPECT_EQ(object.HasMissingType(), c.missing) << c.what;
    }
    EXPECT_EQ(CDocOb::TakeMissingTypeIds(), (std::vector<std::string>{"BI8888", "Gone Plugin"}));
    EXPECT_TRUE(CDocOb::TakeMissingTypeIds().empty());
}

TEST(DocOb, TruncatedTypePartThrows) {
    file_version_scope scope(78);
    MemFile file(Bytes{0x01, 0x02}); // half an int32
    Archive ar(file, Archive::Mode::load);
    CDocOb object;
    EXPECT_THROW(object.Serialize(ar), platform::ArchiveException);
    EXPECT_EQ(object.GetRecord(), nullptr);
}

TEST(DocOb, WritesTheIdAndAMissingTypeRoundTrips) {
    echo_record();
    register_doc_ob_classes();
    // Written: class record (new class tag, schema 1, "CDocOb"), then the id text.
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        CDocOb object(ModuleFactory::Instance().FindModule(echo_id));
        ar.WriteObject(&object);
        ar.Close();
    }
    const Bytes class_record =
        Bytes{0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00} + Bytes{'C', 'D', 'o', 'c', 'O', 'b'};
    EXPECT_EQ(out.bytes(), class_record + wide_text(echo_id));

    // A stored type nobody knows comes back as a placeholder and is written back unchanged.
    MemFile in(class_record + wide_text("Gone Plugin"));
    Archive reader(in, Archive::Mode::load);
    std::unique_ptr<CDocOb> read = reader.ReadOwned<CDocOb>();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->HasMissingType());
    EXPECT_EQ(read->GetModuleFlags(), 0);
    MemFile again;
    {
        Archive ar(again, Archive::Mode::store);
        ar.WriteObject(read.get());
        ar.Close();
    }
    EXPECT_EQ(again.bytes(), class_record + wide_text("Gone Plugin"));
    CDocOb::TakeMissingTypeIds();
}

TEST(DocOb, FileVersionScopeRestoresAfterAThrow) {
    EXPECT_EQ(CDocOb::GetFileVersion(), CDocOb::current_file_version);
    try {
        file_version_scope scope(42);
        EXPECT_EQ(CDocOb::GetFileVersion(), 42);
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(CDocOb::GetFileVersion(), CDocOb::current_file_version);
}

} // namespace
} // namespace kv
