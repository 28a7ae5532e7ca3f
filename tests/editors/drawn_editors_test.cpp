// Modules that draw themselves, on the document side: the keyboard's geometry and what its
// presses, drags, releases and computer keys send to the engine; the bases' boxes at insertion,
// the panel box's change notice, the retired words of older files, one repaint for any number of
// engine refreshes, and obsolete editors replaced (or kept, when the successor is missing) after
// a document is read.

#include "editors/control.h"
#include "editors/keyboard.h"
#include "editors/self_drawing.h"
#include "engine/engine_interfaces.h"
#include "engine/ug_base.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "platform/gui/input.h"
#include "protocol/message_stream.h"
#include "support/message_texts.h"
#include "support/temp_dir.h"
#include "tests/model/document_encoder.h"
#include "tools/fake_drawn_host.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using platform::mk_control;
using platform::mk_shift;

// What the modules ask of the engine: notifications sent, and whether it runs.
class recording_engine final : public engine_link {
  public:
    bool IsAudioRunning() override { return running; }
    void PlayActiveDocument() override {
        // Besides counting the call this sets running, as a successful start would. The next
        // release in the same test therefore finds the engine running, and starts stays at 1.
        ++starts;
        running = true;
    }
    void SendNotify(engine_module&, int code, int value, bool) override {
        // Code 3 is logged as "on 38", code 4 as "off 38" and other codes with their number, so an
        // unexpected notification shows up in the comparison instead of passing unseen. The module
        // and the last flag are not recorded.
        sent.push_back((code == 3   ? "on "
                        : code == 4 ? "off "
                                    : "code " + std::to_string(code) + " ") +
                       std::to_string(value));
    }
    // Starts as true so that presses reach SendNotify without further setup. A test about a
    // stopped engine sets it to false before its first press.
    bool running = true;
    int starts = 0;
    std::vector<std::string> sent;
};

// Counts the notifications a module gives its observers.
class notice_counter final : public Notifiable {
  public:
    int OnNotify(Notifier*, int code, intptr_t data) override {
        if (code == NOTIFY_PROGRAMS_CHANGED) ++repaints;
        // For a changed box the data word carries the view index, VIEW_PANEL or VIEW_STRUCTURE.
        // Storing it in arrival order lets a test check which boxes were announced and how often.
        if (code == NOTIFY_RECT_CHANGED) rect_changes.push_back(static_cast<int>(data));
        return 0;
    }
    int repaints = 0;
    std::vector<int> rect_changes;
};

using fake_host = test::fake_drawn_host;

