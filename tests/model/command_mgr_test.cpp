#include "tests/model/editing_fixture.h"

#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "platform/framework/random.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace kv::test {
namespace {

// A saved document's bytes, hashed. The header's fourth word is the program's setting for
// reloading modules, which other tests change: it is left out.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (i < 14 || i >= 18) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

class UndoTest : public EditingTest {
  protected:
    // Osc -> Sink, a knob module, all in the main container; the history starts here.
    void BuildPatch() {
        CUG* osc = Add(main(), "T Osc", "Osc", 10, 10);
        CUG* sink = Add(main(), "T Sink", "Sink", 100, 10);
        Add(main(), "T Knobs", "Knobs", 200, 10);
        Wire(osc, "Audio Out", sink, "Audio In");
        Wire(osc, "Float Out", sink, "Float In");
        main().AddWindowFlag(WINDOW_FLAG_STRUCTURE); // as the structure view does when it opens
        undo->Clear();
    }
};

// Thousands of modules, wired at random (a seeded draw), and a random half of them selected: the
// delete, the containerise, the cut and the paste of a copy leave the bytes that the edits left
// when they took one module at a time (recorded then), undo gives back the bytes before the edit,
// and redo those after it.
TEST_F(UndoTest, ASeededSelectionOfThousandsIsDeletedOrContainerisedToTheRecordedBytes) {
    const struct {
        const char* name;
        std::function<void(CContainer&)> edit;
        uint64_t recorded;
    } edits[] = {
        {"delete", [](CContainer& main) { main.DeleteSelection(); }, 1339489634083998219ull},
        {"containerise", [](CContainer& main) { ASSERT_NE(main.Containerize(), nullptr); },
         16757044541186518594ull},
        {"cut",
         [](CContainer& main) {
             ASSERT_TRUE(main.CopySelection());
             main.DeleteSelection();
         },
         1339489634083998219ull}, // what the delete leaves
        {"paste",
         [](CContainer& main) {
             ASSERT_TRUE(main.CopySelection());
             main.Paste(-1, -1, VIEW_STRUCTURE);
         },
         1772192840816980621ull},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(document.OnNewDocument());
        uint32_t seed = 2024;
        const auto next = [&seed](uint32_t below) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % below;
        };
        constexpr int count = 2000;
        const char* const types[] = {"T Osc", "T Sink", "T Mixer"};
        std::vector<CUG*> modules;
        for (int i = 0; i < count; ++i)
            modules.push_back(
                Add(main(), types[i % 3], "M" + std::to_string(i), 60 * (i % 40), 40 * (i / 40)));
        for (int i = 0; i < count; ++i) {
            CUG* from = modules[static_cast<size_t>(i)];
            if (i % 3 == 1) continue; // a sink feeds nothing
            CUG* to = modules[next(count)];
            CPlug2* out = from->FindPlug(i % 3 == 0 ? "Audio Out" : "Out");
            CPlug2* in = to->FindPlug("Audio In"); // a sink's, else the mixer's first input
            if (in == nullptr) in = to->FindPlug("Input");
            if (to != from && in != nullptr) (void)out->Connect(in);
        }
        for (CUG* m : modules)
            if (next(2) == 0) m->SetSelected(true, false);
        main().AddWindowFlag(WINDOW_FLAG_STRUCTURE); // as the structure view does when it opens
        undo->Clear();
        const std::vector<uint8_t> before = stream_of(document);
        e.edit(main());
        undo->TakeCheckpoint(e.name);
        const std::vector<uint8_t> after = stream_of(document);
        EXPECT_EQ(fnv(after), e.recorded);

        undo->Undo();
        const std::vector<uint8_t> undone = stream_of(document);
        EXPECT_EQ(undone, before);
        undo->Redo();
        EXPECT_EQ(stream_of(document), after);
    }
}

