#include "model/patches/parameter_block.h"

#include "model/parameters/generic_parameter.h"
#include "patch_test_fixture.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/user_services.h"
#include "support/message_texts.h"
#include "tests/tools/alloc_counter.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace kv::test {
namespace {

// A listed parameter: one value text, a stable id and a name.
class listed : public generic_parameter {
  public:
    listed(int id, std::string name) : id_(id), name_(std::move(name)) {}
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return true; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override { return value; }
    void set_value_text(const std::string& text) override {
        value = text;
        ++sets;
    }
    std::string get_name() override { return name_; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return DT_TEXT; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }
    int get_id() override { return id_; }

    std::string value = "v";
    int sets = 0;

  private:
    int id_;
    std::string name_;
};

// A legacy panel control: a value text per patch.
class per_patch : public listed, public per_patch_text_parameter {
  public:
    using listed::listed;
    std::string GetPatchValueText(int patch) override { return texts[static_cast<size_t>(patch)]; }
    void SetPatchValueText(int patch, const std::string& text) override {
        texts[static_cast<size_t>(patch)] = text;
    }
    std::array<std::string, 128> texts;
};

class ParameterBlockTest : public PatchDomain {
  protected:
    ParameterBlockTest() { platform::set_user_services(&user); }
    ~ParameterBlockTest() override { platform::set_user_services(nullptr); }

    std::vector<uint8_t> Write(bool program_only) {
        platform::MemFile file;
        platform::Archive ar(file, platform::Archive::Mode::store);
        WriteParameterBlock(manager(), listing, ar, program_only);
        ar.Close();
        return file.bytes();
    }
    std::vector<uint8_t> Build(const std::function<void(platform::Archive&)>& write) {
        platform::MemFile file;
        platform::Archive ar(file, platform::Archive::Mode::store);
        write(ar);
        ar.Close();
        return file.bytes();
    }
    parameter_block_result Read(const std::vector<uint8_t>& data, bool program_only) {
        platform::MemFile file(data);
        platform::Archive ar(file, platform::Archive::Mode::load);
        return ReadParameterBlock(manager(), listing, ar, program_only);
    }
    std::vector<std::string> Boxes() { return test::message_texts(user); }
    int32_t Id(const char* plug_name) {
        return manager().FindParameterByPlug(plug(knobs, plug_name))->GetParameterId();
    }

    platform::RecordingUserServices user;
    listed first{11, "Cutoff"};
    per_patch legacy{12, "Knob"};
    listed second{13, "Skin"};
    std::vector<generic_parameter*> listing{&first, &legacy, &second};
};

// A bank restores all 128 names (default names included) and all 128 values of every patch
// parameter, and the listed parameters' texts.
TEST_F(ParameterBlockTest, BankRoundTrip) {
    auto& steps = parameter<PatchParameterInt>("Steps");
    auto& file = parameter<PatchParameterText>("File");
    for (int i = 0; i < 128; ++i) {
        if (i % 2 == 0) manager().SetPatchName("Name ♯" + std::to_string(i), i);
        steps.SetPatchValue(i, i * 3);
        file.SetPatchValue(i, "f" + std::to_string(i) + ".wav");
        legacy.texts[static_cast<size_t>(i)] = "k" + std::to_string(i);
    }
    const std::vector<uint8_t> bank = Write(false);

    std::vector<std::string> names;
    for (int i = 0; i < 128; ++i) names.push_back(manager().GetPatchName(i));
    for (int i = 0; i < 128; ++i) {
        manager().SetPatchName("x", i);
        steps.SetPatchValue(i, -1);
        file.SetPatchValue(i, "");
        legacy.texts[static_cast<size_t>(i)].clear();
    }
    first.value = "changed";

    EXPECT_EQ(Read(bank, false), parameter_block_result::ok);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(manager().GetPatchName(i), names[static_cast<size_t>(i)]);
        EXPECT_EQ(steps.GetPatchValue(i), i * 3);
        EXPECT_EQ(file.GetPatchValue(i), "f" + std::to_string(i) + ".wav");
        EXPECT_EQ(legacy.texts[static_cast<size_t>(i)], "k" + std::to_string(i));
    }
    EXPECT_EQ(manager().GetPatchName(1), "Patch   2");
    EXPECT_EQ(first.value, "v");
    EXPECT_EQ((plug_variable<int, MetaData_none>("Steps").get_value()), 0);
    EXPECT_TRUE(Boxes().empty());
}

