/*
 * Exercises CContainer through its public calls: child order and ownership, wiring through nested
 * walls, deletion, locking, view rectangles, windows, features, program domains, parameter ids and
 * chunks. The fixture makes a freshly initialised container, main, whose patch manager comes from
 * a global hook that hands out a recording fake. Results are read back from the child list, the
 * fake's log and fields, an observer's codes, or the recorded engine and document calls.
 * Registered types, the hook and the installed services are shared state, so they must be in place
 * before a container needs them and be cleared afterwards. The helpers return pointers that the
 * parent container goes on owning.
 */
#include <gtest/gtest.h>

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/container_iterators.h"
#include "model/document/container_registration.h"
#include "model/document/objects/doc_services.h"
#include "model/document/storage/program_file.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/random.h"
#include "platform/framework/user_services.h"
#include "support/owned_as.h"
#include "support/temp_dir.h"
#include "tests/model/patch_fixture.h"
#include "tests/tools/alloc_counter.h"

#include <filesystem>
#include <map>
#include <optional>

namespace kv::test {
namespace {

// --- Fixtures -------------------------------------------------------------------------------

// Records what the container asks of its patch manager.
class FakePatchManager : public platform::Object, public patch_manager_base {
    // The macro needs the runtime_class definition that follows the class; the fixture registers
    // that object under the name "FakePatchManager".
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // An opaque token: the document model never looks inside a patch manager.
    CPatchManager* AsPatchManager() override { return reinterpret_cast<CPatchManager*>(this); }
    // Keeps the pointer so that a test can check which container the manager was attached to.
    void SetContainer(CContainer* c) override { container = c; }
    int GetCurrentPatch() override { return current; }
    void SetCurrentPatch(int patch) override { current = patch; }
    // A negative index means the current program. A program without a stored name gets a one-based
    // default, so index 4 reads "Patch 5".
    std::string GetPatchName(int index) override {
        auto it = names.find(index < 0 ? current : index);
        return it != names.end() ? it->second : "Patch " + std::to_string((index < 0 ? current : index) + 1);
    }
    // Follows the same rule as GetPatchName: a negative index names the current program, and a
    // second name for a program replaces the first.
    void SetPatchName(const std::string& name, int index) override {
        names[index < 0 ? current : index] = name;
    }
    // Only logs the range it was given, as "copy 3 5". Clamping is therefore proved to happen in
    // the container, before the manager is called.
    void CopyCurrentPatchTo(int first, int last) override {
        calls.push_back("copy " + std::to_string(first) + " " + std::to_string(last));
    }
    void GetOrCreateParameterOfPlug(CPlug2& plug, bool) override {
        calls.push_back("param " + plug.get_name());
    }
    void RemoveParameterOfPlug(CPlug2& plug) override { calls.push_back("drop " + plug.get_name()); }
    void RemoveStaleParameters() override { calls.push_back("stale"); }
    void ReassignParameters() override { calls.push_back("reassign"); }
    size_t CountParameters() const override { return held; }
    // An exact fit is accepted. With room at 65536 and held at 65527, 9 more fit and 10 do not.
    bool HasRoomForMore(size_t count) const override { return held + count <= room; }
    // The block is a single 32-bit program number, which is why the chunk test expects a size of
    // 4.
    void WriteParameterBlock(CContainer&, platform::Archive& ar, bool) override { ar.WriteInt32(current); }
    // A negative program number makes the read fail and leaves current as it was. The chunk test
    // uses this to provoke a refusal.
    bool ReadParameterBlock(CContainer&, platform::Archive& ar, bool) override {
        const int32_t patch = ar.ReadInt32();
        if (patch < 0) return false;
        current = patch;
        return true;
    }
    // Stores the same single number as the parameter block, but takes back whatever it reads,
    // negative or not.
    void Serialize(platform::Archive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteInt32(current);
            return;
        }
        current = ar.ReadInt32();
    }

    CContainer* container = nullptr;
    int current = 0;
    std::map<int, std::string> names;
    std::vector<std::string> calls;
    size_t held = 0;       // patch parameters it stands for
    size_t room = 1 << 16; // how many it may hold
};

// Ties the class to its name, its creator function and its base class, platform::Object.
inline constinit const platform::RuntimeClass FakePatchManager::runtime_class{
    "FakePatchManager", 1, false, &platform::CreateObjectOf<FakePatchManager>,
    &platform::Object::runtime_class};

// The cast is unchecked, so it is valid only for managers made by the hook that the fixture
// installs. A null manager stays null.
FakePatchManager* fake(patch_manager_base* manager) {
    return static_cast<FakePatchManager*>(manager);
}

// A panel control inside a sub-patch: a module that is also a parameter.
class ControlModule : public CUG, public generic_parameter {
  public:
    // Built on the "T Osc" record, so its module title is "T Osc" while its parameter name is the
    // one given here. The tree walk sees the first, the parameter searches see the second.
    ControlModule(std::string name, int id, bool display_only = false)
        : CUG(record("T Osc")), name_(std::move(name)), id_(id), display_only_(display_only) {}

    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return true; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return {}; }
    void set_value_text(const std::string&) override {}
    std::string get_name() override { return name_; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return DT_FLOAT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }
    // The id is fixed at construction and does not change when the control joins a container, so a
    // test can place two controls with the same id on purpose.
    int get_id() override { return id_; }
    bool is_display_only() override { return display_only_; }

  private:
    std::string name_;
    int id_;
    bool display_only_;
};