// Catalogue entries are registered once for the suite, while the program's services are swapped
// for each test. The members are built before the constructor body runs and destroyed after the
// destructor body ends, so the services point at ui, host and engine only while those exist.
class DrawnEditorsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_container_module(ModuleFactory::Instance());
        register_editor_modules(ModuleFactory::Instance());
        register_drawn_editor_modules(ModuleFactory::Instance());
        register_document_classes();
    }
    DrawnEditorsTest() {
        // The final 1 overwrites a value already in the environment. The destructor removes the
        // variable and does not bring back an earlier value, so a later test that needs it has to
        // set it again.
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
        program_model_services().engine_twins = &engine;
    }
    ~DrawnEditorsTest() override {
        // Puts back the link saved in installed_engine before the member engine is destroyed;
        // otherwise the program's services would keep a pointer to a dead object after the test.
        program_model_services().engine_twins = &installed_engine;
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_CONFIG_DIR");
    }
    template <class T>
    std::unique_ptr<T> make(const std::string& id) {
        // Ownership stays with m until the type is known to be right. If the catalogue makes a
        // different class, the early return lets m destroy the module, and the caller gets null
        // along with a recorded failure.
        std::unique_ptr<CUG> m{CDocOb::CreateModuleByName(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns a pointer. Callers check for null themselves.
        EXPECT_NE(typed, nullptr) << id;
        if (typed == nullptr) return nullptr;
        (void)m.release();
        return std::unique_ptr<T>(typed);
    }
    std::vector<std::string> messages() const { return test::message_texts(ui); }

    // Initialised with the members, thus before the constructor body replaces engine_twins. Read
    // any later, it would refer to the test's own engine and the destructor would restore the
    // wrong one.
    engine_link& installed_engine = get_engine_link();
    test::TempDir dir;
    platform::RecordingUserServices ui;
    test::quiet_host host;
    recording_engine engine;
};

// --- The keyboard's geometry ---------------------------------------------------------------------

TEST_F(DrawnEditorsTest, ThePixelUnderTheMouseNamesTheKeyDrawnThere) {
    // A picture 120 wide has white keys of 6 pixels, one of 200 has 8 and one of 49 has 4, so the
    // width is not a fixed fraction of the picture. The cases below rest on the first two values.
    EXPECT_EQ(keyboard_layout::white_key_width(120), 6);
    EXPECT_EQ(keyboard_layout::white_key_width(200), 8);
    EXPECT_EQ(keyboard_layout::white_key_width(49), 4);
    // In the lower half the key is x divided by the key width: 17 / 6 = 2 gives the third white
    // key, note 40, and 18 / 6 = 3 gives 41. In the upper half a black key reaches over the border
    // of two white keys, so x 5 and x 8 around the border at 6 both give 37. Half of height 19 is
    // row 9, which already counts as lower. Results are held within 0 to 127.
    const struct {
        const char* what;
        int x, y, width, height, note;
    } cases[] = {
        {"first white key", 0, 15, 120, 19, 36},
        {"second white key", 6, 15, 120, 19, 38},
        {"E", 17, 15, 120, 19, 40},
        {"F", 18, 15, 120, 19, 41},
        {"B", 41, 15, 120, 19, 47},
        {"next C", 42, 15, 120, 19, 48},
        {"wider keys", 8, 15, 200, 19, 38},
        {"C sharp, upper half", 5, 0, 120, 19, 37},
        {"C sharp from its right", 8, 0, 120, 19, 37},
        {"F sharp", 23, 8, 120, 19, 42},
        {"A sharp", 35, 0, 120, 19, 46},
        {"upper half near E|F, on E", 17, 0, 120, 19, 40},
        {"upper half near E|F, on F", 18, 0, 120, 19, 41},
        {"upper half near B|C, on B", 41, 0, 120, 19, 47},
        {"upper half near B|C, on C", 42, 0, 120, 19, 47},
        {"upper half past B|C", 45, 0, 120, 19, 49},
        {"left edge, upper half", 2, 12, 120, 30, 35},
        {"row 9 of 19 is the lower half", 5, 9, 120, 19, 36},
        {"far right", 10000, 15, 120, 19, 127},
        {"far left", -200, 15, 120, 19, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyboard_layout::note_at(c.x, c.y, c.width, c.height), c.note) << c.what;
}

TEST_F(DrawnEditorsTest, TwoRowsOfComputerKeysPlayFromNote48And60) {
    // Letters count in either case. The digits 4 and 8 lie above the gaps E|R and U|I, where the
    // notes 64|65 and 71|72 are neighbouring semitones with no black key between them, so they
    // give -1 like other unmapped keys.
    const struct {
        unsigned key;
        int note;
    } cases[] = {{'Z', 48}, {'z', 48}, {'S', 49}, {'M', 59}, {'m', 59}, {'Q', 60}, {'2', 61},
                 {'E', 64}, {'R', 65}, {'U', 71}, {'I', 72}, {'P', 76}, {'p', 76}, {'A', -1},
                 {'1', -1}, {'4', -1}, {'8', -1}, {'F', -1}, {' ', -1}, {0x10, -1}};
    for (const auto& c : cases) EXPECT_EQ(keyboard_layout::note_for_key(c.key), c.note) << char(c.key);
}

// --- What the keyboard plays ---------------------------------------------------------------------

// One step of a scenario on a keyboard of 120 x 19 (unless the case says otherwise).
struct step {
    enum kind { press, move, release, key_down, key_up, forget_engine } what;
    // For key steps x holds the key code, not a position, and y is unused. The test loop casts it
    // back to unsigned before passing it on.
    int x = 0;
    int y = 0;
    unsigned flags = 0;
};
step press(int x, int y) {
    return {step::press, x, y};
}
step move(int x, int y) {
    return {step::move, x, y};
}
// The default place is over the keyboard but on another key than the presses use. A click pressed
// at x 6 and released at x 60 must still send "off 38", so the note that stops is the one
// sounding, not the one under the mouse.
step release(int x = 60, int y = 15) {
    return {step::release, x, y};
}
step key(unsigned k, unsigned flags = 0) {
    return {step::key_down, static_cast<int>(k), 0, flags};
}
step key_up(unsigned k, unsigned flags = 0) {
    return {step::key_up, static_cast<int>(k), 0, flags};
}
// The pixel (5, 5) lies in the hold box, although by the key geometry alone it would be the upper
// half of a key. The switch happens on the press; the release changes nothing more.
const step hold_box_click[] = {{step::press, 5, 5}, {step::release, 5, 5}};

TEST_F(DrawnEditorsTest, PressesDragsAndKeysSendTheNotesTheKeyboardShows) {
    // Three results are compared per scenario: the notifications in order, the keys shown as
    // sounding, and the hold state. They are separate because a lost engine clears the picture
    // without sending anything.
    struct Case {
        const char* what;
        std::vector<step> steps;
        std::vector<std::string> sent;
        std::vector<int> sounding;
        bool hold;
        platform::Size size = {120, 19};
    };
    const std::vector<step> hold{hold_box_click[0], hold_box_click[1]};
    // Puts the click that turns hold on in front of the given steps. Passing the same click again,
    // as one case does, therefore turns hold off.
    auto with_hold = [&](std::vector<step> then) {
        std::vector<step> all = hold;
        all.insert(all.end(), then.begin(), then.end());
        return all;
    };
    // In the glissando, x 0 starts 36 and x 6 starts 38 before 36 is stopped, so the notes
    // overlap. The move to x 8 is still inside key 38 (pixels 6 to 11) and sends nothing; x 12
    // starts 40, and the release stops it. With hold the same kind of drag toggles instead: going
    // 0, 6, 0 starts 36, starts 38, then stops 36 and leaves 38 sounding.
    const Case cases[] = {
        {"a click sounds while the button is down",
         {press(6, 15), release()},
         {"on 38", "off 38"},
         {},
         false},
        {"the top-left corner switches hold and plays nothing", hold, {}, {}, true},
        {"the corner twice switches hold off again", with_hold(hold), {}, {}, false},
        {"hold keeps a note after the release", with_hold({press(6, 15), release()}), {"on 38"}, {38}, true},
        {"with hold, clicking a sounding key stops it",
         with_hold({press(6, 15), release(), press(7, 12), release()}),
         {"on 38", "off 38"},
         {},
         true},
        {"switching hold off stops every held key",
         with_hold({press(6, 15), release(), press(18, 15), release(), press(5, 5)}),
         {"on 38", "on 41", "off 38", "off 41"},
         {},
         false},
        {"a drag without hold plays a glissando",
         {press(0, 15), move(6, 15), move(8, 15), move(12, 15), release()},
         {"on 36", "on 38", "off 36", "on 40", "off 38", "off 40"},
         {},
         false},
        {"a drag with hold toggles each key it reaches",
         with_hold({press(0, 15), move(6, 15), move(0, 15), release()}),
         {"on 36", "on 38", "off 36"},
         {38},
         true},
        {"moves without a press play nothing", {move(6, 15), move(12, 15)}, {}, {}, false},
        {"the upper half's left edge is note 35",
         {press(2, 12), release()},
         {"on 35", "off 35"},
         {},
         false,
         {120, 30}},
        {"computer keys play while held",
         {key('Z'), key_up('Z'), key('q'), key_up('Q')},
         {"on 48", "off 48", "on 60", "off 60"},
         {},
         false},
        {"Shift or Ctrl keep a key from playing", {key('Z', mk_shift), key('X', mk_control)}, {}, {}, false},
        {"a key repeating itself plays nothing more",
         {key('Z'), key('Z', platform::kf_repeat)},
         {"on 48"},
         {48},
         false},
        {"a release with Ctrl down leaves the note sounding",
         {key('Z'), key_up('Z', mk_control)},
         {"on 48"},
         {48},
         false},
        {"unmapped keys do nothing", {key('A'), key_up('A'), key('1')}, {}, {}, false},
        {"with hold, a key toggles and its release does nothing",
         with_hold({key('Q'), key_up('Q'), key('W'), key_up('W'), key('Q')}),
         {"on 60", "on 62", "off 60"},
         {62},
         true},
        {"a lost engine silences the picture without note-offs",
         with_hold({press(6, 15), release(), key('Z'), {step::forget_engine}}),
         {"on 38", "on 48"},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine belongs to the fixture and is shared by the cases, so its log is emptied
        // before the keyboard and twin are made. Anything sent while they are created would then
        // count against the case.
        engine.sent.clear();
        auto keys = make<Ctl_Keyboard2>("KeyBoard");
        ASSERT_NE(keys, nullptr);
        // The caller owns the twin while the keyboard keeps a link to it. The twin is held in a
        // local so that it lives through the steps of this case.
        const std::unique_ptr<engine_module> twin = keys->CreateDspObject();
        ASSERT_NE(twin, nullptr);
        // Hides the fixture's member of the same name, which serves documents. This one is the
        // picture the keyboard is drawn in: it gives the size used to find keys and records
        // whether the mouse is captured.
        fake_host host(c.size);
        for (const step& s : c.steps) {
            switch (s.what) {
            case step::press:
                keys->OnOwnerDrawnLButtonDown(host, 0, s.x, s.y);
                break;
            case step::move:
                // The button flag is set even in the case without a press. That case still expects
                // silence, so it is an earlier press that starts a drag, not the flag.
                keys->OnOwnerDrawnMouseMove(host, platform::mk_lbutton, s.x, s.y);
                break;
            case step::release:
                keys->OnOwnerDrawnLButtonUp(host, 0, s.x, s.y);
                // Checked after each release, including those that end a click on the hold box,
                // because a capture left behind would keep sending the mouse here.
                EXPECT_FALSE(host.captured);
                break;
            case step::key_down:
                keys->OnOwnerDrawnKeyDown(host, static_cast<unsigned>(s.x), 1, s.flags);
                break;
            case step::key_up:
                keys->OnOwnerDrawnKeyUp(host, static_cast<unsigned>(s.x), 1, s.flags);
                break;
            case step::forget_engine:
                // Cuts the link in the middle of a scenario. The sounding keys are cleared and no
                // "off" is sent, since nobody is left to take it; hold stays as it was.
                keys->ClearDspObject();
                break;
            }
        }
        EXPECT_EQ(engine.sent, c.sent);
        std::vector<int> sounding;
        // Collects the notes in rising order over the whole MIDI range, so the expected lists in
        // the table must be sorted, whatever the order of playing.
        for (int n = 0; n < 128; ++n)
            if (keys->IsNoteOn(n)) sounding.push_back(n);
        EXPECT_EQ(sounding, c.sounding);
        EXPECT_EQ(keys->IsHoldOn(), c.hold);
        // Locals are destroyed in reverse order, so twin goes before keys at the end of this pass.
        // The link is cut while both still exist.
        keys->ClearDspObject(); // the twin dies first
    }
}

TEST_F(DrawnEditorsTest, WithoutAnEngineOnlyHoldChangesAndTheReleaseStartsTheEngine) {
    auto keys = make<Ctl_Keyboard2>("KeyBoard");
    ASSERT_NE(keys, nullptr);
    notice_counter notices;
    keys->AddObserver(&notices);
    fake_host host({120, 19});
    // The keyboard has no twin here and the engine reports that it is stopped. The presses, drag
    // and key below would otherwise give notes 38, 41 and 48.
    engine.running = false;

    keys->OnOwnerDrawnLButtonDown(host, 0, 6, 15);
    EXPECT_TRUE(host.captured) << "the press still takes the mouse";
    keys->OnOwnerDrawnMouseMove(host, platform::mk_lbutton, 18, 15);
    keys->OnOwnerDrawnKeyDown(host, 'Z', 1, 0);
    EXPECT_EQ(notices.repaints, 0);
    EXPECT_EQ(engine.starts, 0);
    keys->OnOwnerDrawnLButtonUp(host, 0, 18, 15);
    EXPECT_EQ(engine.starts, 1) << "releasing over the keyboard starts a stopped engine";
    // The first release set running through PlayActiveDocument, so this one takes the other
    // branch. Nothing pressed earlier is played late either: the log of notifications stays empty.
    keys->OnOwnerDrawnLButtonUp(host, 0, 18, 15);
    EXPECT_EQ(engine.starts, 1) << "a running engine is left alone";
    EXPECT_TRUE(engine.sent.empty());
    for (int n = 0; n < 128; ++n) EXPECT_FALSE(keys->IsNoteOn(n)) << n;

    // The hold box works without a twin because hold is the keyboard's own state and needs nothing
    // from the engine. The change gives one repaint, the first of this test.
    keys->OnOwnerDrawnLButtonDown(host, 0, 3, 3);
    EXPECT_TRUE(keys->IsHoldOn());
    EXPECT_EQ(notices.repaints, 1);
    // The counter was declared after the keyboard and is destroyed first, so it has to leave the
    // list of observers while it still exists.
    keys->RemoveObserver(&notices);
}

TEST_F(DrawnEditorsTest, TheKeyboardStoresItsPanelBoxButNoNotes) {
    auto keys = make<Ctl_Keyboard2>("KeyBoard");
    ASSERT_NE(keys, nullptr);
    const std::unique_ptr<engine_module> twin = keys->CreateDspObject();
    fake_host host({120, 19});
    keys->OnOwnerDrawnLButtonDown(host, 0, 5, 5); // hold on
    // With hold on, this leaves note 60 sounding. The keyboard is then stored with hold, a note
    // and a current note all set, so finding them unset after reading proves that they are not
    // part of the file.
    keys->OnOwnerDrawnKeyDown(host, 'Q', 1, 0);
    keys->SetViewRect(VIEW_PANEL, {7, 8, 127, 43});
    platform::MemFile out;
    {
        // The inner block ends the archive's life before out.bytes() is taken, so the bytes are
        // complete when the reading side gets them.
        platform::Archive ar(out, platform::Archive::Mode::store);
        ar.WriteObject(keys.get());
        ar.Close();
    }
    keys->ClearDspObject();
    platform::MemFile in(out.bytes());
    platform::Archive ar(in, platform::Archive::Mode::load);
    std::unique_ptr<Ctl_Keyboard2> read = ar.ReadOwned<Ctl_Keyboard2>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{7, 8, 127, 43}));
    EXPECT_FALSE(read->IsHoldOn());
    EXPECT_FALSE(read->IsNoteOn(60));
    EXPECT_EQ(read->GetCurrentNote(), -1);
}

// --- The bases -----------------------------------------------------------------------------------

TEST_F(DrawnEditorsTest, AnInsertedModuleTakesItsPicturesSizeAndAReadOneKeepsItsBoxes) {
    // The top left corner stays at (40, 50) and the size is added to it: the keyboard is 120 by
    // 35, giving (160, 85), and the scope is 100 by 116, giving (140, 166).
    const struct {
        const char* id;
        DocRect box;
    } cases[] = {{"KeyBoard", {40, 50, 160, 85}}, {"Scope", {40, 50, 140, 166}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CUG> module{CDocOb::CreateModuleByName(c.id)};
        ASSERT_NE(module, nullptr);
        module->SetViewRect(VIEW_STRUCTURE, {40, 50, 41, 51});
        // False stands for a module just inserted, whose 1 by 1 box is replaced by its picture's
        // size. True stands for one read from a file, whose stored box has to survive even when it
        // is as small as 2 by 2.
        module->Initialise(false);
        EXPECT_EQ(module->GetViewRect(VIEW_STRUCTURE), c.box);
        module->SetViewRect(VIEW_STRUCTURE, {1, 2, 3, 4});
        module->Initialise(true);
        EXPECT_EQ(module->GetViewRect(VIEW_STRUCTURE), (DocRect{1, 2, 3, 4}));
    }
}

TEST_F(DrawnEditorsTest, OnlyANewPanelBoxIsAnnounced) {
    auto keys = make<Ctl_Keyboard2>("KeyBoard");
    ASSERT_NE(keys, nullptr);
    notice_counter notices;
    keys->AddObserver(&notices);
    EXPECT_EQ(keys->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 10, 10}));
    // Equal to the box the module already has, so no observer is told. This spares a redraw when a
    // layout pass sets the same box again.
    keys->SetViewRect(VIEW_PANEL, {0, 0, 10, 10});
    EXPECT_TRUE(notices.rect_changes.empty());
    keys->SetViewRect(VIEW_PANEL, {5, 5, 125, 40});
    EXPECT_EQ(notices.rect_changes, std::vector<int>{VIEW_PANEL});
    keys->SetViewRect(VIEW_PANEL, {5, 5, 125, 40});
    // The structure box gives a notice too, with its own view as data. The repeated panel box
    // before it added nothing, so the list holds exactly two entries.
    keys->SetViewRect(VIEW_STRUCTURE, {9, 9, 50, 50});
    EXPECT_EQ(notices.rect_changes, (std::vector<int>{VIEW_PANEL, VIEW_STRUCTURE}));
    EXPECT_EQ(keys->GetViewRect(VIEW_STRUCTURE), (DocRect{9, 9, 50, 50}));
    keys->RemoveObserver(&notices);
}