// A program written while patch 5 is current holds one patch; read with patch 9 current it sets
// patch 9, and the engine hears the new values.
TEST_F(ParameterBlockTest, ProgramBlockGoesToTheCurrentPatch) {
    manager().SetCurrentPatch(5);
    manager().SetPatchName("Five", 5);
    parameter<PatchParameterInt>("Steps").SetPatchValue(5, 55);
    legacy.texts[5] = "k5";
    const std::vector<uint8_t> program = Write(true);

    platform::MemFile file(program);
    platform::Archive ar(file, platform::Archive::Mode::load);
    EXPECT_EQ(ar.ReadInt32(), PARAMETER_BLOCK_CURRENT);
    EXPECT_EQ(ar.ReadInt32(), 3);                                                   // L
    EXPECT_EQ(ar.ReadInt32(), static_cast<int32_t>(manager().GetParameterCount())); // P
    EXPECT_EQ(ar.ReadInt32(), 11);
    EXPECT_EQ(ar.ReadInt32(), 12);
    EXPECT_EQ(ar.ReadInt32(), 13);
    for (const auto& [id, p] : manager().GetParameters()) EXPECT_EQ(ar.ReadInt32(), id);
    EXPECT_EQ(ar.ReadInt32(), 1); // N
    EXPECT_EQ(ar.ReadText(), "Five");
    EXPECT_EQ(ar.ReadText(), "v");
    EXPECT_EQ(ar.ReadText(), "k5");
    EXPECT_EQ(ar.ReadText(), "v");

    manager().SetCurrentPatch(9);
    StartEngine();
    take_frames(engine.queue);
    EXPECT_EQ(Read(program, true), parameter_block_result::ok);
    EXPECT_EQ(manager().GetPatchName(9), "Five");
    EXPECT_EQ(legacy.texts[9], "k5");
    EXPECT_EQ(parameter<PatchParameterInt>("Steps").GetPatchValue(9), 55);
    EXPECT_EQ(parameter<PatchParameterInt>("Steps").GetPatchValue(8), 7);
    EXPECT_EQ((plug_variable<int, MetaData_none>("Steps").get_value()), 55);
    // Every patch parameter was refreshed: one "ppc" with flag 1 each.
    const std::vector<frame> frames = take_frames(engine.queue);
    EXPECT_EQ(frames.size(), manager().GetParameterCount());
    for (const frame& f : frames) {
        EXPECT_EQ(f.id, msg_ppc);
        EXPECT_EQ(f.payload.at(0), 1);
    }
}

// A bank handed in as a program: all of it is read, the first patch's data goes to the current
// patch, and the caller is told it was not a program.
TEST_F(ParameterBlockTest, ABankReadAsAProgramAppliesItsFirstPatch) {
    auto& steps = parameter<PatchParameterInt>("Steps");
    for (int i = 0; i < 128; ++i) steps.SetPatchValue(i, 100 + i);
    manager().SetPatchName("First", 0);
    manager().SetPatchName("Second", 1);
    legacy.texts[0] = "k0";
    const std::vector<uint8_t> bank = Write(false);
    steps.SetPatchValue(0, 0);

    manager().SetCurrentPatch(20);
    EXPECT_EQ(Read(bank, true), parameter_block_result::bank_as_program);
    EXPECT_EQ(manager().GetPatchName(20), "First");
    EXPECT_EQ(manager().GetPatchName(21), "Patch  22");
    EXPECT_EQ(legacy.texts[20], "k0");
    EXPECT_EQ(steps.GetPatchValue(20), 100);
    EXPECT_EQ(steps.GetPatchValue(21), 121);
    EXPECT_EQ(steps.GetPatchValue(0), 0);
}

TEST_F(ParameterBlockTest, AnUnknownTagChangesNothing) {
    for (int32_t tag : {0, 852173, -1}) {
        const std::vector<uint8_t> block = Build([tag](platform::Archive& ar) {
            ar.WriteInt32(tag);
            ar.WriteInt32(0);
            ar.WriteInt32(1);
            ar.WriteText("Name");
        });
        EXPECT_EQ(Read(block, true), parameter_block_result::unknown_tag);
    }
    EXPECT_EQ(manager().GetPatchNames().size(), 0u);
    EXPECT_TRUE(Boxes().empty());
}