// Keeps each notification as a pair of code and data, in order of arrival, and lets go of a
// subject that ends or is detached.
class Observer : public Notifiable {
  public:
    // The pair is stored before the observer takes itself off, so a test can still find the
    // NOTIFY_DETACH that ended the link.
    int OnNotify(Notifier* subject, int code, intptr_t data) override {
        codes.push_back({code, data});
        if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) subject->RemoveObserver(this);
        return 0;
    }
    // Looks for an exact pair anywhere in the list. It says nothing of order or of how often the
    // pair came; tests that care look at codes directly.
    bool Heard(int code, intptr_t data) const {
        return std::find(codes.begin(), codes.end(), std::pair<int, intptr_t>{code, data}) != codes.end();
    }
    std::vector<std::pair<int, intptr_t>> codes;
};

// Turns an object's address into the form that notification data has, so the two can be compared
// as numbers. The address is that of the pointer type passed in, which matters for classes with
// several bases.
intptr_t as_data(const void* p) {
    return reinterpret_cast<intptr_t>(p);
}

class ContainerTest : public ::testing::Test {
  protected:
    // The types and the manager hook come before main is created, because initialising it makes
    // its I/O module and asks the hook for a patch manager.
    ContainerTest() {
        register_type<wall_plugs>("IO Mod", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
        register_container_module(ModuleFactory::Instance());
        platform::RegisterRuntimeClass(FakePatchManager::runtime_class);
        // Ignores the container it is given; the container introduces itself through SetContainer,
        // which the program domain test checks.
        program_model_services().patch_managers = [](CContainer&) -> std::unique_ptr<patch_manager_base> {
            return std::make_unique<FakePatchManager>();
        };
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        main->Initialise(false);
    }
    // main goes first, while the hook is still set. The hook is global and would otherwise carry
    // over into later tests.
    ~ContainerTest() override {
        main.reset();
        program_model_services().patch_managers = nullptr;
    }

    // The box joins its parent before it is initialised and titled. The parent owns it, so the
    // returned pointer is good only while the box stays in the tree.
    static CContainer* AddContainer(CContainer& parent, const std::string& title) {
        auto* box = static_cast<CContainer*>(parent.AddChild(CDocOb::CreateModuleByName("Container")));
        box->Initialise(false);
        box->SetTitle(title);
        return box;
    }
    static CUG* AddModule(CContainer& parent, const std::string& type, const std::string& title) {
        auto* module = static_cast<CUG*>(parent.AddChild(CDocOb::CreateModuleByName(type)));
        module->Initialise(false);
        module->SetTitle(title);
        return module;
    }
    // Lists direct children from head to tail, wires included; a wire shows up under the title
    // "Line".
    static std::vector<std::string> Titles(const CContainer& container) {
        std::vector<std::string> out;
        for (CDocOb* child : container.GetChildren()) out.push_back(child->GetTitle());
        return out;
    }
    // Counts the wires among the direct children only. A wire inside a nested container belongs to
    // that container's count.
    static size_t WireCount(const CContainer& container) {
        size_t n = 0;
        for (CDocOb* child : container.GetChildren()) n += dynamic_cast<CLine2*>(child) != nullptr ? 1 : 0;
        return n;
    }

    // Declared before main so that it is destroyed after it.
    TypesRegistered types;
    std::unique_ptr<CContainer> main;
};

// --- Child list -----------------------------------------------------------------------------

TEST_F(ContainerTest, ANewContainerHoldsItsIoModuleAndStartsWithItsDefaults) {
    // The call finds or creates, so the second one below must return the same module and not add
    // another.
    CUG* io = main->FindOrCreateIoModule();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->GetRecord(), record("IO Mod"));
    EXPECT_EQ(io->GetParent(), main.get());
    EXPECT_EQ(main->FindOrCreateIoModule(), io);
    EXPECT_EQ(io->GetViewRect(VIEW_STRUCTURE), (DocRect{20, 20, 40, 40}));

    // Built directly from the record and never initialised, so these values come from the
    // constructor alone.
    CContainer fresh(record("Container"));
    EXPECT_EQ(fresh.GetWindowRect(VIEW_PANEL), (DocRect{30, 30, 530, 330}));
    EXPECT_EQ(fresh.GetWindowRect(VIEW_STRUCTURE), (DocRect{0, 0, 500, 400}));
    EXPECT_EQ(fresh.GetViewOrigin(VIEW_PROPERTIES), (DocPoint{0, 0}));
    EXPECT_EQ(fresh.GetViewRect(VIEW_PANEL), DocRect{});
    EXPECT_EQ(fresh.GetSkin(), "default");
    EXPECT_FALSE(fresh.IsLocked());
    EXPECT_EQ(fresh.GetWindowFlags(), 0u);
    // Initialised as new: the feature plugs, and the program box size of a module with programs.
    for (const char* feature : {"Controls on Parent", "Controls on Module", "Ignore Program Change"})
        EXPECT_NE(main->FindPlug(feature), nullptr) << feature;
    EXPECT_EQ(main->GetViewRect(VIEW_PANEL), (DocRect{0, 0, PROGRAM_BOX_WIDTH, 66}));

    CContainer empty; // the reader's container: no record, no skin, no I/O module
    EXPECT_EQ(empty.GetChildCount(), 0u);
    EXPECT_EQ(empty.GetSkin(), "");
}

