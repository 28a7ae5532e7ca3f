// The panel control as one parameter of its patch: its name, value, controller assignment and
// notices, its id in the patch scope, its panel rectangle, the slider's range arithmetic, the
// list's and the text entry's lists, the blocks older files kept for replaced controls, and a
// MIDI controller moving the control through its engine twin.

#include "editors/control.h"

#include "editors/self_drawing.h"
#include "engine/bridge/graph_builder.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/patches/patch_manager.h"
#include "modules/control/slider_controls.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using platform::Archive;
using platform::MemFile;

// Every notice one subject sends: (code, data).
struct notice_log final : Notifiable {
    // Notices are kept in order of arrival, so a test can compare the whole sequence as well as
    // count one code.
    int OnNotify(Notifier*, int code, intptr_t data) override {
        seen.emplace_back(code, data);
        return 0;
    }
    // Counts by code alone and ignores the data.
    int count(int code) const {
        int n = 0;
        for (const auto& [c, d] : seen) n += c == code ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int, intptr_t>> seen;
};

// Each test gets its own empty container. Modules from add() belong to that container, those from
// loose() to the test.
class ControlParameterTest : public ::testing::Test {
  protected:
    // The factory must know the module ids before SetUp asks it for a "Container", so registration
    // runs once ahead of all tests here.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_editor_modules(ModuleFactory::Instance());
    }
    void SetUp() override {
        made = ModuleFactory::Instance().CreateModule("Container");
        main = dynamic_cast<CContainer*>(made.get());
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use main
        // without checking it.
        ASSERT_NE(main, nullptr);
    }
    // The container takes ownership and the returned pointer only refers to the module. If the id
    // makes another type, the failure is recorded and null comes back, which is why callers check
    // before use.
    template <class T>
    T* add(const char* id) {
        auto* m = dynamic_cast<T*>(main->AddChild(ModuleFactory::Instance().CreateModule(id)));
        EXPECT_NE(m, nullptr) << id;
        if (m != nullptr) m->Initialise(false);
        return m;
    }
    // Makes a module that sits in no container, so nothing there has yet influenced it; the caller
    // owns it.
    template <class T>
    static std::unique_ptr<T> loose(const char* id) {
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        // On a wrong type m still owns the module and frees it. Ownership moves to the typed
        // pointer only after the cast has succeeded.
        if (typed == nullptr) return nullptr;
        m.release();
        typed->Initialise(false);
        return std::unique_ptr<T>(typed);
    }

    // made owns the container and main is the same object under its real type, valid as long as
    // the fixture.
    std::unique_ptr<CUG> made;
    CContainer* main = nullptr;
};

TEST_F(ControlParameterTest, TheControlIsAParameterNamedByItsTitle) {
    auto* slider = add<Ctl_Slider>("Slider");
    auto* combo = add<Ctl_Combo>("List Entry");
    auto* text = add<Ctl_Text>("Text Entry");
    ASSERT_TRUE(slider && combo && text);
    // The same object seen through its parameter interface. What is written through p must be
    // readable through the module, and the other way round.
    generic_parameter& p = *slider;
    p.set_name("Cutoff");
    EXPECT_EQ(slider->GetTitle(), "Cutoff");
    EXPECT_EQ(p.get_name(), "Cutoff");
    p.set_value_text("50");
    EXPECT_EQ(slider->GetPatchValueDouble(0), 50.0);
    EXPECT_EQ(p.get_value_text(), "50.00");
    // The legacy block test further down uses the same numbers: 3 for doubles, 0 for ints and 1
    // for texts.
    EXPECT_EQ(p.get_datatype(), 3);
    EXPECT_EQ(static_cast<generic_parameter&>(*combo).get_datatype(), 0);
    EXPECT_EQ(static_cast<generic_parameter&>(*text).get_datatype(), 1);

    // Numbers and list choices can be automated, free text cannot.
    const struct {
        CControl* control;
        bool automated;
    } automation[] = {{slider, true}, {combo, true}, {text, false}};
    for (const auto& c : automation)
        EXPECT_EQ(c.control->can_be_automated(), c.automated) << c.control->GetTitle();

    // The tool tip is edited through the module's own parameter "Hint".
    generic_parameter* hint = slider->FindParameter("Hint", false);
    ASSERT_NE(hint, nullptr);
    hint->set_value_text("turn me");
    EXPECT_EQ(p.get_hint(), "turn me");
    EXPECT_EQ(hint->get_value_text(), "turn me");

    EXPECT_TRUE(p.follows_programs());
    slider->FindPlug("Ignore Program Change")->SetValueText("1");
    EXPECT_FALSE(p.follows_programs()) << "a control that ignores programs keeps one value";
}