// A block whose bytes end early changes nothing.
TEST_F(ParameterBlockTest, ATruncatedBlockChangesNothing) {
    manager().SetPatchName("Kept", 0);
    std::vector<uint8_t> bank = Write(false);
    bank.resize(bank.size() - 3);
    EXPECT_EQ(Read(bank, false), parameter_block_result::malformed);
    EXPECT_EQ(manager().GetPatchName(0), "Kept");
    EXPECT_EQ(manager().GetPatchName(5), "Patch   6");

    const std::vector<uint8_t> negative = Build([](platform::Archive& ar) {
        ar.WriteInt32(PARAMETER_BLOCK_LISTED_IDS);
        ar.WriteInt32(-4);
    });
    EXPECT_EQ(Read(negative, false), parameter_block_result::malformed);
}

// A block may back a huge count with bytes (a program file's chunk can be a sparse gigabyte): its
// tables are read entry by entry and only the patches applied are kept, so the memory held stays
// small however many entries the block holds.
TEST_F(ParameterBlockTest, AHugeCountOfEntriesHoldsOnlyWhatIsApplied) {
    constexpr int32_t huge = 1 << 22; // patches, each an empty text of one byte
    struct Case {
        const char* what;
        int32_t listed; // listed parameters, each with a text per patch
    };
    for (const Case& c : {Case{"patch names", 0}, Case{"value texts", 1}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block = Build([&](platform::Archive& ar) {
            ar.WriteInt32(PARAMETER_BLOCK_LISTED_IDS);
            ar.WriteInt32(c.listed);
            for (int32_t j = 0; j < c.listed; ++j) ar.WriteInt32(11);
            ar.WriteInt32(huge);
        });
        block.resize(block.size() + static_cast<size_t>(huge) * (1 + static_cast<size_t>(c.listed)), 0);
        first.value = "changed";
        platform::MemFile file(std::move(block));
        platform::Archive ar(file, platform::Archive::Mode::load);
        parameter_block_result result = parameter_block_result::malformed;
        const size_t largest =
            test::largest_allocation_of([&] { result = ReadParameterBlock(manager(), listing, ar, false); });
        EXPECT_EQ(result, parameter_block_result::ok);
        EXPECT_LT(largest, size_t{1} << 20);
        EXPECT_EQ(manager().GetPatchName(127), "");
        EXPECT_EQ(first.value, c.listed > 0 ? "" : "changed");
    }
}

// Hand-built blocks of the older layouts: listed parameters by position (wrapping), by id and by
// name; a stored listed parameter that matches nothing is reported once.
TEST_F(ParameterBlockTest, ListedParametersByLayout) {
    struct Case {
        int32_t tag;
        std::vector<int32_t> ids;
        std::vector<std::string> names;
        std::vector<std::string> texts;
        std::string first, second;
        bool miss;
    };
    const Case cases[] = {
        // By position: four stored, three listed: the fourth wraps to the first.
        {PARAMETER_BLOCK_BY_POSITION, {90, 91, 92, 93}, {}, {"a", "b", "c", "d"}, "d", "c", false},
        // By id, out of order, with one unknown id.
        {PARAMETER_BLOCK_LISTED_IDS, {13, 77, 11}, {}, {"s", "x", "f"}, "f", "s", true},
        // By exact name.
        {PARAMETER_BLOCK_BY_NAME, {}, {"Skin", "cutoff", "Cutoff"}, {"s", "x", "f"}, "f", "s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        first.value = second.value = "v";
        user.message_boxes.clear();
        const std::vector<uint8_t> block = Build([&c](platform::Archive& ar) {
            ar.WriteInt32(c.tag);
            ar.WriteInt32(static_cast<int32_t>(c.texts.size()));
            if (c.tag == PARAMETER_BLOCK_BY_NAME)
                for (const std::string& name : c.names) ar.WriteText(name);
            else
                for (int32_t id : c.ids) ar.WriteInt32(id);
            ar.WriteInt32(1);
            ar.WriteText("P");
            for (const std::string& text : c.texts) ar.WriteText(text);
        });
        EXPECT_EQ(Read(block, true), parameter_block_result::ok);
        EXPECT_EQ(first.value, c.first);
        EXPECT_EQ(second.value, c.second);
        EXPECT_EQ(manager().GetPatchName(0), "P");
        EXPECT_EQ(Boxes(),
                  c.miss ? std::vector<std::string>{text_parameters_not_loaded} : std::vector<std::string>{});
    }
}

// In a bank, a listed parameter without patches takes each text in turn: the last one stays.
TEST_F(ParameterBlockTest, AListedParameterKeepsTheLastTextOfABank) {
    const std::vector<uint8_t> block = Build([](platform::Archive& ar) {
        ar.WriteInt32(PARAMETER_BLOCK_LISTED_IDS);
        ar.WriteInt32(1);
        ar.WriteInt32(11);
        ar.WriteInt32(3);
        for (const char* name : {"A", "B", "C"}) ar.WriteText(name);
        for (const char* text : {"1", "2", "3"}) ar.WriteText(text);
    });
    EXPECT_EQ(Read(block, false), parameter_block_result::ok);
    EXPECT_EQ(first.value, "3");
    EXPECT_EQ(first.sets, 3);
    EXPECT_EQ(manager().GetPatchName(2), "C");
    EXPECT_EQ(manager().GetPatchName(3), "Patch   4");
}

// Patch parameters: 852171 blocks carry no class ids, so an id the manager lacks stops the read
// (what came before is kept); 852172 blocks pass over a parameter that is gone, and stop at a
// class id nobody registered.
TEST_F(ParameterBlockTest, PatchParametersByLayout) {
    const int32_t steps_id = Id("Steps");
    const int32_t level_id = Id("Level");
    const int32_t gone_id = 0x7FFF0;
    struct Case {
        int32_t tag;
        std::vector<int32_t> ids;
        std::vector<int32_t> type_ids; // 852172 only
        int32_t expected_steps;
        float expected_level;
        parameter_block_result result;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {PARAMETER_BLOCK_UNTYPED, {steps_id, level_id}, {}, 21, 4.0f, parameter_block_result::ok, {}},
        {PARAMETER_BLOCK_UNTYPED,
         {steps_id, gone_id, level_id},
         {},
         21,
         2.5f,
         parameter_block_result::incomplete,
         {text_parameters_not_loaded_older}},
        {PARAMETER_BLOCK_CURRENT,
         {gone_id, steps_id, level_id},
         {PP_TYPE_INT, PP_TYPE_INT, PP_TYPE_FLOAT},
         21,
         4.0f,
         parameter_block_result::ok,
         {}},
        {PARAMETER_BLOCK_CURRENT,
         {steps_id, gone_id, level_id},
         {PP_TYPE_INT, 55, PP_TYPE_FLOAT},
         21,
         2.5f,
         parameter_block_result::incomplete,
         {text_parameters_not_loaded_older}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tag << " " << c.ids.size());
        parameter<PatchParameterInt>("Steps").SetPatchValue(0, 7);
        parameter<PatchParameterFloat>("Level").SetPatchValue(0, 2.5f);
        user.message_boxes.clear();
        const std::vector<uint8_t> block = Build([&](platform::Archive& ar) {
            ar.WriteInt32(c.tag);
            ar.WriteInt32(0);
            ar.WriteInt32(static_cast<int32_t>(c.ids.size()));
            for (int32_t id : c.ids) ar.WriteInt32(id);
            ar.WriteInt32(1);
            ar.WriteText("P");
            for (size_t k = 0; k < c.ids.size(); ++k) {
                if (c.tag == PARAMETER_BLOCK_CURRENT) ar.WriteInt32(c.type_ids[k]);
                ar.WriteInt32(1);
                if (c.ids[k] == level_id)
                    ar.WriteFloat(4.0f);
                else
                    ar.WriteInt32(21);
            }
        });
        EXPECT_EQ(Read(block, true), c.result);
        EXPECT_EQ(parameter<PatchParameterInt>("Steps").GetPatchValue(0), c.expected_steps);
        EXPECT_EQ(parameter<PatchParameterFloat>("Level").GetPatchValue(0), c.expected_level);
        EXPECT_EQ(Boxes(), c.boxes);
    }
}

// After a module is deleted, a 852172 block skips its patch parameters silently and warns once
// for its listed parameters.
TEST_F(ParameterBlockTest, ADeletedModuleIsSkipped) {
    CUG* other = container->Add("T Knobs");
    auto* other_steps =
        dynamic_cast<PatchParameterInt*>(manager().FindParameterByPlug(other->FindPlug("Steps")));
    ASSERT_NE(other_steps, nullptr);
    listed extra{14, "Extra"};
    listing.push_back(&extra);
    parameter<PatchParameterInt>("Steps").SetPatchValue(0, 70);
    const std::vector<uint8_t> program = Write(true);
    parameter<PatchParameterInt>("Steps").SetPatchValue(0, 1);

    other->Delete();
    listing.pop_back();
    EXPECT_EQ(Read(program, true), parameter_block_result::ok);
    EXPECT_EQ(parameter<PatchParameterInt>("Steps").GetPatchValue(0), 70);
    EXPECT_EQ(Boxes(), std::vector<std::string>{text_parameters_not_loaded});
}

} // namespace
} // namespace kv::test
