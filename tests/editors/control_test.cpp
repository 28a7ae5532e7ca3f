/*
 * Checks the editor controls from both ends: the document modules that hold a value per patch, and
 * the engine objects that play those values. The ControlTest cases make modules through the
 * factory and look at titles, value texts, patch indexes, the stored block and the takeover of a
 * wired input. The later cases pair a document control with an engine object by attaching its
 * value slot, so a value set on the document side can be read by the engine side. There a change
 * takes two steps: write the table, then deliver a message or a program change at a chosen sample
 * of the rig's run.
 */
#include "editors/control.h"

#include "common/interface_object.h"

#include "engine/bridge/graph_builder.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "modules/control/slider_controls.h"
#include "platform/framework/archive.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/file.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

using platform::Archive;
using platform::ArchiveException;
using platform::MemFile;

class ControlTest : public ::testing::Test {
  protected:
    // GoogleTest runs this once per suite, and SliderTwinTest inherits it. With both suites in one
    // process the two registrations run twice, so they have to bear being repeated.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_editor_modules(ModuleFactory::Instance());
    }
    // Makes a module by its catalogue id and hands it over as a T. A wrong type is recorded as a
    // failure and gives null, so callers that use the result check it first. EXPECT is used
    // because GoogleTest's ASSERT macros return without a value and can't stand in a function that
    // returns one.
    template <class T>
    std::unique_ptr<T> make(const std::string& id) {
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        EXPECT_NE(typed, nullptr) << id;
        if (typed == nullptr) return nullptr;
        // Ownership leaves the base pointer only after the cast has succeeded; on the null path
        // above, m still deletes the module.
        m.release();
        return std::unique_ptr<T>(typed);
    }
    // Gives the bytes of one stored object, which ReadOwned can load again. The inner scope closes
    // and destroys the archive before the bytes are taken from the file it writes to.
    static std::vector<uint8_t> store(CControl& c) {
        MemFile out;
        {
            Archive ar(out, Archive::Mode::store);
            ar.WriteObject(&c);
            ar.Close();
        }
        return out.bytes();
    }
};

TEST_F(ControlTest, TheCatalogueMakesControlsForTheControlRows) {
    EXPECT_NE(make<Ctl_Slider>("Slider"), nullptr);
    EXPECT_NE(make<Ctl_Combo>("List Entry"), nullptr);
    auto slider = make<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetPatchCount(), 128);
    EXPECT_TRUE(slider->FollowsPrograms());
}