// Late is added after the wire and still lands at the head, which shows that the place depends on
// the kind of child and not on the time it was added.
TEST_F(ContainerTest, ModulesGoToTheHeadWiresToTheTailAndRemovingDoesNotDelete) {
    Observer watcher;
    main->AddObserver(&watcher);
    CUG* osc = AddModule(*main, "T Osc", "Osc");
    CUG* sink = AddModule(*main, "T Sink", "Sink");
    CLine2* wire = main->AddWire(plug(osc, "Audio Out"), plug(sink, "Audio In"));
    CUG* late = AddModule(*main, "VCA", "Late");

    EXPECT_EQ(Titles(*main), (std::vector<std::string>{"Late", "Sink", "Osc", "IO Mod", "Line"}));
    EXPECT_EQ(wire->GetParent(), main.get());
    EXPECT_TRUE(watcher.Heard(NOTIFY_CHILD_ADDED, as_data(late)));
    EXPECT_TRUE(watcher.Heard(NOTIFY_CHILD_ADDED, as_data(wire)));

    std::vector<std::string> modules;
    // GetNextModule moves pos on, so the loop has no step of its own. The list has five children
    // but the walk gives four, as the wire is left out.
    for (CContainer::position pos = main->GetFirstModulePosition(); pos != CContainer::no_position;)
        modules.push_back(main->GetNextModule(pos)->GetTitle());
    EXPECT_EQ(modules, (std::vector<std::string>{"Late", "Sink", "Osc", "IO Mod"}));

    Observer child_watcher;
    late->AddObserver(&child_watcher);
    // The removal sends NOTIFY_DETACH to the child's observers. child_watcher answers by taking
    // itself off, which is why HasObserver is false below.
    main->RemoveChild(late);
    std::unique_ptr<CDocOb> removed(late); // still alive: the caller owns it now
    EXPECT_FALSE(main->IsChild(late));
    EXPECT_TRUE(child_watcher.Heard(NOTIFY_DETACH, 0));
    EXPECT_FALSE(late->HasObserver(&child_watcher));
    // watcher is a local and main lives on until the fixture ends, so it has to be taken off
    // before the test returns.
    main->RemoveObserver(&watcher);
}

// --- Deleting -------------------------------------------------------------------------------

// main: Osc -> C1 wall -> IO1 -> C2 wall -> IO2 -> Sink (in C2).
struct NestedPatch {
    // None of these pointers owns anything. Deleting C1 invalidates c1, c2, sink and both wall
    // plugs at once.
    CUG* osc;
    CContainer* c1;
    CContainer* c2;
    CUG* sink;
    CPlug2* outer_wall; // on C1
    CPlug2* inner_wall; // on C2
};

// Uses EXPECT and not ASSERT because a fatal assertion can only stand in a function that returns
// void.
NestedPatch build_nested(CContainer& main) {
    NestedPatch p{};
    p.osc = static_cast<CUG*>(main.AddChild(CDocOb::CreateModuleByName("T Osc")));
    p.osc->SetTitle("Osc");
    p.c1 = static_cast<CContainer*>(main.AddChild(CDocOb::CreateModuleByName("Container")));
    p.c1->Initialise(false);
    p.c1->SetTitle("C1");
    p.c2 = static_cast<CContainer*>(p.c1->AddChild(CDocOb::CreateModuleByName("Container")));
    p.c2->Initialise(false);
    p.c2->SetTitle("C2");
    p.sink = static_cast<CUG*>(p.c2->AddChild(CDocOb::CreateModuleByName("T Sink")));
    p.sink->SetTitle("Sink");

    // The free wall plug is fetched before it is connected, because a used one is followed by a
    // fresh spare and a later search could find that instead. The chain is then wired inwards:
    // each wall's partner, on the I/O module inside, feeds the next wall, and the last one feeds
    // Sink. That makes one wire in each of the three containers.
    p.outer_wall = p.c1->FindContainerIoPlug();
    EXPECT_NE(p.osc->FindPlug("Float Out")->Connect(p.outer_wall), nullptr);
    p.inner_wall = p.c2->FindContainerIoPlug();
    EXPECT_NE(p.outer_wall->GetPartner()->Connect(p.inner_wall), nullptr);
    EXPECT_NE(p.inner_wall->GetPartner()->Connect(p.sink->FindPlug("Float In")), nullptr);
    return p;
}

TEST_F(ContainerTest, WallPlugsPairAcrossEachWallAndTraceThroughNestedContainers) {
    NestedPatch p = build_nested(*main);
    CPlug2* source = plug(p.osc, "Float Out");
    CPlug2* target = plug(p.sink, "Float In");
    CUG* io1 = p.c1->FindOrCreateIoModule();
    CUG* io2 = p.c2->FindOrCreateIoModule();

    for (auto [wall, io] : {std::pair{p.outer_wall, io1}, std::pair{p.inner_wall, io2}}) {
        // Stops the test here if the pairing failed, as the checks below go through the partner.
        ASSERT_NE(wall->GetPartner(), nullptr);
        EXPECT_EQ(wall->GetPartner()->GetOwner(), io);
        EXPECT_EQ(wall->GetPartner()->GetPartner(), wall);
        // The same signal enters at the wall and leaves from the I/O module, so the two halves of
        // a pair have opposite directions. Both take the type and the name of the source, and
        // "Float Out" gets as far as the wall of C2.
        EXPECT_EQ(wall->GetDirection(), DR_IN);
        EXPECT_EQ(wall->GetPartner()->GetDirection(), DR_OUT);
        EXPECT_EQ(wall->GetDatatype(), DT_FLOAT);
        EXPECT_EQ(wall->get_name(), "Float Out");
        // A fresh spare pair waits on both sides of the wall.
        EXPECT_NE(wall->GetOwner()->FindPlug("Spare"), nullptr);
        EXPECT_NE(io->FindPlug("Spare"), nullptr);
    }
    // From the wall of C1 the trace runs inwards over two walls to Sink; from the inner side of C2
    // it runs back out to Osc. Both skip the plugs in between.
    EXPECT_EQ(CPlug2::TraceThroughContainers(p.outer_wall, DR_IN), target);
    EXPECT_EQ(CPlug2::TraceThroughContainers(p.inner_wall->GetPartner(), DR_OUT), source);
    EXPECT_EQ(p.outer_wall->GetParameter(), target);
    // No wire crosses a wall, so a path through two walls is made of three wires, one per
    // container.
    EXPECT_EQ((WireCount(*main)), 1u);
    EXPECT_EQ(WireCount(*p.c1), 1u);
    EXPECT_EQ(WireCount(*p.c2), 1u);
}

