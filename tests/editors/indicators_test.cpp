// The indicators on the document side: what each makes of its twin's published value, a reading
// taken from a running LED, their stored blocks, and the two obsolete classes that old documents
// hold turning into their successors.

#include "editors/indicators.h"

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "modules/control/led_meter.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using platform::Archive;
using platform::MemFile;

// Stores one object through the framework's archive and returns the raw bytes. The archive is
// closed and gone before the buffer is read, so the bytes hold the complete block and can be
// compared or extended by hand.
std::vector<uint8_t> indicator_bytes(CDocOb& object) {
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        ar.WriteObject(&object);
        ar.Close();
    }
    return out.bytes();
}

// Loads the one object at the front of the bytes and passes its ownership to the caller. When left
// is given, it receives the buffer size minus the reading position: 0 means the class read exactly
// what was stored, and a larger number means a tail was not consumed.
std::unique_ptr<CDocOb> indicator_read(const std::vector<uint8_t>& bytes, size_t* left = nullptr) {
    MemFile in(bytes);
    Archive ar(in, Archive::Mode::load);
    std::unique_ptr<CDocOb> read = ar.ReadOwned<CDocOb>();
    if (left != nullptr) *left = bytes.size() - static_cast<size_t>(in.GetPosition());
    return read;
}

// Counts value-change notifications and keeps their data.
class value_listener final : public Notifiable {
  public:
    // Other codes are ignored, so a test can compare the list as a whole. The listener does not
    // detach itself, so the test has to call RemoveObserver before the listener goes out of scope.
    int OnNotify(Notifier*, int code, intptr_t data) override {
        if (code == NOTIFY_VALUE_CHANGED) data_seen.push_back(data);
        return 0;
    }
    std::vector<intptr_t> data_seen;
};

class IndicatorsTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite: CreateModuleByName finds a type by its id, so
    // the catalogue must be filled before a test makes a module.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_all_modules();
    }
    // Makes a module by its catalogue id and hands it over as a T. Ownership leaves the first
    // pointer only once the cast has succeeded; with a wrong type the module is still destroyed
    // there, the failure is recorded under its id, and the caller gets null.
    template <class T>
    static std::unique_ptr<T> make_indicator(const std::string& id) {
        std::unique_ptr<CUG> m{CDocOb::CreateModuleByName(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        EXPECT_NE(typed, nullptr) << id;
        if (typed == nullptr) return nullptr;
        (void)m.release();
        return std::unique_ptr<T>(typed);
    }
};

// The rows pin the scale from published value to reading. The LED and the peak meter turn 100 and
// 50 into 1 and 0.5. The volt meter multiplies by ten in mode 0, so -0.32 reads -3.2; in mode 1 it
// takes the square root first, so 0.25 gives 0.5 and then 5. The panel text drops decimals as a
// positive value grows (0.500, 5.00, 125.0), while -3.2 keeps three.
TEST_F(IndicatorsTest, ReadingsAndTextsFollowThePublishedValue) {
    const struct {
        const char* id;
        const char* mode; // the volt meter's "Mode"; null for the others
        float published;
        float reading;
        const char* stored; // patch 0's value text as the control writes it
        const char* shown;  // the value text the panel shows
    } cases[] = {
        {"LED Indicator", nullptr, 100.0f, 1.0f, "1", "1.00"},
        {"LED Indicator", nullptr, 0.0f, 0.0f, "0", "0.000"},
        {"Peak Meter", nullptr, 50.0f, 0.5f, "0.5", "0.500"},
        {"Volt Meter", "0", -0.32f, -3.2f, "-3.2", "-3.200"},
        {"Volt Meter", "1", 0.25f, 5.0f, "5", "5.00"},
        {"Volt Meter", "0", 12.5f, 125.0f, "125", "125.0"},
        // Before its first measurement the twin publishes -1: no square root of it.
        {"Volt Meter", "1", -1.0f, 0.0f, "0", "0.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.published));
        auto meter = make_indicator<indicator_base>(c.id);
        ASSERT_NE(meter, nullptr);
        // Set before the reading, because the mode decides how the published value is converted,
        // and before the listener is attached, so that a notification from this plug could not be
        // counted with those of the reading.
        if (c.mode != nullptr) meter->FindPlug("Mode")->SetValueText(c.mode);
        value_listener listener;
        meter->AddObserver(&listener);
        meter->TakeReading(c.published);
        EXPECT_FLOAT_EQ(meter->GetReading(), c.reading);
        EXPECT_EQ(meter->GetPatchValueText(0), c.shown);
        // Patch 5 was not set by anyone; it must give the same text as patch 0.
        EXPECT_EQ(meter->GetPatchValueText(5), c.shown) << "one value, whatever patch is asked";
        // The stored text is compared as a number, narrowed to float on both sides, because a
        // value such as -3.2 has no exact binary form and the double would differ from the parsed
        // float.
        EXPECT_FLOAT_EQ(static_cast<float>(meter->GetPatchValueDouble(0)), std::stof(c.stored));
        // Exactly one notification per reading, with data 1. A second one, or another number,
        // fails the comparison of the whole list.
        EXPECT_EQ(listener.data_seen, std::vector<intptr_t>{1})
            << "observers re-read after the engine's refresh";
        EXPECT_EQ(meter->GetPatchCount(), 1) << "an indicator never follows programs";
        // The listener is declared after the meter and so is destroyed first; without this call
        // the meter would still point to it while being destroyed itself.
        meter->RemoveObserver(&listener);
    }
}

TEST_F(IndicatorsTest, OnlyTheLedStaysOutOfTheContainersMidiAutomation) {
    EXPECT_FALSE(make_indicator<Ctl_LED>("LED Indicator")->TakesMidiAutomation());
    EXPECT_TRUE(make_indicator<Ctl_PeakMeter>("Peak Meter")->TakesMidiAutomation());
    EXPECT_TRUE(make_indicator<Ctl_VoltMeter>("Volt Meter")->TakesMidiAutomation());
}

// The LED holds 1 from a published 100. With no twin to ask, Refresh must leave that reading alone
// and not fall back to 0.
TEST_F(IndicatorsTest, ARefreshWithoutATwinChangesNothing) {
    auto led = make_indicator<Ctl_LED>("LED Indicator");
    led->TakeReading(100.0f);
    led->Refresh();
    EXPECT_FLOAT_EQ(led->GetReading(), 1.0f);
}

// Takes the whole path of a reading: the document's LED makes its twin, the rig feeds and runs it,
// and Refresh brings the published value back to the document side.
TEST_F(IndicatorsTest, ALitLedInARunningEngineReadsOne) {
    auto led = make_indicator<Ctl_LED>("LED Indicator");
    test::module_rig rig(44100.0f, 64);
    // The rig gives the twin its plugs, as a graph build would.
    engine_link& installed = get_engine_link();
    // A plain link stands in just while the twin is made; the installed one is put back straight
    // after. The order matters because plain is a local and must not stay registered once the test
    // returns.
    engine_link plain;
    program_model_services().engine_twins = &plain;
    std::unique_ptr<engine_module> made = led->CreateDspObject();
    program_model_services().engine_twins = &installed;
    // The rig owns the twin from here on, so this raw pointer is good while the rig lives. The LED
    // must still refer to the same object after the move.
    ug_base* twin = rig.adopt(std::move(made));
    ASSERT_NE(twin, nullptr);
    ASSERT_EQ(led->GetDspObject(), twin);
    // The input starts at 0, and the event at sample 0 turns it into a steady 0.5.
    test::rig_source* signal = rig.source(twin, "Signal in", 0.0f);
    // 5 V, above the 3.333 V threshold.
    rig.at(0, [signal] { signal->stream([](sample_time) { return 0.5f; }); });
    // One second at 44100 samples per second.
    rig.run(44100);
    led->Refresh();
    EXPECT_FLOAT_EQ(led->GetReading(), 1.0f);
    EXPECT_EQ(led->GetPatchValueText(0), "1.00");
    // The rig is declared after the LED and is destroyed first, taking the twin with it, so the
    // LED has to let go of its pointer before that.
    led->ClearDspObject();
}

// Stores, loads and stores again: the second block must equal the first, which shows that nothing
// is lost or altered on the way, the title and the reading included.
TEST_F(IndicatorsTest, StoredBlocksReadBackByteForByte) {
    for (const char* id : {"LED Indicator", "Peak Meter", "Volt Meter"}) {
        SCOPED_TRACE(id);
        auto meter = make_indicator<indicator_base>(id);
        meter->SetTitle("Level");
        meter->TakeReading(42.0f);
        const std::vector<uint8_t> first = indicator_bytes(*meter);
        // Starts on a number other than the expected 0, so the check passes only if the helper has
        // really written it.
        size_t left = 99;
        std::unique_ptr<CDocOb> read = indicator_read(first, &left);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(read->GetRuntimeClass()->name, meter->GetRuntimeClass()->name);
        auto* again = dynamic_cast<indicator_base*>(read.get());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetPatchValueText(0), meter->GetPatchValueText(0));
        EXPECT_EQ(indicator_bytes(*again), first);
    }
}

TEST_F(IndicatorsTest, AnOldLedObjectIsReadWithItsRectangleAndBecomesAnLedIndicator) {
    CKorvantisDocBase document;
    ASSERT_TRUE(document.OnNewDocument());
    CContainer* main = document.GetMainContainer();
    std::vector<uint8_t> bytes;
    {
        // What an old document holds: the module's block, then a rectangle of 16 bytes.
        CLED old(ModuleFactory::Instance().FindModule("obs1"));
        old.SetTitle("Old Light");
        bytes = indicator_bytes(old);
        // Four 32-bit integers make the 16 bytes. The current class does not write them, so they
        // are appended by hand behind the block it stored.
        const int32_t rect[4] = {1, 2, 30, 40};
        const auto* raw = reinterpret_cast<const uint8_t*>(rect);
        bytes.insert(bytes.end(), raw, raw + sizeof rect);
    }
    size_t left = 99;
    std::unique_ptr<CDocOb> read = indicator_read(bytes, &left);
    ASSERT_NE(dynamic_cast<CLED*>(read.get()), nullptr);
    EXPECT_EQ(left, 0u) << "the rectangle after the module's block is consumed";
    // The container takes ownership and returns a plain pointer to the placed module.
    auto* placed = static_cast<CUG*>(main->AddChild(std::move(read)));
    CUG* osc = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("Oscillator")));
    // Wired before the upgrade, so that the test can see whether the connection moves to the
    // successor.
    main->AddWire(osc->FindPlug("Audio Out"), placed->FindPlug("Signal in"));
    // The upgrade replaces the module inside the container, so placed must not be used after this
    // call; the loop below looks for the successor among the container's modules.
    placed->UpgradeAfterLoad(20);
    Ctl_LED* successor = nullptr;
    int modules = 0;
    for (CContainer::position pos = main->GetFirstModulePosition(); pos != CContainer::no_position;) {
        CUG* m = main->GetNextModule(pos);
        ++modules;
        if (auto* led = dynamic_cast<Ctl_LED*>(m)) successor = led;
    }
    ASSERT_NE(successor, nullptr);
    // The two are the oscillator and the successor.
    EXPECT_EQ(modules, 2) << "the old object is gone";
    EXPECT_EQ(successor->GetTitle(), "Old Light");
    EXPECT_EQ(successor->FindPlug("Signal in")->GetWireCount(), 1u) << "the wire moved over";
    // Saving the successor writes a current control block, which reads back whole.
    size_t successor_left = 99;
    const std::unique_ptr<CDocOb> saved = indicator_read(indicator_bytes(*successor), &successor_left);
    EXPECT_NE(dynamic_cast<Ctl_LED*>(saved.get()), nullptr);
    EXPECT_EQ(successor_left, 0u);
}

