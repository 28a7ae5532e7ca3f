/*
 * Runs edits on containers (copy, paste, insert, file import, containerise, locking) and checks
 * what they leave behind, along with the parameters and identifier a container offers. Most cases
 * build a small patch in the fixture's document, select modules, run one edit, then compare
 * titles, wires and positions; some compare the whole saved stream, so a stray change anywhere
 * shows. Paste, insert and import leave their new modules selected, and the checks rely on this to
 * find them. The clipboard belongs to the program and not to a document, so each case that pastes
 * must first make its own copy or import.
 */
#include "tests/model/editing_fixture.h"

#include "common/helpers.h"
#include "model/base/model_services.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/parameter_adapters.h"
#include "platform/framework/file.h"
#include "platform/settings/profile.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace kv::test {
namespace {

// Reads a container back in forms that do not depend on child order or on pointers, so copies can
// be compared with originals that carry the same titles.
class ContainerEditingTest : public EditingTest {
  protected:
    // The modules of the container by title, and its wires as "from.plug>to.plug", sorted.
    static std::multiset<std::string> modules_of(CContainer& c) {
        std::multiset<std::string> out;
        // Only direct children are read. A nested container is itself a module here, so it counts
        // once by its own title and its contents do not appear.
        for (CDocOb* child : c.GetChildren())
            if (auto* m = dynamic_cast<CUG*>(child)) out.insert(m->GetTitle());
        return out;
    }
    // Spare plugs take the name of what they are wired to, so wires are named by their modules.
    static std::multiset<std::string> wires_of(CContainer& c) {
        std::multiset<std::string> out;
        for (CDocOb* child : c.GetChildren())
            if (auto* w = dynamic_cast<CLine2*>(child))
                out.insert(w->GetFromPlug()->GetOwner()->GetTitle() + ">" +
                           w->GetToPlug()->GetOwner()->GetTitle());
        return out;
    }
    // Follows the child list's order. After a paste, insert or import this is the set of new
    // modules, because those edits move the selection to what they added.
    static std::vector<CUG*> selected_modules(CContainer& c) {
        std::vector<CUG*> out;
        for (CDocOb* child : c.GetChildren())
            if (auto* m = dynamic_cast<CUG*>(child); m != nullptr && m->IsSelected()) out.push_back(m);
        return out;
    }
    // Needs at least one module, since it divides by their number. The sums are 64-bit and the
    // division drops the fraction: corners at (10, 10) and (100, 30) average to (55, 20).
    static DocPoint average_top_left(const std::vector<CUG*>& modules) {
        int64_t x = 0, y = 0;
        for (CUG* m : modules) {
            x += m->GetViewRect(VIEW_STRUCTURE).left;
            y += m->GetViewRect(VIEW_STRUCTURE).top;
        }
        const auto n = static_cast<int64_t>(modules.size());
        return {static_cast<int>(x / n), static_cast<int>(y / n)};
    }
};

TEST_F(ContainerEditingTest, PasteKeepsWiresBetweenCopiedModulesAndPlacesTheGroupAtThePoint) {
    CUG* osc = Add(main(), "T Osc", "Osc", 10, 10);
    CUG* sink = Add(main(), "T Sink", "Sink", 100, 30);
    CUG* mixer = Add(main(), "T Mixer", "Mixer", 200, 10);
    Wire(osc, "Audio Out", sink, "Audio In");
    Wire(osc, "Audio Out", mixer, "Input"); // leaves the copy
    Select({osc, sink});
    ASSERT_TRUE(main().CopySelection());

    // The second round shows that a paste does not use up the clipboard, and that it deselects the
    // first round's pair, or four modules would be found. The corners average (55, 20) in the
    // copy, so each round shifts by (245, 180): Osc lands at (255, 190), Sink at (345, 210), and
    // their average is the point again.
    for (int round = 0; round < 2; ++round) {
        main().Paste(300, 200, VIEW_STRUCTURE);
        const std::vector<CUG*> pasted = selected_modules(main());
        ASSERT_EQ(pasted.size(), 2u);
        EXPECT_EQ(average_top_left(pasted), (DocPoint{300, 200}));
    }
    EXPECT_EQ(modules_of(main()),
              (std::multiset<std::string>{"Osc", "Osc", "Osc", "Sink", "Sink", "Sink", "Mixer"}));
    // One wire from the original pair and one for each paste. The wire to the mixer stays single,
    // because only one of its ends was copied.
    EXPECT_EQ(wires_of(main()),
              (std::multiset<std::string>{"Osc>Sink", "Osc>Sink", "Osc>Sink", "Osc>Mixer"}));
    // Each pasted pair is joined to itself.
    for (CUG* m : selected_modules(main()))
        for (CPlug2* plug : m->GetPlugs())
            for (CLine2* wire : plug->GetWires())
                EXPECT_TRUE(wire->GetOtherEnd(plug)->GetOwner()->IsSelected());

    // Without a point the group lands near the middle of the window.
    main().Paste(-1, -1, VIEW_STRUCTURE);
    // Only the window's width and height enter the check, so the expected point is half of each,
    // whatever the window's own corner is.
    const DocRect window = main().GetWindowRect(VIEW_STRUCTURE);
    const DocPoint at = average_top_left(selected_modules(main()));
    EXPECT_LE(std::abs(at.x - (window.right - window.left) / 2), 8);
    EXPECT_LE(std::abs(at.y - (window.bottom - window.top) / 2), 8);
}

TEST_F(ContainerEditingTest, APastedModuleKeepsOneUnwiredSparePlug) {
    CUG* osc = Add(main(), "T Osc", "Osc", 10, 10);
    CUG* mixer = Add(main(), "T Mixer", "Mixer", 200, 10);
    ASSERT_NE(Wire(osc, "Audio Out", mixer, "Input"), nullptr);
    ASSERT_NE(Wire(osc, "Audio Out", mixer, "Input"), nullptr); // the spare the first wire left
    // Each wire takes the spare input and makes the mixer grow a new one, so two wires leave two
    // used inputs and one spare.
    ASSERT_EQ(mixer->GetPlugCount(), 5u);                       // choice, three inputs, out
    Select({mixer});
    ASSERT_TRUE(main().CopySelection());
    main().Paste(0, 0, VIEW_STRUCTURE);
    const std::vector<CUG*> pasted = selected_modules(main());
    ASSERT_EQ(pasted.size(), 1u);
    int spares = 0;
    // The oscillator was not copied, so the pasted mixer has no wires at all. The count is 1 only
    // if the two inputs that lost their wires are gone, and if the choice and output plugs do not
    // answer as spares.
    for (CPlug2* plug : pasted[0]->GetPlugs()) spares += plug->IsUnconnected() ? 1 : 0;
    EXPECT_EQ(spares, 1);
}

TEST_F(ContainerEditingTest, PatchValuesTravelWithTheCopyIntoAnotherDocument) {
    CUG* knobs = Add(main(), "T Knobs", "Knobs", 10, 10);
    Level(knobs).SetPatchValue(0, 7.5f);
    Select({knobs});
    ASSERT_TRUE(main().CopySelection());

    // A second document alive beside the fixture's, so a copy that still pointed at the source
    // document or its patch manager would show up.
    CKorvantisDocBase other;
    ASSERT_TRUE(other.OnNewDocument());
    other.GetMainContainer()->Paste(50, 60, VIEW_STRUCTURE);
    CUG* copy = Find(*other.GetMainContainer(), "Knobs");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetDocument(), &other);
    // The copy's parameters belong to the other document's patch manager, with the copied values.
    EXPECT_EQ(copy->GetPatchManager(), other.GetMainContainer()->GetPatchManager());
    EXPECT_EQ(Level(copy).GetPatchValue(0), 7.5f);
    // Changing the copy must leave the original at 7.5, which proves that the two hold separate
    // values.
    Level(copy).SetPatchValue(0, 1.0f);
    EXPECT_EQ(Level(knobs).GetPatchValue(0), 7.5f);
    other.DeleteContents();
}