TEST_F(ControlParameterTest, ControllerAndNrpnLiveInThePlugsAndAreAnnounced) {
    auto* slider = add<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    generic_parameter& p = *slider;
    // The parameter has a notifier of its own beside the module's, so two logs are needed to see
    // which of them a notice takes.
    notice_log parameter_notices, module_notices;
    slider->ParameterNotifier().AddObserver(&parameter_notices);
    slider->AddObserver(&module_notices);
    // No assignment is -1 for the controller, because 0 is a controller number, but 0 for the
    // NRPN.
    EXPECT_EQ(p.get_midi_controller(), -1);
    EXPECT_EQ(p.get_midi_nrpn(), 0);

    p.set_midi_controller(74);
    EXPECT_EQ(slider->FindPlug("MIDI Controller ID")->GetValueText(), "74");
    EXPECT_EQ(p.get_midi_controller(), 74);
    p.set_midi_controller(74); // unchanged: still announced
    p.set_midi_nrpn(300);
    EXPECT_EQ(p.get_midi_nrpn(), 300);
    slider->FindPlug("MIDI NRPN")->SetValueText("301"); // edited on the properties screen
    // Two controller notices come from the two set calls, the second with an equal value. The two
    // NRPN notices come from one set call and one edit of the plug, so both ways must announce the
    // change.
    EXPECT_EQ(parameter_notices.count(NOTIFY_CONTROLLER_CHANGED), 2);
    EXPECT_EQ(parameter_notices.count(NOTIFY_NRPN_CHANGED), 2);
    EXPECT_EQ(module_notices.count(NOTIFY_CONTROLLER_CHANGED) + module_notices.count(NOTIFY_NRPN_CHANGED), 0)
        << "controller notices go to the parameter's observers only";
    // The logs are locals while the slider lives on in the fixture, so they must be taken off
    // before they go out of scope.
    slider->RemoveObserver(&module_notices);
    slider->ParameterNotifier().RemoveObserver(&parameter_notices);
}

TEST_F(ControlParameterTest, ValueNoticesTellEditsFromProgramChanges) {
    auto* slider = add<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    notice_log notices;
    slider->ParameterNotifier().AddObserver(&notices);
    // Patch -1 means the current patch.
    slider->SetPatchValueDouble(-1, 3.0);
    slider->SetPatchValueDouble(7, 4.0); // not the current patch: stored, nobody told
    main->OnProgramChange(7);
    // The program change is passed on to each child that is a module; other document objects in
    // the container are skipped.
    for (CDocOb* child : main->GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) module->OnProgramChange(7);
    // The data tells the cause: 0 for an edit, 1 for a program change. Exactly two entries also
    // prove that storing into patch 7 sent nothing.
    const std::vector<std::pair<int, intptr_t>> want = {{NOTIFY_VALUE_CHANGED, 0}, {NOTIFY_VALUE_CHANGED, 1}};
    EXPECT_EQ(notices.seen, want);
    slider->ParameterNotifier().RemoveObserver(&notices);
}

TEST_F(ControlParameterTest, ALaterControlWithATakenIdGetsAnotherOne) {
    // Both are made outside the container, so neither has met the other and they still share their
    // starting id.
    auto first = loose<Ctl_Slider>("Slider");
    auto second = loose<Ctl_Slider>("Slider");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get_id(), second->get_id()) << "both start with the same id";
    auto* a = static_cast<Ctl_Slider*>(main->AddChild(std::move(first)));
    // Remembered before the second slider arrives, since the clash is settled while that one is
    // added.
    const int kept = a->get_id();
    auto* b = static_cast<Ctl_Slider*>(main->AddChild(std::move(second)));
    EXPECT_EQ(a->get_id(), kept) << "the first keeps its id";
    EXPECT_NE(b->get_id(), a->get_id());
    // Whatever id is chosen instead must stay within 0 to 0xFFFF.
    EXPECT_GE(b->get_id(), 0);
    EXPECT_LE(b->get_id(), 0xFFFF);
}