TEST_F(ContainerTest, AWallPlugWithoutAnySpareAcrossIsRefused) {
    CContainer* box = AddContainer(*main, "Box");
    CUG* osc = AddModule(*main, "T Osc", "Osc");
    // An I/O module type without a wall descriptor: no spare can be made inside.
    std::unique_ptr<CDocOb> io;
    {
        // RemoveChild hands the module back alive, so io takes it over and keeps it until the
        // check is done.
        CUG* old_io = box->FindOrCreateIoModule();
        box->RemoveChild(old_io);
        io.reset(old_io);
    }
    box->AddChild(CDocOb::CreateModuleByName("T Wall-less IO"));
    std::string message;
    // The box still offers a plug on its outside. The refusal comes from the missing spare inside,
    // and the reason is handed back in message.
    EXPECT_FALSE(plug(osc, "Float Out")->CanConnect(box->FindContainerIoPlug(), message));
    EXPECT_EQ(message, "Can't connect. No free container plug.");
    io.reset();
}

TEST_F(ContainerTest, DeletingAModuleRemovesItsWiresEverywhere) {
    struct Case {
        const char* doomed;
        size_t main_wires, c1_wires, c2_wires;
    };
    // The patch starts with one wire in each container. Deleting Sink takes only the wire in C2,
    // and deleting C2 the one in C1 that led to its wall. Deleting an I/O module removes wires on
    // both sides of its wall: for C1 that is the wire in main and the one in C1, leaving 0, 0, 1.
    for (const Case& c : {Case{"Sink", 1, 1, 0}, Case{"C2", 1, 0, 0}, Case{"IO of C1", 0, 0, 1},
                          Case{"IO of C2", 1, 0, 0}, Case{"C1", 0, 0, 0}}) {
        SCOPED_TRACE(c.doomed);
        // Each case needs a whole patch, so the container left over from the last case is
        // replaced.
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        NestedPatch p = build_nested(*main);
        const std::string doomed = c.doomed;
        CDocOb* victim = doomed == "Sink"       ? static_cast<CDocOb*>(p.sink)
                         : doomed == "C2"       ? p.c2
                         : doomed == "C1"       ? p.c1
                         : doomed == "IO of C1" ? p.c1->FindOrCreateIoModule()
                                                : p.c2->FindOrCreateIoModule();
        // Taken before the deletion, because victim must not be followed afterwards; from then on
        // it serves only as an address to look for.
        auto* holder = victim->GetParentContainer();
        victim->SetSelected(true, true);
        holder->DeleteSelection();
        EXPECT_FALSE(holder->IsChild(victim));
        EXPECT_EQ(WireCount(*main), c.main_wires);
        // C1 takes C2 with it, so neither may be read in that case. When C2 is the one deleted,
        // only C1 can still be counted. The zeros in those columns are not checked.
        if (doomed != "C1") {
            EXPECT_EQ(WireCount(*p.c1), c.c1_wires);
            if (doomed != "C2") {
                EXPECT_EQ(WireCount(*p.c2), c.c2_wires);
            }
        }
        // Every wire a plug still lists belongs to the container around the plug's module.
        for (CUG* module : {p.osc}) {
            // Osc is looked at because no case deletes it, and its plug is the one that would be
            // left holding a dead wire.
            for (CPlug2* each : module->GetPlugs())
                for (CLine2* wire : each->GetWires()) EXPECT_TRUE(main->IsChild(wire));
        }
    }
}

TEST_F(ContainerTest, DeletingStopsARunningEngineAndStartsItAgain) {
    RecordingEngine engine;
    EngineScope scope(engine);
    // The engine is marked as running before Osc is added. As the log must match exactly, adding a
    // module makes no engine call and the deletion makes one stop and then one play.
    engine.running = true;
    CUG* osc = AddModule(*main, "T Osc", "Osc");
    osc->SetSelected(true, true);
    main->DeleteSelection();
    EXPECT_FALSE(main->IsChild(osc));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "play"}));
}

// --- Z-order and lock -----------------------------------------------------------------------