// The clipboard outlives the document: a copy made in one file pastes into the next one opened
// in the same document, with its wires and patch values, as one undo step.
TEST_F(ContainerEditingTest, PasteWorksInTheNextDocumentOpened) {
    TempDir dir;
    // The environment is shared by the whole process, so the variable is set only around the
    // saving and opening and removed before the checks.
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    CUG* osc = Add(main(), "T Osc", "Osc", 10, 10);
    CUG* sink = Add(main(), "T Sink", "Sink", 100, 30);
    CUG* knobs = Add(main(), "T Knobs", "Knobs", 200, 10);
    Wire(osc, "Audio Out", sink, "Audio In");
    Level(knobs).SetPatchValue(0, 7.5f);
    ASSERT_TRUE(document.OnSaveDocument(dir / "first.kv1"));
    // From here on the pointers above are not used again, as the new document replaces the modules
    // they point to; later checks look modules up by title.
    ASSERT_TRUE(document.OnNewDocument());
    Add(main(), "T Mixer", "Mixer", 10, 10);
    ASSERT_TRUE(document.OnSaveDocument(dir / "second.kv1"));

    ASSERT_TRUE(document.OnOpenDocument(dir / "first.kv1"));
    main().SelectAllExcept(true, nullptr);
    undo->ExecuteObjectCommand(main(), VIEW_STRUCTURE, ID_CONTAINER_COPY, "");
    ASSERT_TRUE(document.OnOpenDocument(dir / "second.kv1"));
    unsetenv("KORVANTIS_CONFIG_DIR");
    main().AddWindowFlag(WINDOW_FLAG_STRUCTURE); // as the structure view does when it opens
    // Makes the opened patch the base state, so that the single undo below has to arrive exactly
    // at these bytes.
    undo->Clear();
    const std::vector<uint8_t> opened = stream_of(document);
    // The description makes the command take its own checkpoint, so no TakeCheckpoint call
    // follows; the copy above passed an empty one and took none.
    undo->ExecuteObjectCommand(main(), VIEW_STRUCTURE, ID_CONTAINER_PASTE, "Paste");

    EXPECT_EQ(modules_of(main()), (std::multiset<std::string>{"Mixer", "Osc", "Sink", "Knobs"}));
    EXPECT_EQ(wires_of(main()), std::multiset<std::string>{"Osc>Sink"});
    CUG* copy = Find("Knobs");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetDocument(), &document);
    EXPECT_EQ(copy->GetPatchManager(), main().GetPatchManager());
    EXPECT_EQ(Level(copy).GetPatchValue(0), 7.5f);
    // The module that was already there must not join the selection the paste leaves.
    EXPECT_FALSE(Find("Mixer")->IsSelected());
    const std::vector<uint8_t> pasted = stream_of(document);
    undo->Undo();
    EXPECT_EQ(stream_of(document), opened);
    undo->Redo();
    EXPECT_EQ(stream_of(document), pasted);
}