TEST_F(ControlParameterTest, PanelRectangleTitleAndLayoutPlugsAreAnnounced) {
    auto* slider = add<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetViewRect(VIEW_PANEL), (DocRect{0, 0, 10, 10}));
    notice_log module_notices, container_notices;
    slider->AddObserver(&module_notices);
    main->AddObserver(&container_notices);
    slider->SetViewRect(VIEW_PANEL, {5, 6, 40, 50});
    slider->SetViewRect(VIEW_PANEL, {5, 6, 40, 50}); // equal: nothing
    EXPECT_EQ(slider->GetViewRect(VIEW_PANEL), (DocRect{5, 6, 40, 50}));
    EXPECT_NE(slider->GetViewRect(VIEW_STRUCTURE), (DocRect{5, 6, 40, 50})) << "the structure box stays";
    // Two calls but one notice, as the second rectangle equals the first. The data names the view
    // whose rectangle changed.
    const std::vector<std::pair<int, intptr_t>> rect_notice = {{NOTIFY_RECT_CHANGED, VIEW_PANEL}};
    std::vector<std::pair<int, intptr_t>> rects;
    // The module may send other notices too, so only the rectangle ones are compared.
    for (const auto& n : module_notices.seen)
        if (n.first == NOTIFY_RECT_CHANGED) rects.push_back(n);
    EXPECT_EQ(rects, rect_notice);

    // Whatever changes the panel's look has the container rebuild the module's visuals.
    const auto rebuilds = [&] {
        int n = 0;
        // The notice carries the module's address as a CUG pointer. The slider has more than one
        // base class, and a base part can lie at another address than the whole object, so it is
        // cast to CUG before the comparison.
        for (const auto& [code, data] : container_notices.seen)
            n +=
                code == NOTIFY_PLUGS_CHANGED && data == reinterpret_cast<intptr_t>(static_cast<CUG*>(slider));
        return n;
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"title", [&] { slider->SetTitle("Renamed"); }},
        {"appearance", [&] { slider->FindPlug("Appearance")->SetValueText("3"); }},
        {"readout", [&] { slider->FindPlug("Show Readout")->SetValueText("0"); }},
        {"title shown", [&] { slider->FindPlug("Show Title On Panel")->SetValueText("0"); }},
    };
    for (const auto& c : changes) {
        // Counting the difference leaves out what earlier changes sent and demands exactly one
        // rebuild for each.
        const int before = rebuilds();
        c.change();
        EXPECT_EQ(rebuilds(), before + 1) << c.what;
    }
    main->RemoveObserver(&container_notices);
    slider->RemoveObserver(&module_notices);
}

TEST_F(ControlParameterTest, StoredBytesReadBackByteForByte) {
    auto* slider = add<Ctl_Slider>("Slider");
    add<Ctl_Slider>("Slider"); // so that the first one's id is not the only one
    ASSERT_NE(slider, nullptr);
    slider->SetViewRect(VIEW_PANEL, {11, 12, 130, 140});
    slider->SetHint("the hint");
    slider->set_midi_controller(7);
    slider->set_midi_nrpn(99);
    slider->SetPatchValueDouble(0, 6.5);
    // Serialises one control into memory. The inner scope ends the archive before the bytes are
    // taken from the file.
    const auto store = [](CControl& c) {
        MemFile out;
        {
            Archive ar(out, Archive::Mode::store);
            ar.WriteObject(&c);
            ar.Close();
        }
        return out.bytes();
    };
    const std::vector<uint8_t> bytes = store(*slider);
    MemFile in(bytes);
    Archive ar(in, Archive::Mode::load);
    // The object read belongs to the caller and sits in no container yet.
    std::unique_ptr<Ctl_Slider> read = ar.ReadOwned<Ctl_Slider>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{11, 12, 130, 140}));
    EXPECT_EQ(read->get_hint(), "the hint");
    EXPECT_EQ(read->get_id(), slider->get_id());
    EXPECT_EQ(read->get_midi_controller(), 7);
    EXPECT_EQ(read->get_midi_nrpn(), 99);
    // In the same place, it writes the same bytes again.
    slider->Delete();
    // The original had to be deleted first: with its id still taken, the copy would be given
    // another one on being added, and the bytes would differ.
    auto* again = static_cast<Ctl_Slider*>(main->AddChild(std::move(read)));
    EXPECT_EQ(store(*again), bytes) << "what was read is written again unchanged";
}