TEST_F(ControlTest, TheTitleIsTheShortNameFeatureFoldedAwayExceptOnASlider) {
    // The expected flags per module: only the slider shows its title unfolded, the other three
    // carry IO_MINIMISED.
    const struct {
        const char* id;
        int flags;
    } cases[] = {
        {"Slider", 0}, {"List Entry", IO_MINIMISED}, {"Text Entry", IO_MINIMISED}, {"ADSR", IO_MINIMISED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<CUG> module{ModuleFactory::Instance().CreateModule(c.id)};
        ASSERT_NE(module, nullptr);
        feature_info info;
        ASSERT_TRUE(module->GetFeature(0, info));
        EXPECT_EQ(info.name, "Short Name");
        EXPECT_EQ(info.kind, DT_TEXT);
        EXPECT_EQ(info.extra, c.flags);
        EXPECT_NE(info.variable, nullptr) << "the title's variable";
        // The title is the only feature, so index 1 is already past the end.
        feature_info past;
        EXPECT_FALSE(module->GetFeature(1, past));
    }
}

TEST_F(ControlTest, ValueTextsTakeDecimalsByMagnitude) {
    const struct {
        const char* value;
        // Below ten the text has three decimals, 50 has two and 150 has one. The sign doesn't
        // count towards the magnitude: -3 keeps three decimals.
        const char* text;
    } cases[] = {{"0", "0.000"}, {"50", "50.00"}, {"150", "150.0"}, {"-3", "-3.000"}, {"0.5", "0.500"}};
    auto slider = make<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    for (const auto& c : cases) {
        slider->SetPatchValueText(0, c.value);
        EXPECT_EQ(slider->GetPatchValueText(0), c.text) << c.value;
    }
    // A list entry holds a whole number, so 7 comes back without the decimals a slider would show.
    auto combo = make<Ctl_Combo>("List Entry");
    ASSERT_NE(combo, nullptr);
    combo->SetPatchValueText(3, "7");
    EXPECT_EQ(combo->GetPatchValue(3), 7);
    EXPECT_EQ(combo->GetPatchValueText(3), "7");
}

TEST_F(ControlTest, PatchIndexesStayInsideTheStoredValues) {
    auto slider = make<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    slider->SetPatchValueDouble(0, 1.5);
    // 127 is the last of the 128 stored patches; the two writes after it fall outside.
    slider->SetPatchValueDouble(127, 2.5);
    slider->SetPatchValueDouble(128, 9.0); // beyond the stored patches: ignored
    slider->SetPatchValueDouble(5000, 9.0);
    EXPECT_EQ(slider->GetPatchValueDouble(127), 2.5);
    EXPECT_EQ(slider->GetPatchValueDouble(128), 1.5) << "reads beyond the stored patches read patch 0";
    EXPECT_EQ(slider->GetPatchValueDouble(-7), 1.5) << "no container: the current patch is 0";
    // The target range runs past the last patch and is cut there. Patch 0 held 1.5 before, so 2.5
    // at 0, 64 and 127 shows that the copy covered the stored range.
    slider->CopyPatchValue(127, 0, 200);
    for (int32_t p : {0, 64, 127}) EXPECT_EQ(slider->GetPatchValueDouble(p), 2.5) << p;

    // Ignoring program changes keeps one value.
    slider->FindPlug("Ignore Program Change")->SetValueText("1");
    EXPECT_EQ(slider->GetPatchCount(), 1);
    // With a count of 1, patch 5 is now outside: the write of 7.0 is dropped and the read gives
    // 2.5, the value patch 0 got from the copy.
    slider->SetPatchValueDouble(5, 7.0);
    EXPECT_EQ(slider->GetPatchValueDouble(5), 2.5);
}

TEST_F(ControlTest, StoredBlockRoundTripsAndADamagedOneIsRefused) {
    auto slider = make<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    // This value must equal `first` further down, since the search for the value count relies on
    // it.
    slider->SetPatchValueDouble(0, 1234.5);
    slider->SetPatchValueDouble(42, -2.0);
    slider->SetHint("tip");
    const std::vector<uint8_t> bytes = store(*slider);
    {
        MemFile in(bytes);
        Archive ar(in, Archive::Mode::load);
        std::unique_ptr<Ctl_Slider> read = ar.ReadOwned<Ctl_Slider>();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetPatchValueDouble(0), 1234.5);
        EXPECT_EQ(read->GetPatchValueDouble(42), -2.0);
        EXPECT_EQ(read->GetHint(), "tip");
    }
    // Every truncation ends in the archive's error, never in a crash or a half-read control.
    for (size_t cut : {bytes.size() - 1, bytes.size() - 20, bytes.size() - 600}) {
        MemFile in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        Archive ar(in, Archive::Mode::load);
        EXPECT_THROW(ar.ReadOwned<Ctl_Slider>(), ArchiveException) << cut;
    }
    // A value count far beyond the bytes present is refused before anything is allocated.
    std::vector<uint8_t> huge = bytes;
    double first = 1234.5;
    // The count as four bytes followed by the first value as eight. The count alone could turn up
    // elsewhere in the block; together with 1234.5 it marks the place where the values begin.
    uint8_t pattern[12];
    const int32_t count = 128;
    std::memcpy(pattern, &count, 4);
    std::memcpy(pattern + 4, &first, 8);
    auto at = std::search(huge.begin(), huge.end(), pattern, pattern + 12);
    ASSERT_NE(at, huge.end());
    const int32_t lie = 0x7fffffff;
    // Only the count is overwritten, and the bytes around it stay valid. The largest positive
    // int32 gets past a mere check for negative counts, and at eight bytes a value it would ask
    // for about 17 GB.
    std::memcpy(&*at, &lie, 4);
    MemFile in(huge);
    Archive ar(in, Archive::Mode::load);
    // Caught by hand rather than with EXPECT_THROW, because the cause has to be looked at as well
    // as the type.
    try {
        ar.ReadOwned<Ctl_Slider>();
        ADD_FAILURE() << "a count beyond the file was read";
    } catch (const ArchiveException& e) {
        EXPECT_EQ(e.cause(), ArchiveException::Cause::bad_count);
    }
}

