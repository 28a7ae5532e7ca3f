// The pattern sequencers' document side: the events their patterns make, their settings as
// parameters and the ranges those keep, pattern copying, the stored block at old and current
// revisions, the obsolete step sequencer's replacement, and what reaches the engine twin.
#include "editors/pattern_sequencer.h"

#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/plug.h"
#include "modules/control/step_sequencer.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"
#include "tools/patch_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv {
namespace {

using platform::Archive;
using platform::MemFile;
using timed_word = std::pair<int32_t, int32_t>; // tick in the pattern, MIDI word

// Packs a note-on into one word: status in the lowest byte, key in the next, velocity in the
// third. Key 35 with velocity 90 gives 0x5A2390.
constexpr int32_t pat_on(int32_t key, int32_t velocity) {
    return 0x90 | (key << 8) | (velocity << 16);
}
// The same layout with the note-off status. The sequencers repeat the note's velocity in its
// note-off, so the expected events pass it here too.
constexpr int32_t pat_off(int32_t key, int32_t velocity) {
    return 0x80 | (key << 8) | (velocity << 16);
}
// Controller 1, the MIDI modulation wheel, in the same layout: a value of 5 gives 0x0501B0.
constexpr int32_t pat_mod(int32_t value) {
    return 0xB0 | (1 << 8) | (value << 16);
}

// Events carry the distance from the one before; this adds them up to positions in the pattern.
// Deltas 0, 1 and 11 become ticks 0, 1 and 12, and events on the same tick have a delta of 0 and
// keep their order.
std::vector<timed_word> timed(const sequencer_pattern& p) {
    std::vector<timed_word> out;
    int32_t t = 0;
    for (const sequencer_event& e : p.events) {
        t += e.delta;
        out.emplace_back(t, e.midi);
    }
    return out;
}

class PatternSequencerTest : public ::testing::Test {
  protected:
    // The container and the other editor modules are needed beside the sequencers, because some
    // tests place a sequencer in a document.
    static void SetUpTestSuite() {
        test::register_catalogue();
        register_editor_modules(ModuleFactory::Instance());
        register_pattern_sequencers(ModuleFactory::Instance());
    }
    // Twins are made here without an engine: notifications to them go nowhere.
    PatternSequencerTest() { program_model_services().engine_twins = &quiet_link_; }
    // Puts the earlier link back before quiet_link_ is destroyed, so that the services are not
    // left with a pointer to a dead member.
    ~PatternSequencerTest() override { program_model_services().engine_twins = &installed_link_; }
    // Creates by id straight from the factory. The module is released to the typed pointer only
    // after the cast has succeeded, so a wrong type is still destroyed and the test gets null.
    template <class T>
    static std::unique_ptr<T> make(const std::string& id) {
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule(id)};
        auto* typed = dynamic_cast<T*>(m.get());
        EXPECT_NE(typed, nullptr) << id;
        if (typed == nullptr) return nullptr;
        (void)m.release();
        return std::unique_ptr<T>(typed);
    }
    static std::unique_ptr<CDrumSeq> drum() { return make<CDrumSeq>("Drum Sequencer"); }
    static std::unique_ptr<CStepSeq2> steps() { return make<CStepSeq2>("Step Sequencer"); }
    // Reads a setting as the user would see it. An unknown name is recorded as a failure and gives
    // an empty text, so the caller's comparison can still run.
    static std::string text(CPattSeq& s, const char* name) {
        parameter_sequencer* p = s.Param(name);
        EXPECT_NE(p, nullptr) << name;
        return p != nullptr ? p->get_value_text() : std::string();
    }
    // Sets a value the way typed text arrives, so the range rules for typed values apply. The
    // ASSERT leaves this helper only; the calling test goes on.
    static void type(CPattSeq& s, const char* name, const std::string& value) {
        parameter_sequencer* p = s.Param(name);
        ASSERT_NE(p, nullptr) << name;
        p->set_value_text(value);
    }
    // Member initialisers run before the constructor's body, so this still catches the link that
    // was installed before the quiet one replaced it.
    engine_link& installed_link_ = get_engine_link();
    engine_link quiet_link_;
};

struct step_spec {
    // A note of -1 is a rest.
    int32_t note;
    int32_t modulation = 0;
    bool slide = false;
};

// Puts the steps into pattern 0 of a step sequencer through its editing operations.
void fill(CStepSeq2& s, const std::vector<step_spec>& steps) {
    // The order matters. The step setters work on the current step of the current pattern, so the
    // pattern comes first. The count is set before any step is chosen because a step number is
    // held to the last step the pattern has.
    s.SetPattern(0);
    s.SetStepCount(static_cast<int>(steps.size()));
    for (size_t i = 0; i < steps.size(); ++i) {
        // Selects the step that the three setters below then change.
        s.SetStepNum(static_cast<int>(i));
        s.SetStepNote(steps[i].note);
        s.SetStepModulation(steps[i].modulation);
        s.SetStepSlide(steps[i].slide);
    }
}

// --- Events ----------------------------------------------------------------------------------