// A count above the 128 patches: every value is read (so the fields after it land right) and
// the first 128 are kept.
TEST_F(ControlParameterTest, AStoredCountAbove128IsReadWholeAndCut) {
    auto slider = loose<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    // The rectangle and the hint are stored after the values. They serve as landmarks that come
    // out wrong if the reader takes too few or too many values.
    slider->SetViewRect(VIEW_PANEL, {1, 2, 3, 4});
    slider->SetHint("after");
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        ar.WriteObject(slider.get());
        ar.Close();
    }
    std::vector<uint8_t> bytes = out.bytes();
    // Find the count (128) followed by 128 zero doubles and the rectangle, and put 200 values there.
    std::vector<uint8_t> tail(4 + 128 * 8 + 16);
    // The pattern is 4 bytes of count, 1024 bytes of values and 16 bytes of rectangle. The vector
    // starts zeroed, so its middle already matches 128 doubles of 0.0.
    const int32_t count = 128;
    std::memcpy(tail.data(), &count, 4);
    const int32_t rect[4] = {1, 2, 3, 4};
    std::memcpy(tail.data() + 4 + 128 * 8, rect, 16);
    auto at = std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end());
    ASSERT_NE(at, bytes.end());
    // The new file is the old one up to the count, then the count 200 with its values, then the
    // old one from the rectangle on.
    std::vector<uint8_t> longer(bytes.begin(), at);
    const int32_t more = 200;
    longer.insert(longer.end(), reinterpret_cast<const uint8_t*>(&more),
                  reinterpret_cast<const uint8_t*>(&more) + 4);
    for (int i = 0; i < 200; ++i) {
        // Each value equals its own patch number, so reading 127.0 at patch 127 shows that the
        // first 128 were kept and not the last.
        const double v = i;
        longer.insert(longer.end(), reinterpret_cast<const uint8_t*>(&v),
                      reinterpret_cast<const uint8_t*>(&v) + 8);
    }
    // Skips the old count and the 128 old values, 1028 bytes, and goes on with the rectangle.
    longer.insert(longer.end(), at + 4 + 128 * 8, bytes.end());
    MemFile in(longer);
    Archive ar(in, Archive::Mode::load);
    std::unique_ptr<Ctl_Slider> read = ar.ReadOwned<Ctl_Slider>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetPatchValueDouble(127), 127.0);
    EXPECT_EQ(read->GetPatchValueDouble(5), 5.0);
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), (DocRect{1, 2, 3, 4}));
    EXPECT_EQ(read->get_hint(), "after");
}

TEST_F(ControlParameterTest, ButtonsReadTheNearerEndOfTheRange) {
    auto* slider = add<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    slider->FindPlug("Lo Value")->SetValueText("0");
    slider->FindPlug("Hi Value")->SetValueText("10");
    // With the range 0 to 10 the middle is 5: 4.9 reads as 0 and 5.0 as 10. The appearances 4, 5,
    // 6, 8 and 9 read this way; 1, 3 and 7 do not, and do not limit to the range either, as 12.0
    // shows.
    const struct {
        const char* appearance;
        double stored, read;
    } cases[] = {
        {"4", 4.9, 0.0}, {"4", 5.0, 10.0}, {"4", 7.0, 10.0}, // a tie goes to hi
        {"5", 2.0, 0.0}, {"6", 6.0, 10.0}, {"8", 5.1, 10.0},  {"9", 4.0, 0.0},
        {"3", 4.9, 4.9}, {"7", 4.9, 4.9},  {"1", 12.0, 12.0}, // knobs and sliders keep the value
    };
    for (const auto& c : cases) {
        slider->FindPlug("Appearance")->SetValueText(c.appearance);
        // The raw value is stored as it is; the choice of an end happens on reading, so it follows
        // the appearance set just before.
        slider->SetPatchValueRaw(0, std::to_string(c.stored));
        EXPECT_EQ(slider->GetPatchValueDouble(0), c.read) << c.appearance << " " << c.stored;
    }
}