// A drawn control at the revisions around the two retired words, followed by a second object:
// reading the second one fails unless exactly the words of the first one's revision were taken.
TEST_F(DrawnEditorsTest, FilesOfRevisions46To52CarryTwoMoreWordsPerDrawnControl) {
    // The values stand on both sides of each border: 45 and 53 lie just outside the range with
    // extra words, 46 and 52 are its first and last revision, and 50 is inside.
    for (const int r : {45, 46, 50, 52, 53}) {
        SCOPED_TRACE(r);
        test::doc_encoder e;
        for (const char* title : {"first", "second"}) {
            e.new_object("Ctl_Scope", 1);
            e.module(r, "Scope", 63, title);
            e.i32(1); // one patch value follows
            e.i32(7);
            e.rect(3, 4, 103, 120); // panel box
            // Left unread, these words would be taken for the start of the second object; read at
            // revision 45 or 53, they would swallow part of it. Both mistakes show in the second
            // scope and not in the first.
            if (r >= 46 && r <= 52) {
                e.i32(0x11111111);
                e.i32(0x22222222);
            }
        }
        platform::MemFile in(e.bytes);
        platform::Archive ar(in, platform::Archive::Mode::load);
        // The revision is given twice: to the archive itself and, for the rest of this pass,
        // through the scope object on the next line.
        ar.SetRevision(r);
        file_version_scope scope(r);
        std::unique_ptr<Ctl_Scope> first = ar.ReadOwned<Ctl_Scope>();
        std::unique_ptr<Ctl_Scope> second;
        ASSERT_NO_THROW(second = ar.ReadOwned<Ctl_Scope>());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->GetTitle(), "second");
        EXPECT_EQ(second->GetPatchValue(0), 7);
        EXPECT_EQ(second->GetViewRect(VIEW_PANEL), (DocRect{3, 4, 103, 120}));
    }
}