TEST_F(ContainerTest, ZOrderMovesTheSelectionAndKeepsWiresBehindModules) {
    CUG* a = AddModule(*main, "T Osc", "A");
    CUG* b = AddModule(*main, "T Sink", "B");
    AddModule(*main, "VCA", "C");
    CLine2* wire = main->AddWire(plug(a, "Audio Out"), plug(b, "Audio In"));
    // Stops here if the start order is wrong, since the orders below are worked out from it.
    ASSERT_EQ(Titles(*main), (std::vector<std::string>{"C", "B", "A", "IO Mod", "Line"}));

    Observer watcher;
    main->AddObserver(&watcher);
    // With false as the second argument both modules stay selected together.
    a->SetSelected(true, false);
    b->SetSelected(true, false);
    main->MoveSelectionToFront(); // collected head first: B, then A, which ends at the very head
    EXPECT_EQ(Titles(*main), (std::vector<std::string>{"A", "B", "C", "IO Mod", "Line"}));
    EXPECT_TRUE(watcher.Heard(NOTIFY_MOVED_TO_FRONT, as_data(a)));

    // From A, B, C, IO Mod, Line, first A and then B go behind the last module but stay ahead of
    // the wire. The pair keeps its order, which gives C, IO Mod, A, B, Line.
    main->MoveSelectionToBack();
    EXPECT_EQ(Titles(*main), (std::vector<std::string>{"C", "IO Mod", "A", "B", "Line"}));
    EXPECT_TRUE(watcher.Heard(NOTIFY_MOVED_TO_BACK, as_data(b)));

    main->MoveToFront(wire); // a wire stays at the tail
    EXPECT_EQ(main->GetChild(main->GetChildCount() - 1), wire);
    main->RemoveObserver(&watcher);
}

TEST_F(ContainerTest, ALockedContainerRefusesEditsAndHidesItsSpare) {
    CContainer* box = AddContainer(*main, "Box");
    CUG* a = AddModule(*box, "T Osc", "A");
    AddModule(*box, "T Sink", "B");
    // The box tells its own observers that the lock changed. The parent's observers hear that the
    // box's plugs changed, because its spare goes out of sight.
    Observer box_watcher, parent_watcher;
    box->AddObserver(&box_watcher);
    main->AddObserver(&parent_watcher);

    box->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_LOCKED);
    EXPECT_TRUE(box->IsLocked());
    EXPECT_FALSE(box->CanEdit());
    EXPECT_FALSE(a->CanEdit()); // children ask their container
    EXPECT_TRUE(box->FindPlug("Spare")->IsHidden());
    // The watcher was added after the modules, so the lock change has to be the first thing it
    // hears.
    EXPECT_EQ(box_watcher.codes.front().first, NOTIFY_LOCKED_CHANGED);
    EXPECT_TRUE(parent_watcher.Heard(NOTIFY_PLUGS_CHANGED, as_data(box)));

    // The order is kept to show that neither deleting nor moving the selection does anything while
    // the box is locked.
    const std::vector<std::string> before = Titles(*box);
    a->SetSelected(true, true);
    box->DeleteSelection();
    box->MoveSelectionToBack();
    EXPECT_EQ(Titles(*box), before);
    PopupMenu menu;
    box->AddEditMenuItems(menu, VIEW_STRUCTURE);
    EXPECT_TRUE(menu.empty());

    box->ToggleLocked();
    EXPECT_FALSE(box->FindPlug("Spare")->IsHidden());
    // A is still selected from before, so the very call that was refused under the lock now
    // deletes it.
    box->DeleteSelection();
    EXPECT_FALSE(box->IsChild(a));
    box->RemoveObserver(&box_watcher);
    main->RemoveObserver(&parent_watcher);
}

// --- Rectangles, windows, features ----------------------------------------------------------

TEST_F(ContainerTest, RectanglesOriginsAndWindowsKeepTheirKinds) {
    Observer watcher;
    main->AddObserver(&watcher);
    main->SetViewRect(VIEW_PANEL, {1, 2, 3, 4});
    main->SetViewRect(VIEW_PANEL, {1, 2, 3, 4}); // unchanged: no second code 35
    main->SetViewRect(VIEW_STRUCTURE, {5, 6, 7, 8});
    EXPECT_EQ(main->GetViewRect(VIEW_PANEL), (DocRect{1, 2, 3, 4}));
    EXPECT_EQ(main->GetViewRect(VIEW_STRUCTURE), (DocRect{5, 6, 7, 8}));
    // Counts the pairs because Heard would also be satisfied with two, and the second, equal
    // rectangle must not be announced.
    EXPECT_EQ(std::count(watcher.codes.begin(), watcher.codes.end(), std::pair<int, intptr_t>{35, 128}), 1);

    main->SetWindowRect(VIEW_AUTOMATION, 9, 9, 99, 99); // every other kind is the structure window
    EXPECT_EQ(main->GetWindowRect(VIEW_STRUCTURE), (DocRect{9, 9, 99, 99}));
    // Origins follow the same rule as windows: the panel has its own, and the automation view
    // writes the one that the structure view reads.
    main->SetViewOrigin(VIEW_PANEL, 3, 4);
    main->SetViewOrigin(VIEW_AUTOMATION, 5, 6);
    EXPECT_EQ(main->GetViewOrigin(VIEW_PANEL), (DocPoint{3, 4}));
    EXPECT_EQ(main->GetViewOrigin(VIEW_STRUCTURE), (DocPoint{5, 6}));

    // Draws the two jitters in advance, x before y. Seeding again with 7 makes the container draw
    // the same two numbers.
    platform::rand_seed(7);
    const int j1 = platform::rand15() & 15;
    const int j2 = platform::rand15() & 15;
    // The window spans 9 to 99, so its middle is 45. With the origin at 5, 6 the point falls
    // between 43 and 58 across and between 44 and 59 down.
    platform::rand_seed(7);
    // The middle of the visible window in view coordinates, jittered by -7..+8.
    EXPECT_EQ(main->GetRandomInsertPoint(VIEW_STRUCTURE), (DocPoint{45 + j1 + 5 - 7, 45 + j2 + 6 - 7}));

    CUG* osc = AddModule(*main, "T Osc", "Osc");
    osc->SetViewRect(VIEW_STRUCTURE, {10, 10, 30, 30});
    // A move shifts both corners alike, so the module stays 20 by 20.
    main->OffsetChildren(VIEW_STRUCTURE, 5, -5);
    EXPECT_EQ(osc->GetViewRect(VIEW_STRUCTURE), (DocRect{15, 5, 35, 25}));
    main->RemoveObserver(&watcher);
}