TEST_F(ControlParameterTest, SliderPositionsFollowTheRangeAndAnEmptyRangeReadsZero) {
    auto* slider = add<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    slider->FindPlug("Appearance")->SetValueText("1");
    const struct {
        const char *lo, *hi;
        double value;
        // Each row holds two separate checks: value gives normalised, and x gives text.
        float normalised;
        float x;
        const char* text;
    } cases[] = {
        {"0", "10", 2.5, 0.25f, 0.5f, "5.000"},
        {"-5", "5", 0.0, 0.5f, 1.0f, "5.000"},
        {"10", "0", 2.5, 0.75f, 0.25f, "7.500"}, // a range upside down
        {"0", "10", 20.0, 1.0f, 0.0f, "0.000"},  // beyond the range: limited
        {"0", "10", -3.0, 0.0f, 1.0f, "10.000"},
        {"3", "3", 3.0, 0.0f, 0.7f, "3.000"}, // lo = hi: 0, and the text of lo
    };
    for (const auto& c : cases) {
        slider->FindPlug("Lo Value")->SetValueText(c.lo);
        slider->FindPlug("Hi Value")->SetValueText(c.hi);
        slider->SetPatchValueRaw(0, std::to_string(c.value));
        generic_parameter& p = *slider;
        EXPECT_FLOAT_EQ(p.get_normalised(), c.normalised) << c.lo << ".." << c.hi << " at " << c.value;
        EXPECT_EQ(p.normalised_to_text(c.x), c.text) << c.lo << ".." << c.hi;
    }
    slider->FindPlug("Lo Value")->SetValueText("-10");
    slider->FindPlug("Hi Value")->SetValueText("10");
    // -10 + 0.75 * 20 = 5, stored in the current patch.
    static_cast<generic_parameter&>(*slider).set_normalised(0.75f);
    EXPECT_DOUBLE_EQ(slider->GetPatchValueDouble(0), 5.0);
}

TEST_F(ControlParameterTest, ListsOfListEntriesAndProgramNames) {
    auto* combo = add<Ctl_Combo>("List Entry");
    auto* names = add<Ctl_Text>("Text Entry");
    ASSERT_TRUE(combo && names);
    EXPECT_EQ(static_cast<generic_parameter&>(*combo).get_metadata_text(), "<none>") << "an unconnected list";

    generic_parameter& p = *names;
    EXPECT_EQ(p.get_metadata_text(), "") << "only the program names make a list";
    // The title decides: with this one the entry offers the texts of its patches as a list, with
    // another the list is empty.
    names->SetTitle("Program Name");
    names->SetPatchValueText(0, "a");
    names->SetPatchValueText(1, "b");
    // A comma would split this name into two items and "=" would give it a value, so they appear
    // in the list as ";" and ":".
    names->SetPatchValueText(2, "x,y=1");
    const std::string list = p.get_metadata_text();
    // Only the first item carries a number, the rest count on from it. Patches without a name stay
    // as empty items, seen as the run of commas, so item numbers keep matching patch numbers.
    EXPECT_EQ(list.substr(0, 14), "a=0,b,x;y:1,,,") << "a separator inside a name cannot shift later items";
    // 128 patches numbered from 0, the unnamed ones included.
    EXPECT_EQ(p.get_max_value(), 127);
    EXPECT_EQ(p.get_display_text(), "a");
}

TEST_F(ControlParameterTest, SlidersOfTheOldestFilesBecomePlainSliders) {
    // Revision 9 is the last that is changed to appearance 0; from 10 on the stored appearance
    // stays.
    const struct {
        int revision;
        const char* appearance;
    } cases[] = {{9, "0"}, {10, "3"}, {110000, "3"}};
    for (const auto& c : cases) {
        auto* slider = add<Ctl_Slider>("Slider");
        ASSERT_NE(slider, nullptr);
        slider->FindPlug("Appearance")->SetValueText("3");
        slider->UpgradeAfterLoad(c.revision);
        EXPECT_EQ(slider->FindPlug("Appearance")->GetValueText(), c.appearance) << c.revision;
        EXPECT_EQ(slider->GetAppearance(), std::stoi(c.appearance)) << "the engine's copy follows";
        slider->Delete();
    }
}

