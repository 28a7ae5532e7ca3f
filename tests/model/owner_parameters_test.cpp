// The parameters that sequencer modules and hosted plug-ins expose, over fakes of their owners.
#include "model/base/model_services.h"
#include "model/document/objects/sequencer_parameter.h"
#include "model/parameters/param_services.h"
#include "model/patches/hosted_plugin_parameter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Stays on the list when its subject ends, so each test takes it off by hand before it goes out of
// scope ahead of the parameters.
struct value_change_counter final : Notifiable {
    int OnNotify(Notifier*, int code, intptr_t) override {
        if (code == NOTIFY_VALUE_CHANGED) ++changes;
        return 0;
    }
    int changes = 0;
};

// Setters write straight to public fields, so a test can prepare a state or check a result without
// going through a parameter. Beat, step count and modulation are fixed at 1, 16 and 0, and setting
// the last two changes nothing.
class fake_sequencer final : public pattern_sequencer_access {
  public:
    float GetBpm() override { return bpm; }
    void SetBpm(float v) override { bpm = v; }
    float GetBeat() override { return 1.0f; }
    int GetStepNum() override { return step; }
    void SetStepNum(int v) override { step = v; }
    int GetStepCount() override { return 16; }
    void SetStepCount(int) override {}
    int GetBar() override { return bar; }
    void SetBar(int v) override { bar = v; }
    int GetPattern() override { return pattern; }
    void SetPattern(int v) override { pattern = v; }
    bool IsSongMode() override { return song; }
    void SetSongMode(bool on) override { song = on; }
    int GetStepNote() override { return note; }
    void SetStepNote(int v) override { note = v; }
    int GetStepVelocity() override { return velocity; }
    void SetStepVelocity(int v) override { velocity = v; }
    int GetStepModulation() override { return 0; }
    void SetStepModulation(int) override {}
    bool GetStepSlide() override { return slide; }
    void SetStepSlide(bool v) override { slide = v; }
    // Counts instead of reloading, which lets a test tell the edits that reach the engine from
    // those that do not.
    void ReloadPatternInEngine() override { ++reloads; }
    // There is no range check: s must lie in 0 to 15, the size of the grid.
    bool IsStepOn(int s) override { return grid[static_cast<size_t>(s)]; }
    void SetStep(int s, bool on) override { grid[static_cast<size_t>(s)] = on; }
    int GetSelectedRow() override { return row; }
    void SelectRow(int r) override { row = r; }
    std::string GetRowLabel(int r) override { return "R" + std::to_string(r); }

    float bpm = 120.0f;
    int step = 0, bar = 0, pattern = 0, note = 60, velocity = 100, row = 0, reloads = 0;
    bool song = false, slide = false;
    std::vector<bool> grid = std::vector<bool>(16, false);
};

// A note is twelve times the octave plus the semitone within it, so c#4 is 4 * 12 + 1 = 49 and b#0
// is 11 + 1 = 12. A missing octave counts as 0 and letter case is ignored. An unknown letter, a
// negative octave or empty text gives -1, while anything too high stops at 127, even with more
// digits than an int can hold.
TEST(SequencerParameter, NotesReadAndWriteAsTheirNames) {
    const struct {
        const char* text;
        int note;
    } typed[] = {{"c#4", 49},  {"G9", 115}, {"H3", -1},
                 {"G11", 127}, {"C", 0},    {"", -1},
                 {"C-1", -1},  {"b#0", 12}, {"G99999999999999", 127}};
    for (const auto& t : typed) EXPECT_EQ(sequencer_note_from_text(t.text), t.note) << t.text;
    // The highest note, 127, is 10 * 12 + 7 and shows as G10; -1, which is no note, shows as three
    // stars.
    const struct {
        int note;
        const char* text;
    } shown[] = {{127, "G10"}, {-1, "***"}, {60, "C5"}, {49, "C#4"}};
    for (const auto& s : shown) EXPECT_EQ(sequencer_note_text(s.note), s.text) << s.note;
}