TEST_F(ContainerTest, ReopenWindowsFollowsTheFlagsDownTheTree) {
    RecordingDocServices services;
    RecordingDocServices::Installed installed(services);
    auto* document = reinterpret_cast<CKorvantisDocBase*>(&services); // an opaque token
    // Set on the outermost container alone; the last check shows that a nested one gives the same
    // document.
    main->SetDocument(document);
    CContainer* quiet = AddContainer(*main, "Quiet");    // flags 0: its children are not visited
    CContainer* hidden = AddContainer(*quiet, "Hidden"); // never reopened
    hidden->AddWindowFlag(WINDOW_FLAG_PANEL);
    CContainer* open = AddContainer(*main, "Open");
    open->AddWindowFlag(WINDOW_FLAG_PANEL | WINDOW_FLAG_STRUCTURE | WINDOW_FLAG_AUTOMATION);
    main->AddWindowFlag(WINDOW_FLAG_STRUCTURE);

    // Quiet has no flags, so it neither opens nor passes the call on, and Hidden stays closed in
    // spite of its own flag. Open gets its structure window before its panel, and its automation
    // flag opens nothing.
    main->ReopenWindows();
    std::vector<std::string> opened;
    // Matches on the start of the text, so other recorded document calls do not count.
    for (const auto& call : services.calls)
        if (call.what.rfind("open", 0) == 0) opened.push_back(call.what);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"open 256 Container -1", "open 256 Open -1", "open 128 Open -1"}));
    EXPECT_EQ(open->GetDocument(), document);
}

TEST_F(ContainerTest, FeaturesTellTheParentOrRestartTheEngine) {
    RecordingEngine engine;
    EngineScope scope(engine);
    CContainer* box = AddContainer(*main, "Box");
    feature_info info;
    std::vector<std::string> names;
    // GetFeature returns false for the first index past the end, which stops the loop.
    for (int i = 0; box->GetFeature(i, info); ++i) names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Controls on Parent", "Controls on Module",
                                               "Ignore Program Change"}));

    Observer watcher;
    main->AddObserver(&watcher);
    box->SetControlsOnModule(true);
    EXPECT_TRUE(watcher.Heard(NOTIFY_CHILD_CHANGED, as_data(box)));
    box->SetIgnoreProgramChange(true);
    // The engine is not running yet, so the change just made asks nothing of it.
    EXPECT_TRUE(engine.calls.empty());
    engine.running = true;
    box->SetIgnoreProgramChange(false);
    // The same setter with a running engine asks for a single play, with no stop logged before it
    // as there is when a module is deleted.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"play"}));
    main->RemoveObserver(&watcher);
}

// "1" becomes controls on the parent and "2" controls on both parent and module. "0" becomes
// ignoring program changes, and a box with no such plug is treated like "0".
TEST_F(ContainerTest, OldShowControlsValuesBecomeFeatures) {
    struct Case {
        const char* show; // nullptr: no such plug
        bool parent, module, ignore;
    };
    for (const Case& c : {Case{"1", true, false, false}, Case{"2", true, true, false},
                          Case{"0", false, false, true}, Case{nullptr, false, false, true}}) {
        SCOPED_TRACE(c.show != nullptr ? c.show : "none");
        CContainer* box = AddContainer(*main, "Box");
        if (c.show != nullptr)
            box->AddPlug(std::make_unique<CPlugNameable>(box, 50, c.show, "Show Controls"));
        // 95160 is the last file version that is converted; the call with 95161 below must leave
        // the features alone.
        box->UpgradeAfterLoad(95160);
        EXPECT_EQ(box->GetControlsOnParent(), c.parent);
        EXPECT_EQ(box->GetControlsOnModule(), c.module);
        EXPECT_EQ(box->GetIgnoreProgramChange(), c.ignore);
        // The feature plug has to show the converted value too, not just the getter.
        EXPECT_EQ(box->FindPlug("Ignore Program Change")->GetValueText(), c.ignore ? "1" : "0");
        box->UpgradeAfterLoad(95161); // a newer file keeps what it stored
        EXPECT_EQ(box->GetIgnoreProgramChange(), c.ignore);
    }
}

// --- Programs -------------------------------------------------------------------------------