TEST_F(ControlParameterTest, APushButtonBecomesAButtonSlider) {
    Module_Info* record = ModuleFactory::Instance().FindModule("Button");
    ASSERT_NE(record, nullptr);
    for (const char* toggle : {"1", "0"}) {
        SCOPED_TRACE(toggle);
        // The old button is built straight from its catalogue record as a plain CControl, and
        // stands for what an older file would contain.
        auto* old = static_cast<CControl*>(main->AddChild(std::make_unique<CControl>(record)));
        old->SetValueDatatype(CControl::dt_double);
        old->SetTitle("Gate");
        old->FindPlug("Lo Value")->SetValueText("1");
        old->FindPlug("Hi Value")->SetValueText("9");
        old->FindPlug("Toggle")->SetValueText(toggle);
        // Only patch 3 gets a value other than zero, so patch 4 shows what happens to a patch left
        // alone.
        old->SetPatchValueRaw(3, "0.5");
        auto* slider = add<Ctl_Slider>("Slider");
        ASSERT_NE(slider, nullptr);
        slider->ConvertFromPushButton(*old);
        EXPECT_EQ(slider->GetTitle(), "Gate");
        // A toggling button becomes appearance 5, a momentary one appearance 4.
        EXPECT_EQ(slider->FindPlug("Appearance")->GetValueText(), std::string(toggle) == "1" ? "5" : "4");
        // 0.5 lies nearer to the low end 1, so a value merely copied would read as 1. Getting 9
        // shows that the conversion turns any pressed state into the Hi Value, and an unpressed
        // one into the Lo Value.
        EXPECT_EQ(slider->GetPatchValueDouble(3), 9.0);
        EXPECT_EQ(slider->GetPatchValueDouble(4), 1.0);
        old->Delete();
        slider->Delete();
    }
}

// The block an older file kept for a control, read for the module that replaced it.
TEST_F(ControlParameterTest, LegacyControlBlocksBecomePendingPatchValues) {
    // Writes a block in the layout of the given revision: id, count, values, rectangle, hint, with
    // the fields an older revision lacked left out. Before 19 there is no id or numeric count,
    // only a counted list of texts.
    const auto block = [](int revision, int datatype, int count) {
        MemFile out;
        Archive ar(out, Archive::Mode::store);
        if (revision < 19) {
            ar.WriteCount(2);
            ar.WriteText("1");
            ar.WriteText("2");
        } else {
            if (revision > 83) ar.WriteInt32(4321);
            ar.WriteInt32(count);
            if (datatype == 1) {
                // Texts carry a count of their own after the general one, so the number stands in
                // the block twice.
                ar.WriteCount(static_cast<uint32_t>(count));
                for (int i = 0; i < count; ++i) ar.WriteText("t" + std::to_string(i));
            }
            // The datatype is part of the loop condition, so at most one of these two loops writes
            // anything.
            for (int i = 0; datatype == 0 && i < count; ++i) ar.WriteInt32(i * 2);
            for (int i = 0; datatype == 3 && i < count; ++i) ar.WriteDouble(i * 0.5);
        }
        ar.WriteRect({7, 8, 90, 100});
        if (revision > 60) ar.WriteText("old hint");
        // Reading this number right after the block proves that the reader stopped exactly at its
        // end.
        ar.WriteInt32(0x5A5A5A5A); // what follows the block
        ar.Close();
        return out.bytes();
    };
    // Numeric values are brought to one per patch: a single stored double yields 128, and 300 are
    // cut to 128. Texts keep their stored number, here 3. Without a stored id the result is -1.
    const struct {
        int revision, datatype, count;
        int32_t id;
        size_t ints, texts, doubles;
    } cases[] = {
        {110000, 3, 128, 4321, 0, 0, 128}, {110000, 0, 128, 4321, 128, 0, 0},
        {110000, 1, 3, 4321, 0, 3, 0},     {70, 3, 1, -1, 0, 0, 128}, // no id before 84
        {50, 0, 2, -1, 128, 0, 0},                                    // no hint before 61
        {18, 3, 0, -1, 0, 0, 0},                                      // values dropped before 19
        {110000, 3, 300, 4321, 0, 0, 128},                            // all read, 128 kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.revision) + "/" + std::to_string(c.datatype));
        auto module = loose<Ctl_Slider>("Slider");
        ASSERT_NE(module, nullptr);
        module->SetTitle("Shaper");
        module->set_midi_controller(11);
        const std::vector<uint8_t> bytes = block(c.revision, c.datatype, c.count);
        MemFile in(bytes);
        Archive ar(in, Archive::Mode::load);
        {
            // The reader learns the file's revision from this scope object, not from an argument,
            // so the scope must be open around the call.
            const file_version_scope version(c.revision);
            read_legacy_control_data(ar, *module, c.datatype);
        }
        EXPECT_EQ(ar.ReadInt32(), 0x5A5A5A5A) << "the whole block is read, no more";
        // The values are not put into the module but wait under its address until they are taken,
        // and the taker then owns them.
        std::unique_ptr<pending_patch_values> got = CPatchManager::pending_patch_values_take(module.get());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->parameter_id, c.id);
        EXPECT_EQ(got->data_type, c.datatype);
        EXPECT_EQ(got->int_values.size(), c.ints);
        EXPECT_EQ(got->texts.size(), c.texts);
        EXPECT_EQ(got->double_values.size(), c.doubles);
        // The second value is only meaningful if the block held at least two; otherwise it is a
        // filled-up one.
        if (c.doubles > 1 && c.count > 1) {
            EXPECT_EQ(got->double_values[1], 0.5);
        }
        // Name and controller come from the module and not from the block, which is why they were
        // set before reading.
        EXPECT_EQ(got->name, "Shaper");
        EXPECT_EQ(got->controller_number, 11);
        EXPECT_FALSE(got->ignore_program_change);
    }
}