TEST(SequencerParameter, SettingsReachTheSequencerAndAnnounceThemselves) {
    fake_sequencer seq;
    parameter_sequencer note(seq, parameter_sequencer::note);
    parameter_sequencer velocity(seq, parameter_sequencer::velocity);
    parameter_sequencer bpm(seq, parameter_sequencer::bpm);
    parameter_sequencer slide(seq, parameter_sequencer::slide);
    value_change_counter heard;
    note.AddObserver(&heard);
    velocity.AddObserver(&heard);

    // d#3 is 3 * 12 + 3 = 39, and it reads back with a capital letter.
    note.set_value_text("d#3");
    EXPECT_EQ(seq.note, 39);
    EXPECT_EQ(note.get_value_text(), "D#3");
    // The fraction is cut off, not rounded: 87.9 becomes 87.
    velocity.set_value_text("87.9");
    EXPECT_EQ(seq.velocity, 87);
    EXPECT_EQ(seq.reloads, 2); // each step edit reaches the engine
    EXPECT_EQ(heard.changes, 2);

    // One decimal is shown, and 133.25 lies exactly halfway between two of them; the text ends in
    // .2.
    bpm.set_value_text("133.25");
    EXPECT_EQ(bpm.get_value_text(), "133.2");
    bpm.set_normalised(90.0f); // the tempo is its own normalised value, unscaled
    EXPECT_EQ(seq.bpm, 90.0f);
    slide.set_value_text("1"); // slide is set only through its button
    EXPECT_FALSE(seq.slide);
    slide.set_normalised(0.75f);
    EXPECT_TRUE(seq.slide);
    EXPECT_EQ(slide.get_value_text(), "1");
    // Slide adds one reload to the earlier two. The tempo edits and the ignored slide text added
    // none.
    EXPECT_EQ(seq.reloads, 3);
    note.RemoveObserver(&heard);
    velocity.RemoveObserver(&heard);
}

TEST(SequencerParameter, TheDrumGridAndRowsUseTheNormalisedValue) {
    fake_sequencer seq;
    parameter_sequencer cell(seq, parameter_sequencer::drum_step, 5);
    parameter_sequencer row(seq, parameter_sequencer::drum_row, 3);
    cell.set_normalised(0.6f);
    EXPECT_TRUE(seq.grid[5]);
    EXPECT_EQ(cell.get_normalised(), 1.0f);
    cell.set_normalised(0.5f); // exactly half clears
    EXPECT_FALSE(seq.grid[5]);
    row.set_normalised(0.0f); // any value selects the row
    EXPECT_EQ(seq.row, 3);
    EXPECT_EQ(row.get_normalised(), 1.0f);
    EXPECT_EQ(cell.get_name(), "DB");
    EXPECT_EQ(row.get_name(), "BB");
    EXPECT_EQ(cell.get_value_text(), "");
}

TEST(SequencerParameter, EditableOnlyWhereTheSequencerStateAllows) {
    fake_sequencer seq;
    const struct {
        int kind;
        bool with_pattern_only;
        bool song_only;
    } kinds[] = {
        {parameter_sequencer::bpm, false, false},       {parameter_sequencer::step_num, true, false},
        {parameter_sequencer::step_count, true, false}, {parameter_sequencer::bar, false, true},
        {parameter_sequencer::pattern, false, false},   {parameter_sequencer::note, true, false},
        {parameter_sequencer::velocity, true, false},   {parameter_sequencer::modulation, true, false},
        {parameter_sequencer::song_mode, false, false}, {parameter_sequencer::slide, true, false}};
    for (const auto& k : kinds) {
        parameter_sequencer p(seq, k.kind);
        for (int pattern : {-1, 2})
            for (bool song : {false, true}) {
                seq.pattern = pattern;
                seq.song = song;
                // Both conditions must hold where they apply. Bar needs song mode but no pattern,
                // so it is editable with pattern -1 in song mode; note needs a pattern and ignores
                // the mode.
                const bool expected = (!k.with_pattern_only || pattern >= 0) && (!k.song_only || song);
                EXPECT_EQ(p.is_editable(), expected)
                    << p.get_name() << " pattern " << pattern << " song " << song;
            }
    }
}