TEST_F(PatternSequencerTest, TheDefaultDrumPatternPlaysKickSnareAndOpenHatOnItsTicks) {
    auto d = drum();
    ASSERT_NE(d, nullptr);
    // A new drum sequencer stands on pattern 1, not 0, which is why the events of pattern 1 are
    // built.
    EXPECT_EQ(d->GetPattern(), 1);
    sequencer_pattern p;
    d->BuildPatternEvents(1, p);
    // A drum hit lasts one tick: the note-off follows its note-on at t + 1.
    const auto kick = [](int32_t t) {
        return std::vector<timed_word>{{t, pat_on(35, 90)}, {t + 1, pat_off(35, 90)}};
    };
    const auto hat = [](int32_t t) {
        return std::vector<timed_word>{{t, pat_on(46, 90)}, {t + 1, pat_off(46, 90)}};
    };
    // Two drums on one step start together and stop together: both note-ons in row order, then
    // both note-offs one tick later.
    const auto both = [](int32_t t) {
        return std::vector<timed_word>{
            {t, pat_on(35, 90)}, {t, pat_on(38, 90)}, {t + 1, pat_off(35, 90)}, {t + 1, pat_off(38, 90)}};
    };
    std::vector<timed_word> want;
    // A hit on every second step. A step is 6 ticks, so the hits are 12 apart, and kick with snare
    // falls on ticks 24 and 72, which are steps 4 and 12.
    for (const auto& part : {kick(0), hat(12), both(24), hat(36), kick(48), hat(60), both(72), hat(84)})
        want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(timed(p), want);
    // 16 steps of 6 ticks. The length counts the empty last step too, though the last event lies
    // at tick 85.
    EXPECT_EQ(p.length_ticks, 96);
}

TEST_F(PatternSequencerTest, AnAccentRaisesEveryNoteOfItsStepTo110) {
    auto d = drum();
    ASSERT_NE(d, nullptr);
    // Row 0 holds the accents and makes no note of its own. SetStep works on the selected row, so
    // the row has to be chosen first.
    d->SelectRow(0);
    d->SetStep(4, true);
    sequencer_pattern p;
    d->BuildPatternEvents(1, p);
    const std::vector<timed_word> step4 = {
        {24, pat_on(35, 110)}, {24, pat_on(38, 110)}, {25, pat_off(35, 110)}, {25, pat_off(38, 110)}};
    const std::vector<timed_word> got = timed(p);
    // Guards the slice below, which would otherwise run past the end of a list that came out too
    // short.
    ASSERT_GE(got.size(), 10u);
    // The kick on step 0 and the hat on step 2 give two events each, so the four events of step 4
    // start at index 4.
    EXPECT_EQ(std::vector<timed_word>(got.begin() + 4, got.begin() + 8), step4);
    EXPECT_EQ(got[0], timed_word(0, pat_on(35, 90))) << "other steps keep 90";
}