// The editor half of the engine's refresh path: the engine queues at most one "refr" while one
// waits, and each one taken is one repaint.
class refresh_link final : public editor_twin {
  public:
    // Attaches itself to the twin here and detaches in the destructor, so both module and twin
    // must outlive it. In the test the rig and the scope are declared earlier and are therefore
    // destroyed later.
    refresh_link(CUG& module, ug_base& twin) : module_(module), twin_(twin) { twin_.set_editor_module(this); }
    ~refresh_link() override { twin_.set_editor_module(nullptr); }
    int32_t get_handle() const noexcept override { return twin_.handle; }
    const std::string& get_title() const noexcept override { return title_; }
    // Hands out the module's own flag rather than a copy. The engine side and the GUI side must
    // see the same atomic, or a request would not be recognised as already waiting.
    std::atomic<bool>& refresh_pending() noexcept override { return module_.RefreshPending(); }

  private:
    CUG& module_;
    ug_base& twin_;
    std::string title_ = "Scope";
};

TEST_F(DrawnEditorsTest, TwoEngineRefreshesBeforeTheGuiDrainsGiveOneRepaint) {
    test::module_rig rig;
    ug_base* twin = rig.add("Scope");
    ASSERT_NE(twin, nullptr);
    auto scope = make<Ctl_Scope>("Scope");
    ASSERT_NE(scope, nullptr);
    refresh_link link(*scope, *twin);
    notice_counter notices;
    scope->AddObserver(&notices);
    // The GUI drains the queue: each "refr" for the module goes to it.
    auto drain = [&] {
        int taken = 0;
        for (const auto& [handle, id] : rig.host().take_messages()) {
            // The host's queue may hold messages of other modules or of other kinds; these are
            // dropped without being counted.
            if (handle != twin->handle || id != msg_refr) continue;
            ++taken;
            scope->OnRefreshMessage();
        }
        return taken;
    };
    rig.at(10, [&] {
        twin->request_gui_refresh();
        twin->request_gui_refresh();
    });
    // Runs past sample 10, where the two requests are made in one callback. No drain happens
    // between them, so the second finds the flag set and queues nothing.
    rig.run(int64_t{rig.block_size()} * 2);
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(notices.repaints, 1);
    // Taking the message has to clear the flag. If it stayed set, the request made further down
    // would be swallowed and the picture would freeze after its first repaint.
    EXPECT_FALSE(scope->RefreshPending().load());
    // A request after the GUI took the last one is heard again.
    rig.at(rig.now() + 5, [&] { twin->request_gui_refresh(); });
    rig.run(int64_t{rig.block_size()} * 2);
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(notices.repaints, 2);
    scope->RemoveObserver(&notices);
}