// A block inside an old document is read by the document's revision, which its loader sets on
// the archive, whatever revision the reading thread holds for archives without one.
TEST_F(ControlTest, AnOldBlockIsReadByItsArchivesRevision) {
    auto slider = make<Ctl_Slider>("Slider");
    ASSERT_NE(slider, nullptr);
    slider->SetPatchValueDouble(0, 1234.5);
    slider->SetHint("tip");
    std::vector<uint8_t> bytes = store(*slider);
    // Before revision 84 the block had no parameter id in front of its value count.
    double first = 1234.5;
    uint8_t pattern[12];
    const int32_t count = 128;
    std::memcpy(pattern, &count, 4);
    std::memcpy(pattern + 4, &first, 8);
    auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 12);
    ASSERT_NE(at, bytes.end());
    // Keeps at - 4 inside the vector for the erase that follows.
    ASSERT_GE(at - bytes.begin(), 4);
    // Removes the four bytes of the parameter id, so the count directly follows whatever came
    // before the id, as in the old layout.
    bytes.erase(at - 4, at);
    // Loads the block with revision 83 coming from exactly one source. If the archive carries it,
    // the thread holds the current revision, so a reader that asked the thread would expect the
    // missing id. Otherwise the archive is left unset and the thread holds 83. The scope object is
    // a local, so it lasts until the load in the return statement is done.
    const auto read_at = [&](bool archive_carries_it) {
        MemFile in(bytes);
        Archive ar(in, Archive::Mode::load);
        if (archive_carries_it) ar.SetRevision(83);
        file_version_scope thread(archive_carries_it ? CDocOb::current_file_version : 83);
        return ar.ReadOwned<Ctl_Slider>();
    };
    for (bool archive_carries_it : {false, true}) {
        SCOPED_TRACE(archive_carries_it ? "revision on the archive" : "revision of the thread");
        std::unique_ptr<Ctl_Slider> read;
        ASSERT_NO_THROW(read = read_at(archive_carries_it));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetPatchValueDouble(0), 1234.5);
        EXPECT_EQ(read->GetHint(), "tip");
    }
}