// A container dies with its patch parameters: the ones its own manager keeps (it holds a "Patch
// Select") and the ones of its modules that the main container's manager keeps. Deleting either
// kind leaves the recorded bytes and, in the main manager, only parameters whose plugs live;
// undo gives back the bytes before, and closing the document afterwards touches nothing dead.
TEST_F(UndoTest, DeletingAContainerTakesItsPatchParametersAlongAndUndoRestoresThem) {
    const auto live_plugs = [](CContainer& root) {
        std::vector<const CPlug2*> plugs;
        std::function<void(CContainer&)> walk = [&](CContainer& c) {
            for (CPlug2* plug : c.GetPlugs()) plugs.push_back(plug);
            for (CDocOb* child : c.GetChildren()) {
                auto* module = dynamic_cast<CUG*>(child);
                if (module == nullptr) continue;
                if (auto* inner = dynamic_cast<CContainer*>(module)) {
                    walk(*inner);
                    continue;
                }
                for (CPlug2* plug : module->GetPlugs()) plugs.push_back(plug);
            }
        };
        walk(root);
        return plugs;
    };
    const struct {
        const char* deleted;
        size_t main_parameters_left; // a "T Knobs" has 7
        uint64_t recorded;
    } cases[] = {
        {"Follows", 7, 7830133572576728328ull}, // its knobs' parameters were the main manager's
        {"Own", 14, 4629711364242316644ull},    // its own manager kept its knobs' and the nested ones'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        platform::rand_seed(83); // the ids drawn for the parameters and containers
        ASSERT_TRUE(document.OnNewDocument());
        Add(main(), "T Knobs", "Top", 10, 10);
        auto* follows = static_cast<CContainer*>(Add(main(), "Container", "Follows", 100, 10));
        Add(*follows, "T Knobs", "Inside Follows");
        auto* own = static_cast<CContainer*>(Add(main(), "Container", "Own", 200, 10));
        Add(*own, "Patch Select", "Select");
        Add(*own, "T Knobs", "Inside Own");
        auto* nested = static_cast<CContainer*>(Add(*own, "Container", "Nested", 50, 50));
        Add(*nested, "T Knobs", "Inside Nested");
        ASSERT_NE(own->GetOwnPatchManager(), nullptr);
        ASSERT_EQ(follows->GetOwnPatchManager(), nullptr);
        float value = 1.0f;
        for (const char* knobs : {"Top", "Inside Follows", "Inside Own", "Inside Nested"})
            for (int patch : {0, 3}) Level(Find(knobs)).SetPatchValue(patch, value += 1.5f);
        main().AddWindowFlag(WINDOW_FLAG_STRUCTURE);
        undo->Clear();
        const std::vector<uint8_t> before = stream_of(document);

        Find(c.deleted)->SetSelected(true, true);
        main().DeleteSelection();
        undo->TakeCheckpoint("delete");
        const std::vector<uint8_t> after = stream_of(document);
        EXPECT_EQ(fnv(after), c.recorded);
        CPatchManager* manager = main().GetPatchManager();
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->GetParameterCount(), c.main_parameters_left);
        const std::vector<const CPlug2*> plugs = live_plugs(main());
        for (const auto& [id, parameter] : manager->GetParameters())
            EXPECT_NE(std::find(plugs.begin(), plugs.end(), parameter->GetPlug()), plugs.end())
                << parameter->GetNameVariable().get_value();

        undo->Undo();
        EXPECT_EQ(stream_of(document), before);
        EXPECT_EQ(Level(Find("Inside Nested")).GetPatchValue(3), 13.0f);
        undo->Redo();
        EXPECT_EQ(stream_of(document), after);
        document.DeleteContents();
    }
}