// Covers how the button's settings carry over: Toggle 1 gives appearance 5 and Toggle 0 gives 4,
// while each patch's pressed state turns into the slider's Hi or Lo value.
TEST_F(IndicatorsTest, AnOldPushButtonBecomesASliderThatLooksLikeAButton) {
    const struct {
        const char* toggle;
        const char* appearance;
    } cases[] = {{"1", "5"}, {"0", "4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toggle);
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer* main = document.GetMainContainer();
        auto* button = static_cast<CControl*>(main->AddChild(CDocOb::CreateModuleByName("Button")));
        ASSERT_NE(dynamic_cast<Ctl_PushButton*>(button), nullptr);
        CUG* osc = static_cast<CUG*>(main->AddChild(CDocOb::CreateModuleByName("Oscillator")));
        main->AddWire(button->FindPlug("Signal Out"), osc->FindPlug("Pitch"));
        button->SetTitle("Press");
        // Lo and Hi are 1 and 9, not 0 and 1, so a raw button state copied unconverted would show
        // up in the slider's values.
        button->FindPlug("Lo Value")->SetValueText("1");
        button->FindPlug("Hi Value")->SetValueText("9");
        button->FindPlug("Toggle")->SetValueText(c.toggle);
        button->SetPatchValueRaw(0, "1");
        button->SetPatchValueRaw(1, "0");
        // Neither 0 nor 1: it must count as released and so give Lo, which is 1.
        button->SetPatchValueRaw(2, "-2");
        // The container destroys the button here, so the pointer is dead afterwards and the slider
        // has to be found by walking the modules.
        button->UpgradeAfterLoad(60);
        Ctl_Slider* slider = nullptr;
        for (CContainer::position pos = main->GetFirstModulePosition(); pos != CContainer::no_position;) {
            CUG* m = main->GetNextModule(pos);
            EXPECT_EQ(dynamic_cast<Ctl_PushButton*>(m), nullptr) << "the button is gone";
            if (auto* s = dynamic_cast<Ctl_Slider*>(m)) slider = s;
        }
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->FindPlug("Appearance")->GetValueText(), c.appearance);
        EXPECT_EQ(slider->GetPatchValueDouble(0), 9.0) << "pressed: hi";
        EXPECT_EQ(slider->GetPatchValueDouble(1), 1.0) << "released: lo";
        EXPECT_EQ(slider->GetPatchValueDouble(2), 1.0);
        EXPECT_EQ(slider->GetTitle(), "Press");
        EXPECT_EQ(slider->FindPlug("Signal Out")->GetWireCount(), 1u) << "wired like the button was";
    }
}

} // namespace
} // namespace kv