TEST_F(ControlParameterTest, ALegacyBlockPlacesADrawingModuleOnThePanel) {
    // Made directly and without a catalogue record, as a module that draws on the panel but is not
    // a CControl.
    Ctl_SelfDrawing2 drawing(nullptr);
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        ar.WriteInt32(1); // id
        ar.WriteInt32(0); // no values
        ar.WriteRect({3, 4, 50, 60});
        ar.WriteText("");
        ar.Close();
    }
    MemFile in(out.bytes());
    Archive ar(in, Archive::Mode::load);
    read_legacy_control_data(ar, drawing, 3);
    // Unlike the values, the rectangle goes to the module at once.
    EXPECT_EQ(drawing.GetViewRect(VIEW_PANEL), (DocRect{3, 4, 50, 60}));
    std::unique_ptr<pending_patch_values> got = CPatchManager::pending_patch_values_take(&drawing);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->controller_number, -1) << "a module that is no control has no controller";
}

// The first wire from a list or a text entry takes over the driven input's name and value; a
// list tells its widgets that its list changed, or has the panel rebuild them.
TEST_F(ControlParameterTest, ListAndTextEntriesTakeOverTheDrivenInput) {
    CUG* osc = add<CUG>("Oscillator");
    CUG* player = add<CUG>("MIDI Player");
    ASSERT_TRUE(osc && player);
    // The driven inputs get values other than their neighbours' defaults first, so that a value
    // taken over can be told from an untouched one.
    osc->FindPlug("Waveform")->SetValueText("3");
    player->FindPlug("File Name")->SetValueText("tune");

    // The two appearances announce a new list differently: 0 tells the parameter's observers, 2
    // has the container rebuild the widgets.
    for (const char* appearance : {"0", "2"}) {
        SCOPED_TRACE(appearance);
        auto* combo = add<Ctl_Combo>("List Entry");
        ASSERT_NE(combo, nullptr);
        combo->FindPlug("Appearance")->SetValueText(appearance);
        notice_log parameter_notices, container_notices;
        // Both logs must listen before the wire is made, as the notices come while it is being
        // added.
        combo->ParameterNotifier().AddObserver(&parameter_notices);
        main->AddObserver(&container_notices);
        CLine2* wire = main->AddWire(combo->FindPlug("Choice"), osc->FindPlug("Waveform"));
        ASSERT_NE(wire, nullptr);
        EXPECT_EQ(combo->GetTitle(), "Waveform");
        // The driven value goes into all patches, not only the current one; patch 100 stands for
        // the others.
        EXPECT_EQ(combo->GetPatchValue(0), 3);
        EXPECT_EQ(combo->GetPatchValue(100), 3);
        EXPECT_EQ(static_cast<generic_parameter&>(*combo).get_metadata_text(),
                  "Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise");
        if (std::string(appearance) == "0")
            EXPECT_GE(parameter_notices.count(NOTIFY_LIST_CHANGED), 1) << "the drop-down list refills";
        else
            EXPECT_GE(container_notices.count(NOTIFY_PLUGS_CHANGED), 2) << "title and list: rebuilt";
        main->RemoveObserver(&container_notices);
        combo->ParameterNotifier().RemoveObserver(&parameter_notices);
        // The wire goes before the list entry, and the next round connects the same input to a new
        // one.
        wire->Delete();
        combo->Delete();
    }

    auto* text = add<Ctl_Text>("Text Entry");
    ASSERT_NE(text, nullptr);
    // Before it is wired, the entry has no file-name input behind it and so no reason to offer
    // browsing.
    EXPECT_FALSE(text->wants_browse_button());
    ASSERT_NE(main->AddWire(text->FindPlug("Text Out"), player->FindPlug("File Name")), nullptr);
    EXPECT_EQ(text->GetTitle(), "File Name");
    EXPECT_EQ(text->GetPatchValueText(0), "tune");
    EXPECT_EQ(text->GetPatchValueText(127), "tune");
    EXPECT_EQ(text->GetTargetMetadata(), "mid") << "a file-name input hands on its file kind";
}