// What the plug-in export counts as a synth's audio inputs and outputs: audio plugs only, and of
// the multiplying spares only those wired.
TEST_F(ContainerEditingTest, ConnectedAudioPlugsLeaveOutTheUnwiredSpare) {
    // With two wires the mixer has three audio inputs, of which the spare is left out, giving 2.
    // The sink's fixed audio input counts without a wire, while its float and list inputs do not
    // count; likewise only one of the oscillator's outputs is audio.
    const struct {
        const char* type;
        int wires_in; // from an oscillator into the module's multiplying input
        int inputs, outputs;
    } rows[] = {
        {"T Mixer", 0, 0, 1},
        {"T Mixer", 2, 2, 1},
        {"T Sink", 0, 1, 0},
        {"T Osc", 0, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.wires_in));
        ASSERT_TRUE(document.OnNewDocument());
        CUG* module = Add(main(), row.type, "Module");
        CUG* osc = Add(main(), "T Osc", "Osc");
        for (int i = 0; i < row.wires_in; ++i) ASSERT_NE(Wire(osc, "Audio Out", module, "Input"), nullptr);
        EXPECT_EQ(module->CountConnectedPlugs(DR_IN), row.inputs);
        EXPECT_EQ(module->CountConnectedPlugs(DR_OUT), row.outputs);
    }
}