// --- Obsolete editors after loading --------------------------------------------------------------

CUG* child_titled(CContainer& container, const std::string& title) {
    // Looks at direct children only and skips those that are not modules, such as wires. With
    // equal titles the first one wins.
    for (CDocOb* child : container.GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child); module != nullptr && module->GetTitle() == title)
            return module;
    return nullptr;
}

TEST_F(DrawnEditorsTest, AnOldKeyboardOpensAsTheNewOneWithItsWiresValuesAndBoxes) {
    const std::string path = dir / "old-keys.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer& main = *document.GetMainContainer();
        // The old class is built by hand with the record of "KeyBoard", because the catalogue
        // makes a Ctl_Keyboard2 for that name. The title, box, channel and mute set next all
        // differ from a new module's, so each shows whether it was carried over.
        auto* old = static_cast<CUG*>(
            main.AddChild(std::make_unique<Ctl_Keyboard>(ModuleFactory::Instance().FindModule("KeyBoard"))));
        old->SetTitle("Old keys");
        old->SetViewRect(VIEW_STRUCTURE, {30, 40, 130, 140});
        old->FindPlug("Channel")->SetValueText("5");
        old->ToggleMute();
        test::patch_builder build{main};
        CUG* monitor = build.add("MIDI Monitor", "Watch", 300, 40);
        build.wire(old, "MIDI Out", monitor, "MIDI In");
        ASSERT_TRUE(build.ok);
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(path)) << ::testing::PrintToString(messages());
    EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
    CContainer& main = *document.GetMainContainer();
    for (CDocOb* child : main.GetChildren()) EXPECT_EQ(dynamic_cast<Ctl_Keyboard*>(child), nullptr);
    auto* keys = dynamic_cast<Ctl_Keyboard2*>(child_titled(main, "Old keys"));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->GetRecord()->GetId(), "KeyBoard");
    EXPECT_EQ(keys->GetViewRect(VIEW_STRUCTURE), (DocRect{30, 40, 130, 140}));
    // This is the box a keyboard has before one is set, so the replacement starts with the default
    // in the panel while its structure box is taken over.
    EXPECT_EQ(keys->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 10, 10}));
    EXPECT_EQ(keys->FindPlug("Channel")->GetValueText(), "5");
    EXPECT_TRUE(keys->GetMuteByte());
    CUG* monitor = child_titled(main, "Watch");
    ASSERT_NE(monitor, nullptr);
    CPlug2* out = keys->FindPlug("MIDI Out");
    // The wire is checked from both ends. A count of 1 at each plug shows that it moved to the new
    // module and was neither lost nor doubled.
    ASSERT_EQ(out->GetWireCount(), 1u);
    EXPECT_EQ(out->GetWires()[0]->GetToPlug(), monitor->FindPlug("MIDI In"));
    EXPECT_EQ(monitor->FindPlug("MIDI In")->GetWireCount(), 1u);
}