TEST_F(UndoTest, EachUndoRestoresTheBytesBeforeTheEditAndRedoTheBytesAfterIt) {
    const struct {
        const char* name;
        std::function<void(UndoTest&)> edit;
    } edits[] = {
        {"insert", [](UndoTest& t) { Add(t.main(), "T Mixer", "Mixer", 50, 50); }},
        {"delete",
         [](UndoTest& t) {
             Select({t.Find("Sink")});
             t.main().DeleteSelection();
         }},
        {"wire", [](UndoTest& t) { Wire(t.Find("Osc"), "List Out", t.Find("Sink"), "List In"); }},
        {"move",
         [](UndoTest& t) {
             t.Find("Osc")->SetViewRect(VIEW_STRUCTURE, {70, 80, 110, 110});
         }},
        {"patch value", [](UndoTest& t) { Level(t.Find("Knobs")).SetPatchValue(0, 7.5f); }},
        {"containerise",
         [](UndoTest& t) {
             Select({t.Find("Osc")});
             ASSERT_NE(t.main().Containerize(), nullptr);
         }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(document.OnNewDocument());
        BuildPatch();
        const std::vector<uint8_t> before = stream_of(document);
        e.edit(*this);
        undo->TakeCheckpoint(e.name);
        const std::vector<uint8_t> after = stream_of(document);
        ASSERT_NE(after, before);
        EXPECT_EQ(undo->GetUndoText(), std::string("Undo ") + e.name);

        undo->Undo();
        EXPECT_EQ(stream_of(document), before);
        EXPECT_EQ(undo->GetUndoText(), "Undo ");
        EXPECT_EQ(undo->GetRedoText(), std::string("Redo ") + e.name);
        EXPECT_TRUE(document.IsReady());
        EXPECT_EQ(main().GetDocument(), &document);
        undo->Redo();
        EXPECT_EQ(stream_of(document), after);
        undo->Undo();
        undo->Redo();
        EXPECT_EQ(stream_of(document), after);
    }
}

// The edit commands as the structure view runs them: each through the undo manager with the
// description the view gives it. A command the view gives no description takes no checkpoint;
// the next edit that takes one must still hold its result exactly.
TEST_F(UndoTest, EachEditCommandUndoesAndRedoesToTheExactBytes) {
    const struct {
        const char* name;
        std::function<void(UndoTest&)> prepare; // the selection the user made
        std::function<CDocOb&(UndoTest&)> target;
        int command;
        const char* description;
    } rows[] = {
        {"delete", [](UndoTest& t) { Select({t.Find("Sink")}); },
         [](UndoTest& t) -> CDocOb& { return t.main(); }, ID_CONTAINER_DELETE, "Delete"},
        {"cut",
         [](UndoTest& t) {
             Select({t.Find("Osc"), t.Find("Knobs")});
         },
         [](UndoTest& t) -> CDocOb& { return t.main(); }, ID_CONTAINER_CUT, "Cut"},
        {"paste",
         [](UndoTest& t) {
             Select({t.Find("Osc"), t.Find("Sink"), t.Find("Knobs")});
             ASSERT_TRUE(t.main().CopySelection());
         },
         [](UndoTest& t) -> CDocOb& { return t.main(); }, ID_CONTAINER_PASTE, "Paste"},
        {"containerise",
         [](UndoTest& t) {
             Select({t.Find("Osc"), t.Find("Knobs")});
         },
         [](UndoTest& t) -> CDocOb& { return t.main(); }, ID_CONTAINER_CONTAINERISE,
         "Containerise Selection"},
        {"mute", [](UndoTest&) {}, [](UndoTest& t) -> CDocOb& { return *t.Find("Sink"); }, ID_UG_MUTE, ""},
        {"to front", [](UndoTest& t) { Select({t.Find("Osc")}); },
         [](UndoTest& t) -> CDocOb& { return t.main(); }, ID_CONTAINER_TO_FRONT, ""},
        {"to back", [](UndoTest& t) { Select({t.Find("Knobs")}); },
         [](UndoTest& t) -> CDocOb& { return t.main(); }, ID_CONTAINER_TO_BACK, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(document.OnNewDocument());
        BuildPatch();
        row.prepare(*this);
        undo->Clear();
        const std::vector<uint8_t> before = stream_of(document);
        undo->ExecuteObjectCommand(row.target(*this), VIEW_STRUCTURE, row.command, row.description);
        const std::vector<uint8_t> after = stream_of(document);
        ASSERT_NE(after, before);
        std::string step = row.description;
        if (step.empty()) {
            EXPECT_FALSE(undo->CanUndo());
            step = "Drag Selection";
            undo->TakeCheckpoint(step);
        }
        EXPECT_EQ(undo->GetUndoText(), "Undo " + step);

        undo->Undo();
        EXPECT_EQ(stream_of(document), before);
        EXPECT_FALSE(undo->CanUndo());
        undo->Redo();
        EXPECT_EQ(stream_of(document), after);
        EXPECT_FALSE(undo->CanRedo());
    }
}

TEST_F(UndoTest, CopyChangesOnlyTheClipboardAndCuttingTheIoModuleDeletesNothing) {
    BuildPatch();
    Select({Find("Osc")});
    const std::vector<uint8_t> clip = program_clipboard().bytes();
    const std::vector<uint8_t> patch = stream_of(document);
    undo->ExecuteObjectCommand(main(), VIEW_STRUCTURE, ID_CONTAINER_COPY, "");
    EXPECT_NE(program_clipboard().bytes(), clip);
    EXPECT_EQ(stream_of(document), patch);
    EXPECT_FALSE(undo->CanUndo());
    // Cutting a selection that holds the I/O module copies nothing and so deletes nothing.
    auto* inner = static_cast<CContainer*>(Add(main(), "Container", "Inner"));
    CUG* io = inner->FindOrCreateIoModule();
    Add(*inner, "T Osc", "Inner Osc");
    inner->SelectAllExcept(true, nullptr);
    const std::vector<uint8_t> before = stream_of(document);
    inner->OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_CUT);
    EXPECT_EQ(stream_of(document), before);
    EXPECT_TRUE(inner->IsChild(io));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Can't Copy (or Cut) an 'IO Module'. Please un-select it and try again"});
}

// Every container of the tree, the given one first.
void collect_containers(CContainer& container, std::vector<CContainer*>& out) {
    out.push_back(&container);
    for (CDocOb* child : container.GetChildren())
        if (auto* inner = dynamic_cast<CContainer*>(child)) collect_containers(*inner, out);
}

// A container answers IsChild from an index of its own: for every object any container held
// before or after an edit, each container must answer as its child list does. The objects are
// only compared, never reached.
TEST_F(UndoTest, EveryContainerKnowsItsChildrenAfterEachEditUndoAndRedo) {
    const struct {
        const char* name;
        std::function<void(UndoTest&)> edit;
    } edits[] = {
        {"insert", [](UndoTest& t) { Add(t.main(), "T Mixer", "Mixer", 50, 50); }},
        {"delete",
         [](UndoTest& t) {
             Select({t.Find("Sink"), t.Find("Knobs")});
             t.main().DeleteSelection();
         }},
        {"containerise",
         [](UndoTest& t) {
             Select({t.Find("Osc"), t.Find("Sink")});
             ASSERT_NE(t.main().Containerize(), nullptr);
         }},
        {"to back", [](UndoTest& t) { t.main().MoveToBack(t.Find("Knobs")); }},
        {"paste",
         [](UndoTest& t) {
             Select({t.Find("Osc"), t.Find("Sink")});
             ASSERT_TRUE(t.main().CopySelection());
             t.main().Paste(300, 300, VIEW_STRUCTURE);
         }},
    };
    std::vector<const CDocOb*> seen;
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<CContainer*> containers;
        collect_containers(main(), containers);
        for (CContainer* container : containers)
            for (CDocOb* child : container->GetChildren()) seen.push_back(child);
        for (CContainer* container : containers) {
            const std::vector<CDocOb*> children = container->GetChildren();
            for (const CDocOb* object : seen) {
                const bool listed = std::find(children.begin(), children.end(), object) != children.end();
                EXPECT_EQ(container->IsChild(object), listed);
            }
        }
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(document.OnNewDocument());
        BuildPatch();
        seen.clear();
        check("before");
        e.edit(*this);
        undo->TakeCheckpoint(e.name);
        check("edited");
        undo->Undo();
        check("undone");
        undo->Redo();
        check("redone");
    }
}