TEST_F(ContainerTest, PatchSelectModulesMakeProgramDomains) {
    patch_manager_base* top = main->GetOwnPatchManager();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(fake(top)->container, main.get());
    CContainer* box = AddContainer(*main, "Box");
    CContainer* inner = AddContainer(*box, "Inner");
    // Without a "Patch Select" of its own the box has no manager, and everything below it answers
    // to the nearest one above, here main's.
    EXPECT_EQ(box->GetOwnPatchManager(), nullptr);
    EXPECT_EQ(inner->GetPatchManagerInCharge(), top);
    EXPECT_EQ(inner->GetPatchManager(), top->AsPatchManager());
    EXPECT_FALSE(inner->IsUnderPatchSelect());

    // Adding this module gives the box a manager and makes it a domain. The manager above is asked
    // once to reassign, as the modules in the box no longer belong to it.
    CUG* selector = AddModule(*box, "Patch Select", "Select");
    patch_manager_base* own = box->GetOwnPatchManager();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(inner->GetPatchManagerInCharge(), own);
    EXPECT_TRUE(inner->IsUnderPatchSelect());
    EXPECT_EQ(fake(top)->calls, (std::vector<std::string>{"reassign"}));

    // Programs of the parent reach the domain, unless it ignores them.
    own->SetCurrentPatch(0);
    // Program 5 passes down from main into the domain. Once the box ignores program changes, 6
    // stops at main and the domain stays on 5.
    main->SelectPatch(5);
    EXPECT_EQ(fake(top)->current, 5);
    EXPECT_EQ(fake(own)->current, 5);
    box->SetIgnoreProgramChange(true);
    main->SelectPatch(6);
    EXPECT_EQ(fake(own)->current, 5);
    EXPECT_FALSE(box->IsUnderPatchSelect() && box->FollowsParentPrograms());
    box->SetIgnoreProgramChange(false);

    // The domain above is too full for the box's patch parameters: the box keeps its manager,
    // and its values, when its "Patch Select" goes, and the user is told which limit.
    platform::RecordingUserServices ui;
    // The recorder has to be installed before the deletion, as that is when the message is shown.
    platform::set_user_services(&ui);
    fake(own)->held = 10;
    // One place too few: 65527 held and 10 to take over make 65537, against a room of 65536.
    fake(top)->held = fake(top)->room - 9;
    selector->SetSelected(true, true);
    box->DeleteSelection();
    EXPECT_EQ(box->GetOwnPatchManager(), own);
    EXPECT_EQ(inner->GetPatchManagerInCharge(), own);
    EXPECT_EQ(ui.message_boxes.size(), 1u);
    // EXPECT does not stop the test, so the empty case is caught here before element 0 is read.
    EXPECT_EQ(ui.message_boxes.empty() ? std::string() : ui.message_boxes[0].text, MSG_PATCH_PARAMETERS_FULL);

    // With room above, the next change of the domain hands them over.
    fake(top)->held = 0;
    // Now 0 + 10 fits and the box gives up its manager, so own must not be used from here on.
    box->UpdatePatchManager();
    EXPECT_EQ(box->GetOwnPatchManager(), nullptr);
    EXPECT_EQ(inner->GetPatchManagerInCharge(), top);
    // ui is a local, so the global pointer is cleared before it goes out of scope.
    platform::set_user_services(nullptr);
}