TEST_F(ContainerEditingTest, ADamagedClipboardLeavesTheContainerAsItWas) {
    CUG* osc = Add(main(), "T Osc", "Osc", 10, 10);
    CUG* sink = Add(main(), "T Sink", "Sink", 100, 30);
    Wire(osc, "Audio Out", sink, "Audio In");
    Select({osc, sink});
    ASSERT_TRUE(main().CopySelection());
    platform::MemFile& clipboard = program_clipboard();
    // Earlier copies may have left longer content behind; only this copy's bytes are read.
    const std::vector<uint8_t> all = clipboard.bytes();
    // The copy leaves the clipboard's position just behind its last byte, so the position tells
    // how long the valid content is.
    const std::vector<uint8_t> good(all.begin(), all.begin() + static_cast<long>(clipboard.GetPosition()));
    const std::vector<uint8_t> before = stream_of(document);
    // Cuts inside the first bytes, in the middle and just before the end, so the reading fails at
    // different stages of the paste, the last one when nearly everything has been read.
    for (size_t cut : {size_t{3}, good.size() / 2, good.size() - 3}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> damaged(good.begin(), good.begin() + static_cast<long>(cut));
        // Filling up to the old full length overwrites all that the clipboard held. Without it the
        // bytes behind the cut would still be the good copy, and the paste would succeed.
        damaged.resize(all.size(), 0xFF);
        // Writing goes on from the current position, which the copy or the failed paste has moved,
        // so it must go back to the start first.
        clipboard.Seek(0, platform::File::SeekFrom::begin);
        clipboard.Write(damaged.data(), damaged.size());
        EXPECT_ANY_THROW(main().Paste(0, 0, VIEW_STRUCTURE));
        // The paste throws, yet the modules it had already read must not stay in the container.
        EXPECT_EQ(stream_of(document), before);
    }
}

TEST_F(ContainerEditingTest, TheIoModuleIsNeverCopiedNorInsertedIntoTheMainPatch) {
    CContainer* inner = static_cast<CContainer*>(Add(main(), "Container", "Inner"));
    CUG* io = inner->FindOrCreateIoModule();
    io->SetSelected(true, false);
    const std::vector<uint8_t> clip = program_clipboard().bytes();
    // The refusal has to come before the first byte is written, so that an earlier copy is still
    // there to paste.
    EXPECT_FALSE(inner->CopySelection());
    EXPECT_EQ(program_clipboard().bytes(), clip);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Can't Copy (or Cut) an 'IO Module'. Please un-select it and try again"});

    EXPECT_EQ(main().InsertModule(VIEW_STRUCTURE, "IO Mod", 10, 10), nullptr);
    EXPECT_EQ(messages().back(), "IO Modules only go inside a Container");
    // An unknown type name gives null as well, and neither refused insert may leave a module
    // behind.
    EXPECT_EQ(main().InsertModule(VIEW_STRUCTURE, "No Such Module", 10, 10), nullptr);
    EXPECT_EQ(modules_of(main()), std::multiset<std::string>{"Inner"});
}