TEST_F(UndoTest, AfterANewDocumentNothingCanBeUndoneOrRedone) {
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_FALSE(undo->CanRedo());
    EXPECT_EQ(undo->GetUndoText(), "Undo ");
    EXPECT_EQ(undo->GetRedoText(), "Redo");
    const std::vector<uint8_t> before = stream_of(document);
    undo->Undo();
    undo->Redo();
    EXPECT_EQ(stream_of(document), before);
}

TEST_F(UndoTest, TheHistoryKeepsTwentyStatesAndANewEditDropsTheRedoStates) {
    BuildPatch();
    CUG* osc = Find("Osc");
    for (int i = 1; i <= 21; ++i) {
        osc->SetViewRect(VIEW_STRUCTURE, {i, i, i + 40, i + 30});
        undo->TakeCheckpoint("Step " + std::to_string(i));
    }
    EXPECT_EQ(undo->GetCheckpointCount(), 20u);
    int undos = 0;
    while (undo->CanUndo()) {
        undo->Undo();
        ++undos;
    }
    EXPECT_EQ(undos, 19);
    EXPECT_EQ(undo->GetUndoText(), "Undo Step 2"); // the base state and step 1 are gone
    EXPECT_EQ(Find("Osc")->GetViewRect(VIEW_STRUCTURE).left, 2);

    undo->Redo();
    EXPECT_TRUE(undo->CanRedo());
    Find("Osc")->SetViewRect(VIEW_STRUCTURE, {0, 0, 40, 30});
    undo->TakeCheckpoint("Other");
    EXPECT_FALSE(undo->CanRedo());
    EXPECT_EQ(undo->GetRedoText(), "Redo");
    EXPECT_EQ(undo->GetCheckpointCount(), 3u);
}