// A controller arriving at the engine moves a control that has it assigned, and the editor
// takes the new value into the current patch when the engine asks for the refresh.
TEST_F(ControlParameterTest, AnIncomingControllerMovesTheControl) {
    test::module_rig rig(44100.0f, 64);
    auto* slider = add<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    slider->FindPlug("Lo Value")->SetValueText("-10");
    slider->FindPlug("Hi Value")->SetValueText("10");
    slider->set_midi_controller(7);
    // The engine object gets a pointer to this link below, so it has to stay alive while the rig
    // runs.
    cug_editor_twin back(*slider);
    // The module's own making of the twin (the control's also tells the twin, which needs the
    // engine the rig gives it only now).
    auto* engine = dynamic_cast<ug_slider*>(rig.adopt(slider->CUG::CreateDspObject()));
    ASSERT_NE(engine, nullptr);
    engine->set_editor_module(&back);
    // Engine and editor are separate objects. The assigned controller and the range are copied to
    // the engine by hand, before the events are played.
    for (const char* plug : {"MIDI Controller ID", "Lo Value", "Hi Value"})
        rig.set(engine, plug, slider->FindPlug(plug)->GetValueText());
    test::rig_capture* out = rig.capture(engine, "Signal Out");
    rig.at(100, [&] { rig.container().dispatch_controller(100, 7, 0, 0, 0.75f); });
    // If controller 8 were taken for the assigned one, its value 0.0 would pull the output down to
    // the low end, -10.
    rig.at(200, [&] { rig.container().dispatch_controller(200, 8, 0, 0, 0.0f); }); // not ours
    rig.run(4000);
    // -10 + 0.75 * 20 = 5, and a signal sample is a tenth of the volts, hence 0.5. The last sample
    // is read, well after both events.
    EXPECT_FLOAT_EQ(out->samples.back(), 0.5f) << "5 V: three quarters of -10..10";
    notice_log notices;
    // Attached only after the run, so the count shows what Refresh() alone sends.
    slider->ParameterNotifier().AddObserver(&notices);
    // Up to here the new value exists only in the engine; this call brings it into the document's
    // current patch.
    slider->Refresh();
    EXPECT_DOUBLE_EQ(slider->GetPatchValueDouble(-1), 5.0);
    EXPECT_EQ(notices.count(NOTIFY_VALUE_CHANGED), 1) << "the widgets re-read the value";
    slider->ParameterNotifier().RemoveObserver(&notices);
    // The rig owns the engine object and goes at the end of the test, before the slider in the
    // fixture, so the slider must let go of it first.
    slider->ClearDspObject();
}

} // namespace
} // namespace kv