// A step takes 6 ticks and a plain note sounds for 5 of them, so step 0 starts at 0 and stops at
// 5. A slide holds the note past its step: into the same key it becomes one note ending at 11,
// into another key the new note starts at tick 6 just ahead of the old note's end. The first step
// sends its modulation even when it is 0; later steps send it only after a change.
TEST_F(PatternSequencerTest, StepPatternsMakeNotesSlidesRestsAndModulation) {
    const struct {
        const char* what;
        std::vector<step_spec> steps;
        std::vector<timed_word> events;
        int32_t length;
    } cases[] = {
        {"a note, then a rest",
         {{60}, {-1}},
         {{0, pat_mod(0)}, {0, pat_on(60, 100)}, {5, pat_off(60, 100)}},
         12},
        {"a slide into the same note ties the two",
         {{60, 0, true}, {60}, {60}},
         {{0, pat_mod(0)},
          {0, pat_on(60, 100)},
          {11, pat_off(60, 100)},
          {12, pat_on(60, 100)},
          {17, pat_off(60, 100)}},
         18},
        {"a slide into another note starts it before the old one stops",
         {{60, 0, true}, {64}},
         {{0, pat_mod(0)},
          {0, pat_on(60, 100)},
          {6, pat_on(64, 100)},
          {6, pat_off(60, 100)},
          {11, pat_off(64, 100)}},
         12},
        {"a rest ends a held note at its first tick",
         {{60, 0, true}, {-1}},
         {{0, pat_mod(0)}, {0, pat_on(60, 100)}, {6, pat_off(60, 100)}},
         12},
        {"modulation is sent only when it changes",
         {{60, 5}, {60, 5}, {62, 9}},
         {{0, pat_mod(5)},
          {0, pat_on(60, 100)},
          {5, pat_off(60, 100)},
          {6, pat_on(60, 100)},
          {11, pat_off(60, 100)},
          {12, pat_mod(9)},
          {12, pat_on(62, 100)},
          {17, pat_off(62, 100)}},
         18},
        {"a last step that slides ends inside the pattern",
         {{60}, {62, 0, true}},
         {{0, pat_mod(0)},
          {0, pat_on(60, 100)},
          {5, pat_off(60, 100)},
          {6, pat_on(62, 100)},
          {11, pat_off(62, 100)}},
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = steps();
        ASSERT_NE(s, nullptr);
        fill(*s, c.steps);
        sequencer_pattern p;
        s->BuildPatternEvents(0, p);
        EXPECT_EQ(timed(p), c.events);
        // The number of steps times 6, so a rest or a held note at the end does not shorten or
        // stretch the pattern.
        EXPECT_EQ(p.length_ticks, c.length);
    }
}

// --- Settings as parameters ----------------------------------------------------------------------

TEST_F(PatternSequencerTest, TypedSettingsAreKeptInTheirRanges) {
    // Values out of range are held to the nearest allowed one, with two exceptions in the table: a
    // note that cannot be read shows as ***, and a negative pattern is kept because it means no
    // pattern. StepNum stops at 15 since a new pattern has 16 steps. A tempo that is not a number
    // becomes the lowest, 1.0; such a value fails ordinary comparisons, so it needs a row of its
    // own.
    const struct {
        const char* name;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"StepCount", "7", "7"}, {"StepCount", "0", "1"},      {"StepCount", "40", "32"},
        {"StepNum", "50", "15"}, {"StepNum", "-2", "0"},       {"Velocity", "200", "127"},
        {"Velocity", "-3", "0"}, {"Modulation", "300", "127"}, {"Note", "C5", "C5"},
        {"Note", "x", "***"},    {"Pattern", "40", "31"},      {"Pattern", "-5", "-5"},
        {"Bar", "150", "99"},    {"Bar", "-3", "0"},           {"BPM", "0", "1.0"},
        {"BPM", "-5", "1.0"},    {"BPM", "1000", "300.0"},     {"BPM", "2500.2", "300.0"},
        {"BPM", "nan", "1.0"},   {"BPM", "97.5", "97.5"},      {"Mode", "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " typed " + c.typed);
        // A new sequencer for each row, so a step count or pattern typed by one row cannot move
        // the limits of the next.
        auto s = steps();
        ASSERT_NE(s, nullptr);
        type(*s, c.name, c.typed);
        EXPECT_EQ(text(*s, c.name), c.shown);
    }
}

TEST_F(PatternSequencerTest, ANegativePatternIsNoPatternAndPlaysOneSilentStep) {
    auto s = steps();
    auto d = drum();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(d, nullptr);
    // Both kinds go through the base class, since this rule is common to them.
    for (CPattSeq* seq : {static_cast<CPattSeq*>(s.get()), static_cast<CPattSeq*>(d.get())}) {
        seq->SetPattern(-5);
        // There is no pattern to take the 3, so the count stays 0 and the field cannot be edited.
        seq->SetStepCount(3);
        EXPECT_EQ(seq->GetStepCount(), 0);
        EXPECT_FALSE(seq->Param("StepCount")->is_editable());
        // The pattern field itself must stay editable, or the user could not get back to a real
        // pattern.
        EXPECT_TRUE(seq->Param("Pattern")->is_editable());
        sequencer_pattern p;
        seq->BuildPatternEvents(-5, p);
        EXPECT_TRUE(p.events.empty());
        // One step of 6 ticks although nothing sounds: the length must not be 0 even when no
        // pattern is selected.
        EXPECT_EQ(p.length_ticks, 6);
    }
    EXPECT_FALSE(s->Param("Note")->is_editable());
    d->SetStep(0, true);
    for (int p = 0; p < CPattSeq::pattern_count; ++p) EXPECT_EQ(d->GetStepWord(p, 1), 0u) << p;
}

TEST_F(PatternSequencerTest, SelectingADrumRowShowsThatRowsStepsAndClearEmptiesThePattern) {
    auto d = drum();
    ASSERT_NE(d, nullptr);
    std::vector<generic_parameter*> db, bb;
    auto it = d->GetParameterIterator();
    // Many parameters share the names DB and BB, so a lookup by name would not reach them all.
    // Their order in the iterator gives the meaning: the DB at position n is step n of the
    // selected row, the BB at position n is row n.
    for (it->First(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->get_name() == "DB") db.push_back(it->CurrentItem());
        if (it->CurrentItem()->get_name() == "BB") bb.push_back(it->CurrentItem());
    }
    ASSERT_EQ(db.size(), 16u);
    // One more than the steps of a pattern, by coincidence of numbers only: these are rows, and
    // row 0 is the accent row.
    ASSERT_EQ(bb.size(), 17u);
    bb[2]->set_normalised(0.0f); // any value selects the row
    EXPECT_EQ(d->GetSelectedRow(), 2);
    // Selection is exclusive: choosing row 2 switches the button of the row selected before it
    // back to 0.
    for (size_t r = 0; r < bb.size(); ++r) EXPECT_EQ(bb[r]->get_normalised(), r == 2 ? 1.0f : 0.0f) << r;
    // The step buttons now show row 2, the snare, which the default pattern plays on steps 4 and
    // 12.
    for (size_t s = 0; s < db.size(); ++s)
        EXPECT_EQ(db[s]->get_normalised(), s == 4 || s == 12 ? 1.0f : 0.0f) << "snare step " << s;
    db[5]->set_normalised(1.0f);
    // A step's word has one bit per row. Step 5 was empty, so setting it in row 2 leaves 1 << 2 =
    // 0x4.
    EXPECT_EQ(d->GetStepWord(1, 5), 0x4u);
    d->ResetPattern(true);
    for (int s = 0; s < CPattSeq::max_steps; ++s) EXPECT_EQ(d->GetStepWord(1, s), 0u) << s;
    // 0x2 is bit 1, the kick on the first step of pattern 0: clearing affects the current pattern
    // alone.
    EXPECT_EQ(d->GetStepWord(0, 0), 0x2u) << "other patterns stay";
}

// A range is copied whole or not at all: 30 to 32 goes past the last pattern, and not even 30 and
// 31 change. An inverted range or a source that does not exist does nothing either.
TEST_F(PatternSequencerTest, CopyPatternCopiesARangeAndIgnoresWhatIsOutOfRange) {
    const struct {
        const char* what;
        int source, first, last;
        std::vector<int> changed;
    } cases[] = {
        {"a range", 2, 5, 7, {5, 6, 7}},
        {"one pattern", 2, 31, 31, {31}},
        {"last before first: nothing", 2, 5, 3, {}},
        {"a range past 31: nothing", 2, 30, 32, {}},
        {"a negative source: nothing", -1, 5, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = steps();
        ASSERT_NE(s, nullptr);
        // Pattern 2 is made recognisable in two ways, 3 steps instead of 16 and note 72 instead of
        // 48, so a copy that moved only the count or only the steps would be noticed.
        s->SetPattern(2);
        s->SetStepCount(3);
        s->SetStepNum(1);
        s->SetStepNote(72);
        s->CopyPattern(c.source, c.first, c.last);
        // Starts behind the source, pattern 2, which has been edited itself and would not match
        // the values of a new pattern.
        for (int p = 3; p < CPattSeq::pattern_count; ++p) {
            const bool changed = std::find(c.changed.begin(), c.changed.end(), p) != c.changed.end();
            EXPECT_EQ(s->GetPatternStepCount(p), changed ? 3 : 16) << p;
            EXPECT_EQ(s->GetStep(p, 1).note, changed ? 72 : 48) << p;
        }
    }
}

// --- Stored block --------------------------------------------------------------------------------

// A stored tempo the engine cannot play (a file written elsewhere, or by hand) is read as the
// nearest it plays, so that the field shows what is heard.
TEST_F(PatternSequencerTest, AStoredTempoOutsideWhatPlaysIsReadHeld) {
    // SetBpm already limits what it is given, so such tempos cannot be stored through the
    // sequencer. The test stores an ordinary one and then changes its bytes in the finished block.
    const struct {
        float stored;
        float read;
    } cases[] = {
        {2500.2f, 300.0f}, {-5.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {42.5f, 42.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto s = drum();
        ASSERT_NE(s, nullptr);
        // A marker: it differs from the default tempo, and 97.5 is exact as a float, so its four
        // bytes can be searched for.
        s->SetBpm(97.5f);
        MemFile out;
        {
            Archive ar(out, Archive::Mode::store);
            ar.WriteObject(s.get());
            ar.Close();
        }
        std::vector<uint8_t> bytes = out.bytes();
        const auto marker = std::bit_cast<std::array<uint8_t, 4>>(97.5f);
        const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
        // If the tempo were not found, the copy below would write past the end of the buffer, so
        // the test has to stop here.
        ASSERT_NE(at, bytes.end());
        const auto stored = std::bit_cast<std::array<uint8_t, 4>>(c.stored);
        // Four bytes replace four bytes, so the fields behind the tempo keep their places.
        std::copy(stored.begin(), stored.end(), at);
        MemFile in(bytes);
        Archive ar(in, Archive::Mode::load);
        std::unique_ptr<CDrumSeq> read = ar.ReadOwned<CDrumSeq>();
        ASSERT_NE(read, nullptr);
        // Exact equality is right here: the limits 1 and 300 and the ordinary 42.5 are all exact
        // as floats.
        EXPECT_EQ(read->GetBpm(), c.read);
    }
}

// Gives the parts of the block values that differ from those of a new sequencer, so a field missed
// by writing or reading would come back as the default and fail.
TEST_F(PatternSequencerTest, AStoredSequencerReadsBackWhole) {
    auto s = steps();
    ASSERT_NE(s, nullptr);
    fill(*s, {{60, 3, true}, {-1}, {70, 127}});
    // The velocity below goes to the selected step, so the last step of pattern 0 differs from the
    // others in this field as well.
    s->SetStepNum(2);
    s->SetStepVelocity(33);
    s->SetBpm(97.5f);
    s->SetSongEntry(4, 6);
    s->SetSongMode(true);
    const DocRect panel_place{40, 60, 340, 260};
    s->SetViewRect(VIEW_PANEL, panel_place); // the panel moved on the front panel
    MemFile out;
    {
        Archive ar(out, Archive::Mode::store);
        ar.WriteObject(s.get());
        ar.Close();
    }
    MemFile in(out.bytes());
    Archive ar(in, Archive::Mode::load);
    std::unique_ptr<CStepSeq2> read = ar.ReadOwned<CStepSeq2>();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetBpm(), 97.5f);
    EXPECT_TRUE(read->IsSongMode());
    EXPECT_EQ(read->GetSongEntry(4), 6);
    EXPECT_EQ(read->GetPattern(), 0);
    EXPECT_EQ(read->GetViewRect(VIEW_PANEL), panel_place) << "the panel keeps its place";
    // All patterns are compared, also those left as new: a pattern read with the wrong length
    // would shift the ones behind it.
    for (int p = 0; p < CPattSeq::pattern_count; ++p) {
        ASSERT_EQ(read->GetPatternStepCount(p), s->GetPatternStepCount(p)) << p;
        for (int i = 0; i < s->GetPatternStepCount(p); ++i)
            EXPECT_EQ(read->GetStep(p, i), s->GetStep(p, i)) << p;
    }
}

// Writes a sequencer block as a document of the given revision holds it.
struct old_block {
    int revision;
    MemFile file;
    // Members are initialised in the order they are declared, so file has to stay above ar, which
    // writes into it.
    Archive ar{file, Archive::Mode::store};
    // Writes the head that both kinds of sequencer share: pattern count, tempo, song mode, and the
    // song with its length in front. The patterns follow through word(), because their steps
    // differ between the kinds.
    explicit old_block(int r, int32_t song_entries = 100, int32_t current = 5) : revision(r) {
        // Up to revision 17 the block begins with 16 more bytes. They are filled with text, so
        // reading them as fields would give a plainly wrong pattern count.
        if (r < 18) ar.WriteBytes("sixteen bytes!!!", 16);
        ar.WriteInt32(32);
        ar.WriteFloat(90.0f);
        ar.WriteInt32(1);
        ar.WriteInt32(song_entries);
        for (int32_t i = 0; i < song_entries; ++i) ar.WriteInt32(i % 7);
        // The current pattern is stored from revision 25 on; an older block goes straight on to
        // the patterns.
        if (r >= 25) ar.WriteInt32(current);
    }
    void word(int32_t v) { ar.WriteInt32(v); }
    // Closes the archive before taking the bytes, so it is the last call on the block: no word can
    // be added afterwards.
    std::vector<uint8_t> bytes() {
        ar.Close();
        return file.bytes();
    }
};

// Each row changes one thing in the head or in pattern 0, and the checks on pattern 31 at the far
// end of the block show whether the reader is still at the right position. Without a stored
// current pattern the sequencer stays on 1.
TEST_F(PatternSequencerTest, OldDrumBlocksAreReadByTheirRevision) {
    const struct {
        const char* what;
        int revision;
        int32_t song_entries;
        int32_t first_count; // pattern 0's stored step count
        int32_t current;     // the current pattern after reading
        int32_t kept_count;
    } cases[] = {
        {"current revision keeps the current pattern", 25, 100, 16, 5, 16},
        {"revision 24 starts on pattern 1", 24, 100, 16, 1, 16},
        {"revision 17 has 16 more bytes in front", 17, 100, 16, 1, 16},
        {"a longer song is cut to 100", 25, 120, 16, 5, 16},
        {"40 steps are read and 32 kept", 25, 100, 40, 5, 32},
        {"no steps count as one", 25, 100, 0, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        old_block b(c.revision, c.song_entries);
        for (int p = 0; p < 32; ++p) {
            // Pattern 0 alone gets the unusual count. The other patterns have 2 steps, so they
            // show at once if the reader consumed too few or too many words before them.
            const int32_t n = p == 0 ? c.first_count : 2;
            b.word(n);
            // The value tells where it came from: pattern 31, step 1 holds 31 * 100 + 1 = 3101.
            for (int32_t i = 0; i < n; ++i) b.word(p * 100 + i);
        }
        const std::vector<uint8_t> bytes = b.bytes();
        auto d = drum();
        ASSERT_NE(d, nullptr);
        MemFile in(bytes);
        Archive ar(in, Archive::Mode::load);
        // Calls the sequence part directly with the revision, so the test needs no object header
        // or document around the block.
        ASSERT_NO_THROW(d->SerializeSequence(ar, c.revision));
        EXPECT_EQ(d->GetPattern(), c.current);
        EXPECT_EQ(d->GetBpm(), 90.0f);
        EXPECT_TRUE(d->IsSongMode());
        // The last of the 100 kept entries. In the row with 120, the 20 behind it must be read and
        // dropped before the patterns begin.
        EXPECT_EQ(d->GetSongEntry(99), 99 % 7);
        EXPECT_EQ(d->GetPatternStepCount(0), c.kept_count);
        // The patterns after an odd one are still read in step.
        EXPECT_EQ(d->GetPatternStepCount(31), 2);
        EXPECT_EQ(d->GetStepWord(31, 1), 3101u);
    }
}

// A step has four words, plus one that depends on the revision: the slide in newer blocks, an
// unused word in very old ones. Both stand in the same place, so only the revision tells them
// apart.
TEST_F(PatternSequencerTest, OldStepBlocksAreReadByTheirRevision) {
    const struct {
        const char* what;
        int revision;
        bool slide_word;
        bool extra_word;
        bool slide;
    } cases[] = {
        {"revision 23 stores the slide", 25, true, false, true},
        {"revision 22 has no slide", 22, false, false, false},
        {"revision 14 has one more word per step", 14, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        old_block b(c.revision);
        // Each pattern has the same two steps except for the note, so the last step of the last
        // pattern is right only if every step before it was read with the right number of words.
        for (int p = 0; p < 32; ++p) {
            b.word(2);
            for (int i = 0; i < 2; ++i) {
                b.word(40 + p); // note
                b.word(300);    // velocity out of range
                b.word(i);      // modulation
                b.word(1);      // reserved
                if (c.slide_word) b.word(1);
                // Not 0 on purpose: if this word were taken for a slide, the step would come back
                // with the slide on.
                if (c.extra_word) b.word(77);
            }
        }
        const std::vector<uint8_t> bytes = b.bytes();
        auto s = steps();
        ASSERT_NE(s, nullptr);
        MemFile in(bytes);
        Archive ar(in, Archive::Mode::load);
        ASSERT_NO_THROW(s->SerializeSequence(ar, c.revision));
        // Pattern 31 has note 40 + 31 = 71. Its stored velocity of 300 is held to 127, and the
        // modulation is the step's own number, 1.
        const sequencer_step& last = s->GetStep(31, 1);
        EXPECT_EQ(last.note, 71);
        EXPECT_EQ(last.velocity, 127);
        EXPECT_EQ(last.modulation, 1);
        EXPECT_EQ(last.slide, c.slide);
        EXPECT_EQ(s->GetPatternStepCount(31), 2);
    }
}

// The old block is written by hand, read by the obsolete class, and that object is then upgraded
// inside a container. Notes and song entries carry over; tempo, song mode and the current pattern
// are those of a new sequencer.
TEST_F(PatternSequencerTest, AnOldStepSequencerIsReplacedByAStepSequencerOnLoading) {
    std::unique_ptr<CUG> made{ModuleFactory::Instance().CreateModule("Container")};
    auto* main = dynamic_cast<CContainer*>(made.get());
    ASSERT_NE(main, nullptr);
    MemFile file;
    {
        Archive ar(file, Archive::Mode::store);
        ar.WriteBytes("rectangle 16 b..", 16);
        ar.WriteInt32(2);      // patterns
        ar.WriteFloat(140.0f); // not carried over
        for (int p = 0; p < 2; ++p) {
            ar.WriteInt32(3);
            for (int i = 0; i < 3; ++i)
                for (int32_t v : {50 + p * 10 + i, 80, 4, 1}) ar.WriteInt32(v);
        }
        ar.WriteInt32(1); // song mode: not carried over
        ar.WriteInt32(3);
        // The song of the old block: three entries behind their count.
        for (int32_t v : {1, 0, 1}) ar.WriteInt32(v);
        ar.Close();
    }
    auto old = std::make_unique<CStepSeq>();
    MemFile in(file.bytes());
    Archive ar(in, Archive::Mode::load);
    // Reads the block alone, without an object header, so the revision is passed in.
    ASSERT_NO_THROW(old->ReadBlock(ar, 25));
    auto* placed = static_cast<CStepSeq*>(main->AddChild(std::move(old)));
    // The container replaces the old module during this call, so placed is not valid afterwards,
    // and the successor is looked up among the children.
    placed->UpgradeAfterLoad(25);
    CStepSeq2* now = nullptr;
    int old_left = 0;
    for (CDocOb* child : main->GetChildren()) {
        if (auto* s = dynamic_cast<CStepSeq2*>(child)) now = s;
        if (dynamic_cast<CStepSeq*>(child) != nullptr) ++old_left;
    }
    EXPECT_EQ(old_left, 0);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->GetBpm(), 120.0f);
    EXPECT_FALSE(now->IsSongMode());
    EXPECT_EQ(now->GetPattern(), 1);
    EXPECT_EQ(now->GetPatternStepCount(1), 3);
    // Pattern 1, step 2 was stored as 50 + 10 + 2 = 62, then 80, 4 and 1. The last two words
    // change places on the way, and the slide, which the old block did not have, is off.
    EXPECT_EQ(now->GetStep(1, 2), (sequencer_step{62, 80, 1, 4, false}));
    EXPECT_EQ(now->GetPatternStepCount(2), 16) << "patterns the file lacks stay new";
    EXPECT_EQ(now->GetSongEntry(2), 1);
    // Behind the three stored entries the song stays empty, which is written as -1.
    EXPECT_EQ(now->GetSongEntry(3), -1);
}

// --- The engine twin -----------------------------------------------------------------------------

TEST_F(PatternSequencerTest, TheTwinPlaysTheStoredTempoClampedAndGetsEveryEdit) {
    // A beat has 24 ticks, so 120 BPM makes 48 ticks a second. A tempo of 0 is held to 1 BPM,
    // which is 0.4 ticks a second, and 1000 is held to 300 BPM, which is 120.
    const struct {
        float bpm;
        double samples_per_tick;
    } cases[] = {{0.0f, 44100.0 / 0.4}, {1000.0f, 44100.0 / 120.0}, {120.0f, 44100.0 / 48.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpm);
        test::module_rig rig(44100.0f, 64);
        auto d = drum();
        ASSERT_NE(d, nullptr);
        auto* twin = dynamic_cast<ug_step_sequencer*>(rig.adopt(d->CreateDspObject()));
        ASSERT_NE(twin, nullptr);
        // Taken after the twin exists, so the count below covers the two edits and not the first
        // handing over of the patterns.
        const int32_t published = d->GetPublishCount();
        EXPECT_GE(published, 1) << "the twin starts with the patterns";
        d->SetBpm(c.bpm);
        // Straight after SetBpm the twin still runs at the tempo it was made with. The new one
        // waits until the engine processes, so the document side does not change values the engine
        // is using.
        EXPECT_EQ(twin->samples_per_tick(), 44100.0 / 48.0) << "the engine thread takes the tempo";
        rig.run(1); // the first tick
        EXPECT_EQ(twin->samples_per_tick(), c.samples_per_tick);
        EXPECT_EQ(text(*d, "BPM"), c.bpm == 0.0f ? "1.0" : (c.bpm == 1000.0f ? "300.0" : "120.0"));
        d->SetStep(3, true);
        // One for the tempo and one for the step. The 120 row counts the same, though 120 is the
        // tempo it already had.
        EXPECT_EQ(d->GetPublishCount(), published + 2);
        // Lets go of the twin, which belongs to the rig, before the sequencer is destroyed.
        d->ClearDspObject();
    }
}

// At 120 BPM a tick is 918.75 samples. Running 919 per tick rounds up, so n * 919 samples always
// reach tick n at these lengths. The three runs stop at ticks 5, 15 and 111: inside the beat's
// first quarter, after it, and in the second pass, which starts at tick 96.
TEST_F(PatternSequencerTest, RefreshShowsTheBeatAndInSongModeFollowsTheTwinsSongPosition) {
    test::module_rig rig(44100.0f, 64);
    auto s = steps();
    ASSERT_NE(s, nullptr);
    // Different patterns at positions 1 and 2, so the shown pattern tells which position the twin
    // is playing.
    s->SetSongEntry(1, 3);
    s->SetSongEntry(2, 4);
    s->SetSongMode(true);
    ASSERT_NE(rig.adopt(s->CreateDspObject()), nullptr);
    rig.run(919 * 5);
    s->Refresh();
    EXPECT_EQ(s->GetBeat(), 1.0f) << "the first 12 ticks of 48";
    // The first pass after the engine starts plays song position 1.
    EXPECT_EQ(s->GetBar(), 1);
    EXPECT_EQ(s->GetPattern(), 3);
    rig.run(919 * 10);
    s->Refresh();
    // Tick 15 lies outside the 12 ticks for which the beat is shown.
    EXPECT_EQ(s->GetBeat(), 0.0f);
    rig.run(919 * 96); // past the 16-step pass
    s->Refresh();
    EXPECT_EQ(s->GetBar(), 2);
    // Song position 2 holds pattern 4; the bar and the pattern have moved on together.
    EXPECT_EQ(s->GetPattern(), 4);
    s->ClearDspObject();
}

// --- The document's modified flag ------------------------------------------------------------------

// A sequencer inside a new document, with the document's services recorded.
struct sequencer_document {
    // Services come before the document: OnNewDocument runs with the configuration folder, the
    // user services and the host already in place. The configuration points into a temporary
    // folder, so the user's own settings are neither read nor changed.
    explicit sequencer_document(const char* type) {
        setenv("KORVANTIS_CONFIG_DIR", (dir / "config").c_str(), 1);
        platform::set_user_services(&ui);
        program_model_services().documents = &host;
        EXPECT_TRUE(document->OnNewDocument());
        sequencer = dynamic_cast<CPattSeq*>(
            document->GetMainContainer()->AddChild(ModuleFactory::Instance().CreateModule(type)));
        // Creating the document and adding the module may have been recorded too; what the tests
        // count starts after that.
        services.calls.clear();
    }
    // The document goes first, while the services it may still call are registered. Only then are
    // the pointers cleared and the environment variable removed, so nothing is left pointing at
    // the members destroyed next.
    ~sequencer_document() {
        document.reset();
        program_model_services().documents = nullptr;
        platform::set_user_services(nullptr);
        unsetenv("KORVANTIS_CONFIG_DIR");
    }
    // The services hold addresses of this object's members, so a copy would share registrations
    // with the original and undo them twice.
    sequencer_document(const sequencer_document&) = delete;
    sequencer_document& operator=(const sequencer_document&) = delete;
    // One matching call is enough, whatever else was recorded; an edit may well mark the document
    // more than once.
    bool marked() const {
        for (const auto& c : services.calls)
            if (c.what == "modified 1") return true;
        return false;
    }
    // Writes the sequencer's block alone into a new buffer, so two calls can be compared byte for
    // byte.
    std::vector<uint8_t> stored() const {
        MemFile out;
        Archive ar(out, Archive::Mode::store);
        sequencer->Serialize(ar);
        ar.Close();
        return out.bytes();
    }

    test::TempDir dir;
    platform::RecordingUserServices ui;
    test::quiet_host host;
    RecordingDocServices services;
    // Refers to services and so has to be declared after it; it is also destroyed before it.
    RecordingDocServices::Installed installed{services};
    std::unique_ptr<CKorvantisDocBase> document = std::make_unique<CKorvantisDocBase>();
    // Owned by the document's main container; it is gone once the document is reset.
    CPattSeq* sequencer = nullptr;
};

// Every edit that changes what a save writes marks the document, so closing asks before the edit
// is lost; a row choice marks it too, though no row is stored. Values typed again, a step shown
// and a copy with nothing to do leave it as it was.
TEST_F(PatternSequencerTest, EveryEditThatChangesTheStoredBytesMarksTheDocumentModified) {
    // The rows marked false are as important as the others: typing a value that is already there,
    // or looking at another step, must not make the program ask about saving.
    const struct {
        const char* what;
        const char* type;
        void (*edit)(CPattSeq&);
        bool marks;
    } cases[] = {
        {"tempo typed", "Drum Sequencer", [](CPattSeq& s) { type(s, "BPM", "140"); }, true},
        {"the same tempo", "Drum Sequencer", [](CPattSeq& s) { type(s, "BPM", "120"); }, false},
        {"pattern chosen", "Drum Sequencer", [](CPattSeq& s) { type(s, "Pattern", "3"); }, true},
        {"song mode", "Step Sequencer", [](CPattSeq& s) { type(s, "Mode", "1"); }, true},
        {"step count", "Drum Sequencer", [](CPattSeq& s) { type(s, "StepCount", "8"); }, true},
        {"the same step count", "Drum Sequencer", [](CPattSeq& s) { type(s, "StepCount", "16"); }, false},
        {"song entry", "Drum Sequencer", [](CPattSeq& s) { s.SetSongEntry(3, 7); }, true},
        {"drum step", "Drum Sequencer", [](CPattSeq& s) { s.SetStep(1, true); }, true},
        {"drum row chosen", "Drum Sequencer", [](CPattSeq& s) { s.SelectRow(4); }, true},
        {"pattern copied", "Drum Sequencer", [](CPattSeq& s) { s.CopyPattern(1, 2, 3); }, true},
        {"copy of nothing", "Step Sequencer", [](CPattSeq& s) { s.CopyPattern(2, 5, 3); }, false},
        {"pattern cleared", "Drum Sequencer", [](CPattSeq& s) { s.ResetPattern(true); }, true},
        {"note typed", "Step Sequencer", [](CPattSeq& s) { type(s, "Note", "60"); }, true},
        {"velocity typed", "Step Sequencer", [](CPattSeq& s) { type(s, "Velocity", "64"); }, true},
        {"the same velocity", "Step Sequencer", [](CPattSeq& s) { type(s, "Velocity", "100"); }, false},
        {"modulation typed", "Step Sequencer", [](CPattSeq& s) { type(s, "Modulation", "9"); }, true},
        {"slide", "Step Sequencer", [](CPattSeq& s) { s.Param("Slide")->set_normalised(1.0f); }, true},
        {"step shown", "Step Sequencer", [](CPattSeq& s) { type(s, "StepNum", "5"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each row, because the flag of an earlier edit would hide a missing
        // one.
        sequencer_document doc(c.type);
        ASSERT_NE(doc.sequencer, nullptr);
        const std::vector<uint8_t> before = doc.stored();
        c.edit(*doc.sequencer);
        EXPECT_EQ(doc.marked(), c.marks);
        // A second check that does not depend on the table: a row wrongly listed as false still
        // fails if its edit changed the block. It works in one direction only, since choosing a
        // row marks the document without changing the bytes.
        if (doc.stored() != before) {
            EXPECT_TRUE(doc.marked()) << "the stored bytes changed unmarked";
        }
    }
}

// Playing a song moves the shown bar and pattern with the twin, and the engine's start goes back
// to the song's first position: neither is an edit.
TEST_F(PatternSequencerTest, FollowingThePlayingSongDoesNotMarkTheDocument) {
    test::module_rig rig(44100.0f, 64);
    sequencer_document doc("Step Sequencer");
    CPattSeq& s = *doc.sequencer;
    s.SetSongEntry(1, 3);
    // With song mode off the sequencer would not follow the twin, and the test would have nothing
    // to observe.
    s.SetSongMode(true);
    // Moves the shown bar away from 0, so that the return to the first position at the engine's
    // start can be seen.
    type(s, "Bar", "1");
    // The setup above consists of real edits which mark the document; forgetting them leaves just
    // what playing does.
    doc.services.calls.clear();
    ASSERT_NE(rig.adopt(s.CreateDspObject()), nullptr);
    EXPECT_EQ(s.GetBar(), 0) << "the engine's start goes back to the first position";
    // Five ticks are enough: the twin is inside its first pass, and Refresh has a song position to
    // take over.
    rig.run(919 * 5);
    s.Refresh();
    EXPECT_EQ(s.GetPattern(), 3) << "the first pass plays the second position";
    EXPECT_FALSE(doc.marked());
    // The rig outlives the document here, but the sequencer still lets go of the twin it does not
    // own before it is destroyed.
    s.ClearDspObject();
}

} // namespace
} // namespace kv