// The Scope's successor is an optional module plug-in: without it the Scope is complete, so a
// document holding Scopes opens without a word, keeps them, and is saved back byte for byte.
TEST_F(DrawnEditorsTest, AScopeWithoutItsOptionalSuccessorOpensQuietlyAndIsSavedBackAsItWas) {
    const std::string path = dir / "scopes.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        build.add("Scope", "Scope A", 10, 10);
        build.add("Scope", "Scope B", 200, 10);
        ASSERT_TRUE(build.ok);
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    // A precondition, not a result: with the successor in the catalogue the Scopes would be
    // replaced, and the checks below would test something else.
    ASSERT_EQ(ModuleFactory::Instance().FindModule("Korvantis Scope2"), nullptr);
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(path));
    EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
    CContainer& main = *document.GetMainContainer();
    for (const char* title : {"Scope A", "Scope B"}) {
        auto* scope = dynamic_cast<Ctl_Scope*>(child_titled(main, title));
        ASSERT_NE(scope, nullptr) << title;
        EXPECT_EQ(scope->GetRecord()->GetId(), "Scope");
        EXPECT_FALSE(scope->HasMissingType());
    }
    const std::string again = dir / "scopes-again.kv1";
    ASSERT_TRUE(document.OnSaveDocument(again));
    // Compared inside EXPECT_TRUE so that a difference prints the message and not two binary
    // files.
    EXPECT_TRUE(dir.read("scopes-again.kv1") == dir.read("scopes.kv1")) << "the first save changed the file";
    EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
}