TEST(SequencerParameter, TypesAndListsSuitTheirWidgets) {
    fake_sequencer seq;
    // The list text takes two forms: a range with its lowest and highest value, or the choices
    // separated by commas. Kind 11 yields an empty name, an empty list and the same type as BPM.
    const struct {
        int kind;
        const char* name;
        int type;
        const char* list;
    } kinds[] = {{0, "BPM", 3, ""},
                 {1, "StepNum", 0, "range 0,99"},
                 {2, "StepCount", 0, "range 1,32"},
                 {3, "Bar", 0, "range 0,99"},
                 {4, "Pattern", 0, "range -1,99"},
                 {5, "Note", 1, ""},
                 {6, "Velocity", 0, "range 0,127"},
                 {7, "Modulation", 0, "range 0,127"},
                 {8, "Mode", 0, "Patt Mode,Song Mode"},
                 {9, "Beat", 4, ""},
                 {10, "Slide", 4, ""},
                 {11, "", 3, ""}};
    for (const auto& k : kinds) {
        parameter_sequencer p(seq, k.kind);
        EXPECT_EQ(p.get_name(), k.name);
        EXPECT_EQ(p.get_hint(), k.name);
        EXPECT_EQ(p.get_datatype(), k.type) << k.name;
        EXPECT_EQ(p.get_metadata_text(), k.list) << k.name;
        EXPECT_FALSE(p.follows_programs());
    }
}

// Records which widget each parameter asks for.
class recording_factory final : public PanelWidgetFactory {
  public:
    CVisualOb* make_bitmap_control(generic_parameter&, std::string_view bitmap, bool toggle) override {
        return log("bitmap " + std::string(bitmap) + (toggle ? " toggle" : ""));
    }
    CVisualOb* make_edit(generic_parameter&, int, int width) override {
        return log("edit " + std::to_string(width));
    }
    CVisualOb* make_spin_button(generic_parameter&, CVisualOb*) override { return log("spin"); }
    CVisualOb* make_combobox(generic_parameter&, int width) override {
        return log("combo " + std::to_string(width));
    }
    CVisualOb* make_browse_button(generic_parameter&) override { return log("browse"); }
    CVisualOb* make_text_label(generic_parameter&) override { return log("label"); }
    CVisualOb* make_list_entry(generic_feature*, generic_feature*) override { return log("list"); }
    CVisualOb* make_group() override { return log("group"); }
    void add_group_item(CVisualOb*, CVisualOb*, int, int) override {}
    void adopt_param_msg_map(CVisualOb*, std::unique_ptr<ParamMsgMap>) override {}
    // Appends to the entry made last, whichever widget is passed, so a widget must exist already
    // and its flags must be set before the next one is made. The bool is not recorded.
    void set_flags(CVisualOb*, unsigned bits, bool) override { made.back() += " +" + std::to_string(bits); }
    void set_tab_index(CVisualOb*, int) override {}
    CVisualOb* make_text_button(generic_parameter&, const std::string& label, uint32_t on,
                                uint32_t) override {
        return log("text " + label + " " + std::to_string(on));
    }

    std::vector<std::string> made;

  private:
    // All widgets share one address, which is no real CVisualOb: the code under test may check it
    // for null and pass it back, but must not dereference it.
    CVisualOb* log(std::string what) {
        made.push_back(std::move(what));
        return reinterpret_cast<CVisualOb*>(&made); // an opaque non-null handle
    }
};