TEST_F(ContainerEditingTest, InsertPlacesTheModuleAndSelectsItAlone) {
    CUG* first = main().InsertModule(VIEW_STRUCTURE, "T Osc", 40, 50);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetViewRect(VIEW_STRUCTURE).left, 40);
    EXPECT_EQ(first->GetViewRect(VIEW_STRUCTURE).top, 50);
    // Given no point, the module is still created; where it lands is left unchecked. The selection
    // must then hold this module alone, although the first insert had selected its own.
    CUG* second = main().InsertModule(VIEW_STRUCTURE, "T Sink", -1, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(selected_modules(main()), std::vector<CUG*>{second});
    EXPECT_EQ(second->GetParent(), &main());
}

TEST_F(ContainerEditingTest, InsertingAPatchFileImportsItThroughTheClipboard) {
    TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    {
        // The block ends this document before the import, so the modules can come only from the
        // saved file.
        CKorvantisDocBase prefab;
        ASSERT_TRUE(prefab.OnNewDocument());
        CUG* osc = Add(*prefab.GetMainContainer(), "T Osc", "P Osc", 0, 0);
        CUG* sink = Add(*prefab.GetMainContainer(), "T Sink", "P Sink", 50, 0);
        Wire(osc, "Audio Out", sink, "Audio In");
        ASSERT_TRUE(prefab.OnSaveDocument(dir / "prefab.kv1"));
    }
    unsetenv("KORVANTIS_CONFIG_DIR");
    Add(main(), "T Mixer", "Kept", 0, 0);
    // Puts a known module on the clipboard first. If the import left the clipboard alone, the
    // later paste would add a second "Kept".
    Select({Find("Kept")});
    ASSERT_TRUE(main().CopySelection());

    // The prefix makes the rest of the name a file path. The result is null although the import
    // succeeds, so for such names null does not mean failure.
    EXPECT_EQ(main().InsertModule(VIEW_STRUCTURE, "*P=" + (dir / "prefab.kv1"), 100, 100), nullptr);
    EXPECT_EQ(modules_of(main()), (std::multiset<std::string>{"Kept", "P Osc", "P Sink"}));
    EXPECT_EQ(wires_of(main()), std::multiset<std::string>{"P Osc>P Sink"});
    // The import replaced what the clipboard held.
    main().Paste(0, 0, VIEW_STRUCTURE);
    EXPECT_EQ(modules_of(main()), (std::multiset<std::string>{"Kept", "P Osc", "P Osc", "P Sink", "P Sink"}));
    EXPECT_ANY_THROW(main().ImportFile(VIEW_STRUCTURE, dir / "missing.kv1", 0, 0));
}

// A wide prefab imported near the view's left or top edge: its boxes keep their spacing, and the
// first starts at the edge instead of at a negative place no scroll bar reaches; far from the
// edge the group's average top-left is the point asked for.
TEST_F(ContainerEditingTest, AnImportedPrefabLandsInsideTheViewNearItsEdge) {
    TempDir dir;
    setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
    {
        CKorvantisDocBase prefab;
        ASSERT_TRUE(prefab.OnNewDocument());
        Add(*prefab.GetMainContainer(), "T Osc", "Left", 0, 40);
        Add(*prefab.GetMainContainer(), "T Sink", "Right", 400, 0);
        ASSERT_TRUE(prefab.OnSaveDocument(dir / "wide.kv1"));
    }
    unsetenv("KORVANTIS_CONFIG_DIR");
    struct place {
        int x, y;
        DocPoint left, right; // top-lefts expected
    };
    // The prefab's corners average (200, 20), so the first point asks for a shift of (-180, 10).
    // That puts Left at x = -180, and the whole group moves right by 180 to start at 0, with y
    // untouched. The second point asks for (100, -15) and is corrected by 15 in y only: each axis
    // is handled by itself.
    const place places[] = {
        {20, 30, {0, 50}, {400, 10}},       // the average at the point would start Left at x = -180
        {300, 5, {100, 40}, {500, 0}},      // and here Right at y = -15
        {300, 200, {100, 220}, {500, 180}}, // inside: the average is the point
    };
    // The imports pile up in the same container, but only the latest is selected, so each title
    // occurs once in the map.
    for (const place& at : places) {
        main().ImportFile(VIEW_STRUCTURE, dir / "wide.kv1", at.x, at.y);
        std::map<std::string, DocPoint> corners;
        for (CUG* m : selected_modules(main()))
            corners[m->GetTitle()] = {m->GetViewRect(VIEW_STRUCTURE).left,
                                      m->GetViewRect(VIEW_STRUCTURE).top};
        EXPECT_EQ(corners, (std::map<std::string, DocPoint>{{"Left", at.left}, {"Right", at.right}}))
            << "at " << at.x << ", " << at.y;
    }
}