// A stored type the catalogue does not know is named once; a Scope beside it, whose successor is
// only optional, is not named.
TEST_F(DrawnEditorsTest, AnUnknownStoredTypeIsNamedOnceAndAScopeBesideItIsNot) {
    const std::string path = dir / "scope-and-stranger.kv1";
    {
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        test::patch_builder build{*document.GetMainContainer()};
        build.add("Scope", "Scope A", 10, 10);
        build.add("Inverter", "Flip", 200, 10);
        ASSERT_TRUE(build.ok);
        ASSERT_TRUE(document.OnSaveDocument(path));
    }
    // The inverter's stored type becomes one no catalogue has, whichever text form the file uses.
    std::string bytes = dir.read("scope-and-stranger.kv1");
    int renamed = 0;
    // Covers text stored with one byte or with two bytes per character. The second form needs its
    // length, 15, because a plain string constructor would stop at the first zero byte. The
    // closing zero is left out, so the last byte is the letter "r" in both forms and becomes "x".
    for (const std::string& from : {std::string("Inverter"), std::string("I\0n\0v\0e\0r\0t\0e\0r", 15)}) {
        std::string to = from;
        to[to.size() - 1] = 'x';
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
            // The new name is as long as the old one, so lengths and positions stored elsewhere in
            // the file stay true. Only the type becomes unknown, not the file's structure.
            bytes.replace(at, from.size(), to);
            ++renamed;
        }
    }
    ASSERT_EQ(renamed, 1) << "the type id is stored once";
    dir.write("scope-and-stranger.kv1", bytes);

    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnOpenDocument(path));
    const std::vector<std::string> shown = messages();
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    // The line breaks on both sides require the type to stand on a line of its own in the message.
    // The first and last place found being equal then shows that it occurs once.
    EXPECT_NE(shown[0].find("\nInvertex\n"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].find("Invertex"), shown[0].rfind("Invertex")) << "named once: " << shown[0];
    EXPECT_EQ(shown[0].find("Scope"), std::string::npos) << shown[0];
    CContainer& main = *document.GetMainContainer();
    EXPECT_NE(dynamic_cast<Ctl_Scope*>(child_titled(main, "Scope A")), nullptr);
    CUG* stranger = child_titled(main, "Flip");
    ASSERT_NE(stranger, nullptr);
    // The unknown module is kept under its title and marked, rather than dropped from the
    // document.
    EXPECT_TRUE(stranger->HasMissingType());
}

} // namespace
} // namespace kv