TEST(SequencerParameter, EachValueMakesItsOwnWidget) {
    fake_sequencer seq;
    recording_factory factory;
    // The slot outlives this test, so it has to be cleared again at the end; otherwise it would
    // point at a factory that no longer exists.
    program_model_services().panel_widgets = &factory;
    // Each string is one widget in order of making, with its flag bits after it. Mode 2 with kind
    // 3 makes an edit of width 2, a spin button, then a group; mode 1 with kind 4 takes its label
    // R4 from GetRowLabel.
    const struct {
        int mode, kind;
        std::vector<std::string> made;
    } cases[] = {
        {0, 3, {"bitmap button toggle +256"}},
        {1, 4, {"text R4 1974015 +256"}},
        {2, 0, {"edit 6 +256"}},
        {2, 3, {"edit 2 +256", "spin +256", "group +256 +2048"}},
        {2, 4, {"edit 3 +256", "spin +256", "group +256 +2048"}},
        {2, 8, {"combo 8 +256"}},
        {2, 9, {"bitmap led +256 +64"}},
        {2, 10, {"bitmap button_sm toggle +256"}},
    };
    for (const auto& c : cases) {
        factory.made.clear();
        parameter_sequencer p(seq, c.mode, c.kind);
        EXPECT_NE(p.create_panel_control(), nullptr);
        EXPECT_EQ(factory.made, c.made) << c.mode << "/" << c.kind;
    }
    program_model_services().panel_widgets = nullptr;
}

class fake_plugin final : public hosted_plugin_access {
  public:
    // Indexes are not checked: values holds four entries, 0 to 3.
    float GetParameter(int index) override { return values[static_cast<size_t>(index)]; }
    void SetParameter(int index, float value) override { values[static_cast<size_t>(index)] = value; }
    std::string GetParameterName(int index) override { return "P" + std::to_string(index); }
    std::string GetParameterLabel(int) override { return "dB"; }
    std::string GetParameterDisplay(int index) override {
        return std::to_string(values[static_cast<size_t>(index)]);
    }
    // Parameter 0 alone can be automated, so a parameter made with index 2 has to report false.
    bool CanBeAutomated(int index) override { return index == 0; }
    void SendMidiMapping(int index, int controller, int nrpn) override {
        mappings.push_back({index, controller, nrpn});
    }
    int GetCurrentProgram() override { return current; }
    void SelectProgram(int program) override { current = program; }
    int GetProgramCount() override { return static_cast<int>(programs.size()); }
    std::string GetProgramName(int program) override { return programs[static_cast<size_t>(program)]; }
    void SetProgramName(const std::string& name) override { programs[static_cast<size_t>(current)] = name; }

    // Parentheses matter here: braces would make a list of two values, 4 and 0, instead of four
    // zeros.
    std::vector<float> values = std::vector<float>(4, 0.0f);
    // The second and third names contain a comma and an equals sign, the two characters that have
    // a meaning in the list text.
    std::vector<std::string> programs = {"Init", "Pad, wide", "Lead=1"};
    int current = 0;
    std::vector<std::array<int, 3>> mappings;
};

TEST(HostedPluginParameter, MappingsGoToTheModuleAndValuesSetOrHeardStandUntilForgotten) {
    fake_plugin plugin;
    parameter_vst p(plugin, 1);
    p.set_midi_controller(99); // the engine side refiles the parameter
    p.set_midi_nrpn(300);
    EXPECT_EQ(p.get_midi_controller(), 99);
    EXPECT_EQ(p.get_midi_nrpn(), 300);
    // Each setting sends both numbers together: the controller goes out with NRPN 0, and setting
    // the NRPN repeats controller 99.
    EXPECT_EQ(plugin.mappings, (std::vector<std::array<int, 3>>{{1, 99, 0}, {1, 99, 300}}));

    // A value on its way to the plug-in through the engine reads back as set.
    p.set_normalised(0.25f);
    // Plays a plug-in that has not yet received the value; the parameter must answer with its own
    // 0.25.
    plugin.values[1] = 0.0f;
    EXPECT_EQ(p.get_normalised(), 0.25f);
    value_change_counter heard;
    p.AddObserver(&heard);
    // The plug-in's own value stays 0 here: TakeValue updates what the parameter remembers and
    // tells the observers.
    p.TakeValue(0.75f); // learned by the engine
    EXPECT_EQ(p.get_normalised(), 0.75f);
    EXPECT_EQ(heard.changes, 1);
    p.ForgetValue(); // another program: the plug-in's own value again
    EXPECT_EQ(p.get_normalised(), 0.0f);
    p.RemoveObserver(&heard);
}