TEST_F(ContainerEditingTest, ContainerisingRoutesCrossingWiresThroughTheWall) {
    CUG* a = Add(main(), "T Osc", "A", 100, 100);
    CUG* b = Add(main(), "T Mixer", "B", 200, 150);
    CUG* c = Add(main(), "T Sink", "C", 400, 100);
    Wire(a, "Audio Out", b, "Input");
    Wire(a, "Float Out", c, "Float In");
    Wire(b, "Out", c, "Audio In");
    Select({a, b});
    engine.running = true;
    engine.calls.clear();
    // The engine is running, so the edit must stop it before moving modules and start it again
    // afterwards, once each.
    CContainer* inner = main().Containerize();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"stop", "play"}));

    EXPECT_EQ(modules_of(main()), (std::multiset<std::string>{"C", "Container"}));
    EXPECT_EQ(modules_of(*inner), (std::multiset<std::string>{"A", "B", "IO Mod"}));
    // The wire between A and B moves inside whole. Each of the two wires to C is split in two: one
    // from its module to the I/O module, one from the container to C.
    EXPECT_EQ(wires_of(*inner), (std::multiset<std::string>{"A>B", "A>IO Mod", "B>IO Mod"}));
    EXPECT_EQ(wires_of(main()), (std::multiset<std::string>{"Container>C", "Container>C"}));
    // Each outside wire leaves through the wall point its inside wire enters.
    for (CDocOb* child : main().GetChildren())
        if (auto* w = dynamic_cast<CLine2*>(child)) {
            // A plug on the container's outside is paired with a plug on the I/O module inside;
            // following the pair leads from an outside wire to the inside wire that feeds it.
            CPlug2* inside = w->GetFromPlug()->GetPartner();
            ASSERT_NE(inside, nullptr);
            ASSERT_EQ(inside->GetWires().size(), 1u);
            CPlug2* source = inside->GetWires()[0]->GetOtherEnd(inside);
            // Titles alone would not notice if the two crossings were swapped, as both outside
            // wires read "Container>C". The input reached on C therefore decides which source is
            // expected.
            EXPECT_EQ(plug_ref(source), w->GetToPlug() == c->FindPlug("Audio In") ? "B.Out" : "A.Float Out");
        }
    // The selection keeps its layout with its top-left at (20, 80) inside, and the container sits
    // on the middle of where it was.
    EXPECT_EQ(Find("A")->GetViewRect(VIEW_STRUCTURE).left, 20);
    EXPECT_EQ(Find("A")->GetViewRect(VIEW_STRUCTURE).top, 80);
    EXPECT_EQ(Find("B")->GetViewRect(VIEW_STRUCTURE).left, 120);
    EXPECT_EQ(Find("B")->GetViewRect(VIEW_STRUCTURE).top, 130);
    const DocRect box = inner->GetViewRect(VIEW_STRUCTURE);
    // The middle is that of the modules' outer bounds and not of their corners: x from 100 to 240
    // gives 170, and y from 100 to 180 gives 140.
    EXPECT_EQ((box.left + box.right) / 2, 170);
    EXPECT_EQ((box.top + box.bottom) / 2, 140);
}