TEST_F(UndoTest, OnlyCommandsWithADescriptionAndFinishedDragsTakeCheckpoints) {
    BuildPatch();
    Select({Find("Osc")});
    undo->ExecuteObjectCommand(main(), VIEW_STRUCTURE, ID_CONTAINER_SELECT_ALL, "");
    EXPECT_FALSE(undo->CanUndo());
    undo->CommitDragCheckpoint(); // no drag began
    EXPECT_FALSE(undo->CanUndo());

    undo->SetDragPending();
    main().OffsetChildren(VIEW_STRUCTURE, 5, 5);
    undo->CommitDragCheckpoint();
    EXPECT_EQ(undo->GetUndoText(), "Undo Drag Selection");
    undo->CommitDragCheckpoint(); // the drag's checkpoint was taken once
    EXPECT_EQ(undo->GetCheckpointCount(), 2u);

    undo->ExecuteObjectCommand(main(), VIEW_STRUCTURE, ID_CONTAINER_DELETE, "Delete");
    EXPECT_EQ(undo->GetUndoText(), "Undo Delete");
    EXPECT_EQ(Find("Osc"), nullptr);
    undo->Undo();
    EXPECT_NE(Find("Osc"), nullptr);
}

TEST_F(UndoTest, SavingOrSwitchingUndoStartsAFreshHistory) {
    BuildPatch();
    Find("Osc")->SetViewRect(VIEW_STRUCTURE, {1, 1, 41, 31});
    undo->TakeCheckpoint("Move");
    ASSERT_TRUE(undo->CanUndo());
    TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    ASSERT_TRUE(document.OnSaveDocument(dir / "saved.kv1"));
    unsetenv("KORVANTIS_CONFIG_DIR");
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_EQ(undo->GetUndoText(), "Undo ");

    undo->SetEnabled(false);
    Find("Osc")->SetViewRect(VIEW_STRUCTURE, {2, 2, 42, 32});
    undo->TakeCheckpoint("Move");
    EXPECT_FALSE(undo->CanUndo());
    EXPECT_EQ(undo->GetCheckpointCount(), 1u);
    undo->SetEnabled(true);
    EXPECT_FALSE(undo->CanUndo());
    undo->Undo();
    EXPECT_EQ(Find("Osc")->GetViewRect(VIEW_STRUCTURE).left, 2);
}

TEST_F(UndoTest, ARunningEngineStopsForTheRestoreAndPlaysAgain) {
    BuildPatch();
    Find("Osc")->SetViewRect(VIEW_STRUCTURE, {1, 1, 41, 31});
    undo->TakeCheckpoint("Move");
    engine.running = true;
    engine.calls.clear();
    undo->Undo();
    undo->Redo();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "play", "stop", "play"}));
    engine.running = false;
    engine.calls.clear();
    undo->Undo();
    EXPECT_TRUE(engine.calls.empty());
}

} // namespace
} // namespace kv::test