TEST_F(ContainerTest, ParametersOfADomainAreWalkedAndKeptUnique) {
    CContainer* follows = AddContainer(*main, "Follows");
    CContainer* own = AddContainer(*main, "Own");
    own->SetIgnoreProgramChange(true);
    AddContainer(*main, "Empty");
    // Knob and Hidden share id 7 on purpose. That is allowed because Own, which ignores program
    // changes, is a separate domain.
    auto* knob = static_cast<ControlModule*>(main->AddChild(std::make_unique<ControlModule>("Knob", 7)));
    auto* alpha = static_cast<ControlModule*>(follows->AddChild(std::make_unique<ControlModule>("Alpha", 3)));
    follows->AddChild(std::make_unique<ControlModule>("Meter", 9, true));
    own->AddChild(std::make_unique<ControlModule>("Hidden", 7));

    std::vector<std::string> walked;
    it_imbedded_doc_ob_recursive objects(*main);
    // Children come head first, so the last one added is the first one met: Knob, then Empty with
    // its I/O module, Own without its content, Follows with Meter, Alpha and its I/O module, and
    // finally main's own I/O module.
    for (objects.First(); !objects.IsDone(); objects.Next())
        walked.push_back(objects.CurrentItem()->GetTitle());
    // Each container before its children; "Own" ignores programs and is not entered.
    EXPECT_EQ(walked, (std::vector<std::string>{"T Osc", "Empty", "IO Mod", "Own", "Follows", "T Osc",
                                                "T Osc", "IO Mod", "IO Mod"}));

    // The container's parameters: its own plugs and parameters, then those of its domain.
    EXPECT_EQ(main->FindParameter("Knob", true), static_cast<generic_parameter*>(knob));
    EXPECT_EQ(main->FindParameter("Hidden", true), nullptr);

    std::vector<generic_parameter*> sorted;
    // Sorted by name and not by place in the tree. Meter is included although it is display only,
    // and Hidden is left out with its domain.
    main->GetSortedParameters(sorted);
    std::vector<std::string> names;
    for (generic_parameter* p : sorted) names.push_back(p->get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Knob", "Meter"}));

    // "Hidden" lives in another domain, so only "Knob" holds 7 here.
    auto* twin = static_cast<ControlModule*>(follows->AddChild(std::make_unique<ControlModule>("Twin", 3)));
    // The call proposes an id and does not assign it, so Twin keeps 3. Although Follows is asked,
    // 7 is ruled out as well, because Knob in main belongs to the same domain.
    const int id = follows->MakeUniqueParameterId(*twin);
    EXPECT_NE(id, 3);
    EXPECT_NE(id, 7);
    EXPECT_NE(id, 9);
    // A parameter does not clash with itself, so Knob is given back its own 7.
    EXPECT_EQ(main->MakeUniqueParameterId(*knob), 7);
    // "Own" is a domain of its own and answers for itself.
    EXPECT_EQ(own->MakeUniqueParameterId(*alpha), 3);
    // Hidden already holds 7 in this domain, so Knob would need another id here.
    EXPECT_NE(own->MakeUniqueParameterId(*knob), 7);

    CContainer empty;
    it_imbedded_doc_ob_recursive none(empty);
    // With no children there is nothing to stand on, so First must already leave the iterator
    // done.
    none.First();
    EXPECT_TRUE(none.IsDone());
}

// Programs run from 0 to 127, so -4..1 becomes 0..1 and 126..300 becomes 126..127. A range that
// ends before it starts does nothing.
TEST_F(ContainerTest, CopyCurrentPatchToNamesAndCopiesAClampedRange) {
    struct Case {
        int first, last;
        std::vector<int> named; // programs named, in order
        const char* copy;       // the manager's call; nullptr: none
    };
    for (const Case& c : {Case{3, 5, {3, 4, 5}, "copy 3 5"}, Case{-4, 1, {0, 1}, "copy 0 1"},
                          Case{126, 300, {126, 127}, "copy 126 127"}, Case{5, 3, {}, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        main = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
        main->Initialise(false);
        FakePatchManager* manager = fake(main->GetOwnPatchManager());
        main->SetProgramName("Lead");
        main->CopyCurrentPatchTo(c.first, c.last);
        // In the case -4..1 the source program 0 is itself renamed to "(Copy 1) Lead", yet program
        // 1 gets "(Copy 2) Lead". The source name must therefore be read before the first copy is
        // named. The count starts at the clamped range, not at the requested one.
        std::map<int, std::string> expected{{0, "Lead"}};
        int n = 1;
        for (int program : c.named) expected[program] = "(Copy " + std::to_string(n++) + ") Lead";
        EXPECT_EQ(manager->names, expected);
        // The manager may have logged other calls, so only the copies are compared.
        std::vector<std::string> copies;
        for (const std::string& call : manager->calls)
            if (call.rfind("copy", 0) == 0) copies.push_back(call);
        EXPECT_EQ(copies, c.copy != nullptr ? std::vector<std::string>{c.copy} : std::vector<std::string>{});
    }
}

TEST_F(ContainerTest, ChunksGoThroughThePatchManager) {
    FakePatchManager* manager = fake(main->GetOwnPatchManager());
    manager->current = 42;
    void* data = nullptr;
    const int32_t size = main->GetChunk(&data, true);
    ASSERT_EQ(size, 4);
    // Copied out so that the later calls do not depend on how long the container keeps its buffer.
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // Changed in between, so that finding 42 again proves the chunk brought it back.
    manager->current = 0;
    EXPECT_EQ(main->SetChunk(bytes.data(), size, true), 0);
    EXPECT_EQ(manager->current, 42);
    // -1 has all its bits set, so it reads as negative in either byte order. The fake refuses it
    // and SetChunk reports that with a value other than 0.
    int32_t refused = -1;
    EXPECT_NE(main->SetChunk(&refused, 4, true), 0);

    // A container initialised without the hook gets no manager, so it has no chunk to give and
    // takes none. main keeps the manager it already has.
    program_model_services().patch_managers = nullptr;
    CContainer bare(record("Container"));
    bare.Initialise(false);
    EXPECT_EQ(bare.GetOwnPatchManager(), nullptr);
    EXPECT_EQ(bare.GetChunk(&data, true), 0);
    EXPECT_NE(bare.SetChunk(bytes.data(), size, true), 0);
}

// A program file whose chunk the file really holds, a sparse gigabyte behind the block: the
// container reads its block from the file as it comes, and the rest costs no memory.
TEST_F(ContainerTest, AProgramFileIsReadAsItComesWhateverItsChunkSize) {
    FakePatchManager* manager = fake(main->GetOwnPatchManager());
    manager->current = 42;
    std::optional<std::vector<uint8_t>> bytes = build_program_file(*main, true);
    ASSERT_TRUE(bytes);
    manager->current = 0;
    constexpr uint32_t gigabyte = uint32_t{1} << 30;
    // Writes the size into the last four header bytes from the end backwards. Shifts 0 to 2 store
    // 0 and shift 3 stores 0x40 in front of them, which makes 0x40000000.
    for (int shift = 0; shift < 4; ++shift) // the big-endian chunk size
        (*bytes)[PROGRAM_FILE_HEADER_SIZE - 1 - static_cast<size_t>(shift)] =
            static_cast<uint8_t>(gigabyte >> (8 * shift));
    test::TempDir dir;
    const std::string path = dir / "huge.fxp";
    {
        // The inner scope closes the file, so everything is written before its length is changed.
        platform::DiskFile file(path, platform::DiskFile::Mode::write);
        file.Write(bytes->data(), bytes->size());
    }
    // Makes the file exactly as long as its header now claims. The added part reads as zeros and
    // need not take up disk space where sparse files are supported.
    std::filesystem::resize_file(path, PROGRAM_FILE_HEADER_SIZE + gigabyte);
    bool loaded = false;
    // Measures the largest single allocation made during the load, not the sum of them all.
    const size_t largest =
        test::largest_allocation_of([&] { loaded = load_program_file(*main, true, path); });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(manager->current, 42);
    // The bound is 4 MiB, far below the 1 GiB that a reader would need if it took the whole chunk
    // into memory first.
    EXPECT_LT(largest, size_t{1} << 22);
}

} // namespace
} // namespace kv::test