TEST_F(ContainerEditingTest, ALockedContainerOrOneWithoutASelectionContainerisesNothing) {
    CContainer* inner = static_cast<CContainer*>(Add(main(), "Container", "Inner"));
    CUG* a = Add(*inner, "T Osc", "A", 0, 0);
    CUG* io = inner->FindOrCreateIoModule();
    EXPECT_EQ(inner->Containerize(), nullptr);
    io->SetSelected(true, false);
    EXPECT_EQ(inner->Containerize(), nullptr); // the I/O module stays on its wall
    // Passing false keeps the I/O module selected too, so the successful call at the end has both
    // selected and must take only A.
    a->SetSelected(true, false);
    inner->ToggleLocked();
    EXPECT_EQ(inner->Containerize(), nullptr);
    // Unlocking alone makes the same selection work, so the refused call changed neither the
    // selection nor the modules.
    inner->ToggleLocked();
    CContainer* made = inner->Containerize();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(io->GetParent(), inner);
    EXPECT_EQ(a->GetParent(), made);
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// Records the hints the document passes to its views.
class view_recording_document : public CKorvantisDocBase {
  public:
    // Only records and does not pass the call on. The sender is ignored, as the checks concern the
    // hint and the object it names.
    void UpdateAllViews(void* /*sender*/, intptr_t hint, CDocOb* object) override {
        hints.emplace_back(static_cast<int>(hint), object);
    }
    // In the order they came. The objects are not owned and are only compared as pointers, so an
    // entry may outlive its object.
    std::vector<std::pair<int, CDocOb*>> hints;
};

TEST_F(ContainerEditingTest, LockingAndMovingTheProgramDomainUpdateTheViews) {
    view_recording_document doc;
    ASSERT_TRUE(doc.OnNewDocument());
    auto* inner = static_cast<CContainer*>(Add(*doc.GetMainContainer(), "Container", "Inner"));
    // Building the patch may announce hints of its own, so the list is emptied before each step
    // under test, and the comparison then proves that the step sent exactly one.
    doc.hints.clear();
    inner->ToggleLocked();
    EXPECT_EQ(doc.hints, (std::vector<std::pair<int, CDocOb*>>{{44, inner}}));

    doc.hints.clear();
    CUG* select = Add(*inner, "Patch Select", "Select"); // the inner container takes charge
    EXPECT_EQ(doc.hints, (std::vector<std::pair<int, CDocOb*>>{{39, inner}}));
    doc.hints.clear();
    select->SetSelected(true, true);
    // The first toggle left the container locked. This one unlocks it before the delete, and its
    // own hint is then dropped.
    inner->ToggleLocked();
    doc.hints.clear();
    inner->DeleteSelection(); // and gives it back
    EXPECT_EQ(doc.hints, (std::vector<std::pair<int, CDocOb*>>{{39, inner}}));
    doc.DeleteContents();
}

TEST_F(ContainerEditingTest, AContainersUniqueIdIsTheDocumentsExportIdentifier) {
    const struct {
        const char* identifier;
        // Identifiers shorter than four characters are filled up with spaces at the end, so "ab"
        // counts as "ab" and two spaces, and an empty one as four spaces.
        int32_t id;
    } cases[] = {{"Abcd", make_four_cc("Abcd")}, {"ab", make_four_cc("ab  ")}, {"", make_four_cc("    ")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        document.GetExportSettings().identifier = c.identifier;
        // The main container exists before the identifier is set, so the id must be read from the
        // document at each call and not kept from when the container was made.
        EXPECT_EQ(main().GetUniqueId(), c.id);
        auto* inner = static_cast<CContainer*>(Add(main(), "Container", "Inner"));
        EXPECT_EQ(inner->GetUniqueId(), c.id);
    }
}

} // namespace
} // namespace kv::test