TEST(HostedPluginParameter, TextSetsAreQuietAndNormalisedSetsAnnounced) {
    fake_plugin plugin;
    parameter_vst p(plugin, 2);
    value_change_counter heard;
    p.AddObserver(&heard);
    p.set_value_text("0.25");
    EXPECT_EQ(plugin.values[2], 0.25f);
    EXPECT_EQ(heard.changes, 0);
    p.set_normalised(0.5f);
    EXPECT_EQ(heard.changes, 1);
    EXPECT_EQ(p.get_value_text(), "0.500000");
    EXPECT_EQ(p.get_name(), "P2");
    EXPECT_EQ(p.get_hint(), "P2");
    EXPECT_EQ(p.get_units_text(), "dB");
    EXPECT_EQ(p.get_datatype(), 7);
    EXPECT_TRUE(p.follows_programs());
    EXPECT_FALSE(p.can_be_automated());
    p.RemoveObserver(&heard);
}

TEST(HostedPluginParameter, ProgramsListWithoutBreakingTheListAndStepByPosition) {
    fake_plugin plugin;
    parameter_vst_xtra program(plugin, parameter_vst_xtra::program);
    parameter_vst_xtra name(plugin, parameter_vst_xtra::program_name);
    parameter_vst_xtra unknown(plugin, 7);
    EXPECT_EQ(program.get_name(), "Program");
    EXPECT_EQ(name.get_name(), "Program Name");
    EXPECT_EQ(unknown.get_name(), "???");
    // Commas separate the names, so a comma inside one turns into a semicolon and an equals sign
    // into a colon. Only the first entry carries a number, =0.
    EXPECT_EQ(name.get_metadata_text(), "Init=0,Pad; wide,Lead:1");
    EXPECT_EQ(program.get_metadata_text(), "");
    EXPECT_EQ(program.get_max_value(), 2);
    EXPECT_EQ(program.get_datatype(), 0);
    EXPECT_EQ(name.get_datatype(), 1);

    // Three programs give positions 0 to 2, so 1.0 selects the last. Later 0.4 selects program 1,
    // which reads back as 1 / 2 = 0.5: the position counts, not the value that was set.
    program.set_normalised(1.0f);
    EXPECT_EQ(plugin.current, 2);
    EXPECT_EQ(program.get_value_text(), "2");
    EXPECT_EQ(program.get_display_text(), "Lead=1");
    program.set_normalised(0.4f);
    EXPECT_EQ(plugin.current, 1);
    EXPECT_FLOAT_EQ(program.get_normalised(), 0.5f);
    // Setting the name renames the current program, here 1; it does not select another.
    name.set_value_text("Pad narrow");
    EXPECT_EQ(plugin.programs[1], "Pad narrow");
    program.set_value_text("0");
    EXPECT_EQ(name.get_value_text(), "Init");
    EXPECT_FALSE(program.can_be_automated());

    plugin.programs[0].clear(); // an unnamed first program needs no number
    EXPECT_EQ(name.get_metadata_text(), ",Pad narrow,Lead:1");
    // current still holds 1 or 0 from before but no entry is left, so the parameters must look at
    // the count before they ask for a name; the fake would read past the end.
    plugin.programs.clear();
    EXPECT_EQ(name.get_metadata_text(), "");
    program.set_normalised(0.5f); // nothing to select
    EXPECT_EQ(program.get_normalised(), 0.0f);
}

} // namespace
} // namespace kv::test