TEST_F(ControlTest, FirstWireTakesOverTheInputAndTheLastResets) {
    std::unique_ptr<CUG> made{ModuleFactory::Instance().CreateModule("Container")};
    auto* main = dynamic_cast<CContainer*>(made.get());
    ASSERT_NE(main, nullptr);
    const auto add = [main](const char* id) {
        auto* m = static_cast<CUG*>(main->AddChild(ModuleFactory::Instance().CreateModule(id)));
        m->Initialise(false);
        return m;
    };
    auto* slider = dynamic_cast<Ctl_Slider*>(add("Slider"));
    CUG* osc = add("Oscillator");
    CUG* osc2 = add("Oscillator");
    ASSERT_NE(slider, nullptr);
    // The two pitches differ so that the slider's value tells which wire it was taken from.
    osc->FindPlug("Pitch")->SetValueText("3");
    osc2->FindPlug("Pitch")->SetValueText("7");
    // The first wire gives the slider the input's name, range and value, and the value goes into
    // the patches from 0 to 127, not just the current one.
    CLine2* first = main->AddWire(slider->FindPlug("Signal Out"), osc->FindPlug("Pitch"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slider->GetTitle(), "Pitch");
    plug_range pitch;
    osc->FindPlug("Pitch")->GetRange(pitch);
    EXPECT_EQ(slider->GetHi(), static_cast<float>(pitch.v[2])) << "the range's third number is the top";
    EXPECT_EQ(slider->GetLo(), static_cast<float>(pitch.v[3]));
    EXPECT_EQ(slider->GetPatchValueDouble(0), 3.0);
    EXPECT_EQ(slider->GetPatchValueDouble(127), 3.0);
    // Makes one patch differ from the rest. A second takeover would show at once: patches 0 and 5
    // would no longer read 3 and 4.
    slider->SetPatchValueDouble(5, 4.0);
    main->AddWire(slider->FindPlug("Signal Out"), osc2->FindPlug("Pitch"));
    EXPECT_EQ(slider->GetPatchValueDouble(0), 3.0) << "a second wire changes nothing";
    EXPECT_EQ(slider->GetPatchValueDouble(5), 4.0);
    // Walks a copy of the list, since deleting a wire changes the plug's own list and would upset
    // the loop.
    for (CLine2* w : std::vector<CLine2*>(slider->FindPlug("Signal Out")->GetWires())) w->Delete();
    EXPECT_EQ(slider->GetPatchValueDouble(5), 0.0) << "the last wire's removal resets every patch";
    EXPECT_EQ(slider->FindPlug("Hi Value")->GetValueText(), "10.000");
    EXPECT_EQ(slider->FindPlug("Lo Value")->GetValueText(), "0.000");
}

// A "ctlv" frame as the drain hands it to the receiver.
class frame_bytes final : public my_output_stream, public my_input_stream {
  public:
    void write(const void* data, int32_t length) noexcept override {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + length);
    }
    bool read(void* data, int32_t length) noexcept override {
        // read_ never passes the size, so the subtraction can't wrap. A read longer than what is
        // left copies nothing and leaves the position alone; a negative length becomes a huge
        // size_t and is refused the same way.
        if (bytes_.size() - read_ < static_cast<size_t>(length)) return fail();
        std::memcpy(data, bytes_.data() + read_, static_cast<size_t>(length));
        read_ += static_cast<size_t>(length);
        return true;
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t read_ = 0;
};

// Hands a value to the engine object as a message, within the call. One frame serves as both ends:
// it is filled as the output stream, then read from its start as the input stream.
void deliver(ug_control& control, const control_value& value) {
    frame_bytes frame;
    write_control_value(frame, value);
    control.on_message(msg_ctlv, frame);
}

// A slider engine object sharing the value table of a Ctl_Slider.
class SliderTwinTest : public ControlTest {
  protected:
    // Builds the pair: the engine slider reads the document slider's table through the attached
    // slot, so values set on doc need no copying. A failed ASSERT here makes GoogleTest skip the
    // test body, so the tests use doc and slider unchecked.
    void SetUp() override {
        doc = make<Ctl_Slider>("Slider");
        ASSERT_NE(doc, nullptr);
        slider = dynamic_cast<ug_slider*>(rig.add("Slider"));
        ASSERT_NE(slider, nullptr);
        slider->attach_values(doc->GetValueSlot(), 0);
        out = rig.capture(slider, "Signal Out");
    }
    // An edit of a patch as the document makes it: stored, then sent.
    void edit_at(sample_time t, int32_t patch, double v) {
        rig.at(t, [this, patch, v] {
            doc->SetPatchValueRaw(patch, std::to_string(v));
            deliver(*slider, {patch, 0, v});
        });
    }
    // The event is queued when the rig reaches t and carries the same time, so the change is due
    // at that very sample.
    void program_at(sample_time t, int32_t program) {
        rig.at(t, [this, t, program] {
            slider->add_event(slider->make_event(t, UET_PROG_CHANGE, program), true);
        });
    }

    test::module_rig rig{44100.0f, 64};
    std::unique_ptr<Ctl_Slider> doc;
    ug_slider* slider = nullptr;
    test::rig_capture* out = nullptr;
};

// The output is a tenth of the value: 5 gives 0.5 and 10 gives 1.0. Program 300 is held to patch
// 127, whose 2 gives 0.2; program 3 then plays the 7 stored at sample 2000, hence 0.7.
TEST_F(SliderTwinTest, EditsGlideAndProgramChangesJump) {
    doc->SetPatchValueRaw(0, "5");
    doc->SetPatchValueRaw(127, "2");
    slider->handle_internal_event(ug_control::notify_created, 0); // before open: taken at open
    edit_at(1000, 0, 10.0);
    edit_at(2000, 3, 7.0); // another patch's edit: kept in the table for its program
    program_at(4000, 300); // past the stored programs: the last one
    program_at(4500, 3);
    rig.run(5000);
    const std::vector<float>& s = out->samples;
    EXPECT_FLOAT_EQ(s[0], 0.5f) << "the first value jumps";
    // 44100 / 32 is 1378.125, cut to 1378. The glide from sample 1000 therefore arrives at 2377,
    // and 2376 is still below the target. The edit of patch 3 falls within the glide and must not
    // disturb it.
    const int32_t glide = 44100 / 32; // 1378 samples
    EXPECT_LT(s[1000 + glide - 2], 1.0f);
    EXPECT_FLOAT_EQ(s[1000 + glide - 1], 1.0f) << "an edit glides over a 32nd of a second";
    EXPECT_FLOAT_EQ(s[3999], 1.0f) << "an edit of a patch not playing leaves the output";
    EXPECT_FLOAT_EQ(s[4000], 0.2f) << "a program change jumps";
    EXPECT_FLOAT_EQ(s[4500], 0.7f) << "the program's value is the one last stored";
    EXPECT_EQ(slider->get_value_text(), "7.000");
}

// Records what the container's automation output is given.
struct automation_record final : automation_sink {
    struct sent {
        int32_t controller;
        int32_t parameter;
        float value;
    };
    void send_controller(sample_time, int32_t controller, int32_t parameter_number,
                         int32_t value_bits) noexcept override {
        // push_back may allocate, so the exemption is held until the function returns.
        const platform::audio_thread_exemption instrument;
        // The value arrives as the bit pattern of a float inside an int32; a plain conversion
        // would give a meaningless large number.
        log.push_back({controller, parameter_number, std::bit_cast<float>(value_bits)});
    }
    void send_control_value(float, int32_t, bool) noexcept override {}
    std::vector<sent> log;
};

TEST_F(SliderTwinTest, AnEditIsSentToTheAutomationOutput) {
    automation_record sink;
    rig.container().automation_out = &sink;
    rig.set(slider, "MIDI Controller ID", "99");
    rig.set(slider, "MIDI NRPN", "300");
    rig.set(slider, "Lo Value", "0");
    rig.set(slider, "Hi Value", "8");
    doc->SetPatchValueRaw(0, "2");
    slider->handle_internal_event(ug_control::notify_created, 0);
    edit_at(50, 0, 6.0);
    rig.run(200);
    // The starting value 2 must not be sent. The size is asserted because the lines below index
    // the log.
    ASSERT_EQ(sink.log.size(), 1u) << "only an edit sends";
    EXPECT_EQ(sink.log[0].controller, 99);
    EXPECT_EQ(sink.log[0].parameter, 300);
    // 6 in the range 0 to 8 is 0.75. The run ends 150 samples after the edit, long before a glide
    // of 1378 samples is over, so what is sent is the edit's target and not the gliding value.
    EXPECT_FLOAT_EQ(sink.log[0].value, 0.75f);
    // The sink is a local, while the rig lives until the fixture goes, so the container must let
    // go of the pointer first.
    rig.container().automation_out = nullptr;
}

TEST_F(SliderTwinTest, IgnoringProgramChangesKeepsTheValue) {
    doc->SetPatchValueRaw(0, "5");
    doc->SetPatchValueRaw(3, "9");
    rig.set(slider, "Ignore Program Change", "1");
    slider->handle_internal_event(ug_control::notify_created, 0);
    program_at(100, 3);
    rig.run(500);
    // Patch 3 holds 9, so following the program change would have ended at 0.9.
    EXPECT_FLOAT_EQ(out->samples.back(), 0.5f);
}

TEST_F(ControlTest, TextEntryTakesOverItsPatchText) {
    auto doc = make<Ctl_Text>("Text Entry");
    ASSERT_NE(doc, nullptr);
    test::module_rig rig(44100.0f, 64);
    auto* entry = dynamic_cast<ug_text_entry*>(rig.add("Text Entry"));
    ASSERT_NE(entry, nullptr);
    entry->attach_values(doc->GetValueSlot(), 0);
    doc->SetPatchValueText(0, "first.wav");
    doc->SetPatchValueText(9, "ninth.wav");
    entry->handle_internal_event(ug_control::notify_created, 0);
    EXPECT_EQ(entry->text, "first.wav");
    rig.at(100, [&] {
        doc->SetPatchValueText(0, "second.wav");
        // The message's number is 0.0 and carries no text; the new text comes from the shared
        // table, which is why it is stored before the message goes out.
        deliver(*entry, {0, 0, 0.0});
    });
    rig.run(200);
    EXPECT_EQ(entry->text, "second.wav");
    // The second run carries on from sample 200, where the first stopped, so sample 300 falls
    // inside it.
    rig.at(300, [&] { entry->add_event(entry->make_event(300, UET_PROG_CHANGE, 9), true); });
    rig.run(200);
    EXPECT_EQ(entry->text, "ninth.wav");
    EXPECT_EQ(entry->get_normalised_value(), 0.0f) << "a text entry sends automation value 0";
    // False tells the caller that the controller value was not taken: a number has no meaning for
    // a text.
    EXPECT_FALSE(entry->on_controller_value(0.5f));
}

} // namespace
} // namespace kv