namespace kv::test {
namespace {

// Counts the value changes a parameter announces.
class value_watcher : public Notifiable {
  public:
    // Other notification codes are let through uncounted, so the counts reflect value changes
    // only.
    int OnNotify(Notifier* /*notifier*/, int code, intptr_t /*data*/) override {
        if (code == NOTIFY_VALUE_CHANGED) ++changes;
        return 0;
    }
    int changes = 0;
};

// A fixed list whose positions matter: "global" is 0, "default" is 1 and "Chrome" is 2.
class fixed_skins : public skin_name_list {
  public:
    std::vector<std::string> GetSkinNames() override { return {"global", "default", "Chrome"}; }
};

TEST_F(ContainerEditingTest, TheProgramParametersSwitchAndRenameTheContainersPatch) {
    generic_parameter* program = main().FindParameter("Program", false);
    generic_parameter* name = main().FindParameter("Program Name", false);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(name, nullptr);
    value_watcher on_program, on_name;
    // The watchers live on the stack, so they have to be removed again before the test ends, or
    // the parameters would keep pointers to dead objects.
    program->AddObserver(&on_program);
    name->AddObserver(&on_name);

    CUG* knobs = Add(main(), "T Knobs", "Knobs");
    // Sets the value in patch 5 while another patch is current, so the knob can show 9 only once
    // the switch has taken effect.
    Level(knobs).SetPatchValue(5, 9.0f);
    program->set_value_text("5");
    EXPECT_EQ(main().GetCurrentPatch(), 5);
    EXPECT_EQ(program->get_value_text(), "5");
    EXPECT_EQ(knobs->FindPlug("Level")->get_value_text(), "9");
    // At least one announcement is required, but not an exact number. The name parameter must
    // announce too, because it shows the name of the patch now current.
    EXPECT_GE(on_program.changes, 1);
    EXPECT_GE(on_name.changes, 1);

    name->set_value_text("Lead, bright=1");
    EXPECT_EQ(main().GetPatchName(5), "Lead, bright=1");
    EXPECT_EQ(name->get_value_text(), "Lead, bright=1");
    EXPECT_EQ(name->get_max_value(), 127);
    // 128 items, the first numbered 0; separators inside names cannot split the list.
    const std::string list = name->get_metadata_text();
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 127);
    // Finding the first "=0," exactly at the length of patch 0's name proves that the list opens
    // with that name and nothing before it.
    EXPECT_EQ(list.find("=0,"), main().GetPatchName(0).size());
    // In the list the comma turns into a semicolon and the equals sign into a colon, while the
    // stored name keeps both. The closing ":1" belongs to the name; no item number follows it.
    EXPECT_NE(list.find(",Lead; bright:1,"), std::string::npos);
    program->RemoveObserver(&on_program);
    name->RemoveObserver(&on_name);
}

TEST_F(ContainerEditingTest, TheSkinParameterChoosesByListPositionAndFallsBackToTheDefault) {
    fixed_skins skins;
    // A program-wide pointer to a local object, so it is set back to null before the test returns.
    program_model_services().skin_names = &skins;
    generic_parameter* skin = main().FindParameter("Skin", false);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->get_datatype(), DT_ENUM);
    EXPECT_EQ(skin->get_metadata_text(), "global,default,Chrome");
    EXPECT_EQ(skin->get_max_value(), 2);
    // With no skin chosen yet, the value is the position of "default" in the list, not 0.
    EXPECT_EQ(skin->get_value_text(), "1");
    skin->set_value_text("2");
    EXPECT_EQ(main().GetSkin(), "Chrome");
    EXPECT_EQ(skin->get_value_text(), "2");
    // Position 9 lies beyond the last, 2. The result is the default skin and not the nearest
    // entry, "Chrome", which was the choice until now.
    skin->set_value_text("9");
    EXPECT_EQ(main().GetSkin(), "default");
    program_model_services().skin_names = nullptr;
}

} // namespace
} // namespace kv::test
