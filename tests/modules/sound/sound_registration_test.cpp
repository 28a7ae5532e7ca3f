/*
 * Checks what register_sound_modules puts into a catalogue against tables of expected values. One
 * test takes each listed module by id, compares its record and the order of its plug names, then
 * creates its engine object and compares the class. The other picks single plugs by index and
 * compares direction, datatype, flags and default text. Each test fills a ModuleFactory of its
 * own, so neither depends on the other or on the order they run in.
 */
#include "modules/sound/sound_registration.h"

#include "engine/ug_base.h"
#include "model/catalogue/module_factory.h"
#include "modules/sound/clipper.h"
#include "modules/sound/logic_complex.h"
#include "modules/sound/logic_gate.h"
#include "modules/sound/math_base.h"
#include "modules/sound/monostable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace kv {
namespace {

struct record_case {
    const char* id;
    int32_t name_string_id; // 0 for a built-in table row
    int32_t group_string_id;
    int32_t legacy;
    // A reference, because std::type_info cannot be copied; the objects typeid refers to live
    // until the program ends.
    const std::type_info& engine_class;
    std::vector<std::string> plugs; // descriptor names in plug order
};

TEST(SoundRegistration, EveryModuleHasItsCatalogueRecordAndPlugList) {
    ModuleFactory catalogue;
    register_sound_modules(catalogue);
    const std::vector<std::string> math = {"Input 1", "Input 2", "Output"};
    const std::vector<std::string> single = {"Signal in", "Signal Out"};
    // The gates list their output first, so their input is plug 1, the index the AND Gate row of
    // the second test uses. NOT Gate takes the signal-in, signal-out list instead.
    const std::vector<std::string> gate = {"Output", "Input"};
    const std::vector<std::string> b8 = {"Clock", "Reset", "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
    const std::vector<std::string> b10 = {"Clock", "Reset", "B0", "B1", "B2", "B3",
                                          "B4",    "B5",    "B6", "B7", "B8", "B9"};
    const std::vector<std::string> shift = {"Clock", "Input", "Reset", "B0", "B1", "B2", "B3",
                                            "B4",    "B5",    "B6",    "B7", "B8", "B9"};
    // The loop starts from this table, so a newly registered module is covered only once it has a
    // row. The ids are literals, not computed: most name ids are the legacy number plus 400, as
    // 507 for 107, but NOR Gate pairs 357 with 57. Ring Modulator and Level Adj share one engine
    // class and plug list and differ in their record values.
    const record_case cases[] = {
        {"Divide", 507, 312, 107, typeid(ug_math_div), math},
        {"Multiply", 506, 312, 106, typeid(ug_math_mult), math},
        {"Subtract", 508, 312, 108, typeid(ug_math_sub), math},
        {"Ring Modulator", 461, 317, 61, typeid(ug_multiplier), math},
        {"Level Adj", 0, 0, 11, typeid(ug_multiplier), math},
        {"Ceil", 512, 312, 112, typeid(ug_math_ceil), single},
        {"Floor", 511, 312, 111, typeid(ug_math_floor), single},
        {"Rectifier", 451, 303, 51, typeid(ug_rectifier), single},
        {"Inverter", 0, 0, 26, typeid(ug_inverter), single},
        {"Denormal Detector", 505, 324, 105, typeid(ug_denormal_detect), single},
        {"Denormal Cleaner", 504, 324, 104, typeid(ug_denormal_stop), single},
        {"AND Gate", 452, 325, 52, typeid(ug_logic_AND), gate},
        {"OR Gate", 453, 325, 53, typeid(ug_logic_OR), gate},
        {"XOR Gate", 454, 325, 54, typeid(ug_logic_XOR), gate},
        {"NAND Gate", 455, 325, 55, typeid(ug_logic_NAND), gate},
        {"NOT Gate", 456, 325, 56, typeid(ug_logic_not), single},
        {"NOR Gate", 357, 325, 57, typeid(ug_logic_NOR), gate},
        {"Binary Counter", 482, 325, 82, typeid(ug_logic_Bin_Count), b8},
        {"Step Counter2", 525, 325, 125, typeid(ug_logic_counter2), {"Clock", "Reset", "Out"}},
        {"Step Counter", 493, 32829, 93, typeid(ug_logic_counter), {"Clock", "Reset", "Out"}},
        {"Decade Counter", 483, 32829, 83, typeid(ug_logic_decade), b10},
        {"Shift Register", 485, 325, 85, typeid(ug_logic_shift), shift},
        {"Clipper", 0, 0, 19, typeid(ug_clipper), {"Signal In", "Hi Limit", "Lo Limit", "Signal Out"}},
        {"Comparator",
         498,
         303,
         98,
         typeid(ug_comparator),
         {"Input A", "Input B", "Output", "Hi Out Val", "Lo Out Val"}},
        {"Quantiser", 503, 303, 103, typeid(ug_quantiser), {"Signal In", "Step Size", "Signal Out"}},
        {"Monostable", 489, 325, 89, typeid(ug_monostable), {"Signal in", "Pulse Length", "Signal Out"}},
        {"Sample and Hold", 465, 303, 65, typeid(ug_sample_hold), {"Audio", "Hold", "Output"}},
        {"Peak Follower", 0, 0, 41, typeid(ug_peak_det), {"Signal in", "Attack", "Decay", "Signal Out"}},
    };
    for (const record_case& c : cases) {
        const Module_Info* r = catalogue.FindModule(c.id);
        // A missing module ends the whole test here, leaving the later rows unchecked, while a
        // failed EXPECT below lets the loop go on. The id in each message tells which row failed.
        ASSERT_NE(r, nullptr) << c.id;
        // The same flags are expected of every row; a module that needs others would need a column
        // for them.
        EXPECT_EQ(r->GetFlags(), 0x1100) << c.id;
        EXPECT_EQ(r->GetLegacyNumber(), c.legacy) << c.id;
        EXPECT_EQ(r->GetNameStringId(), c.name_string_id) << c.id;
        EXPECT_EQ(r->GetGroupStringId(), c.group_string_id) << c.id;
        // Rows with a name string id must have an empty category. For the built-in rows, such as
        // Clipper, the category is not compared.
        if (c.name_string_id != 0) {
            EXPECT_EQ(r->GetCategory(), "") << c.id;
        }
        std::vector<std::string> names;
        for (const InterfaceObject& p : r->GetPlugs()) names.push_back(p.get_name());
        // Compares count and order as well as names, so a plug that is added, dropped or swapped
        // fails. Order matters because plugs are addressed by index.
        EXPECT_EQ(names, c.plugs) << c.id;
        // The cast lets CreateDspObject be called through the const pointer that holds the lookup
        // result.
        const std::unique_ptr<engine_module> made = const_cast<Module_Info*>(r)->CreateDspObject();
        ASSERT_NE(made, nullptr) << c.id;
        const engine_module& object = *made;
        // typeid on a base reference gives the class of the object itself, so the match is exact:
        // a class derived from the expected one fails too.
        EXPECT_EQ(typeid(object), c.engine_class) << c.id;
    }
}

// Flags and defaults the document side and the voice builder read from the plug lists.
TEST(SoundRegistration, PlugDescriptorsCarryTheirFlagsAndDefaults) {
    ModuleFactory catalogue;
    register_sound_modules(catalogue);
    struct plug_case {
        const char* module;
        size_t index;
        int32_t direction, datatype, flags;
        const char* default_text;
    };
    // A sample of plugs, not a full list. Equal plug names do not mean equal descriptors: the
    // first input has flags 0x200 on Divide but 0x1 on Subtract. Indices count from 0 in the plug
    // order checked above, so Comparator's 3 and 4 are "Hi Out Val" and "Lo Out Val".
    const plug_case cases[] = {
        {"Divide", 0, DR_IN, DT_FSAMPLE, 0x200, "8"},
        {"Divide", 1, DR_IN, DT_FSAMPLE, 0x1, "8"},
        {"Subtract", 0, DR_IN, DT_FSAMPLE, 0x1, "8"},
        {"Ring Modulator", 1, DR_IN, DT_FSAMPLE, 0x200, "8"},
        {"AND Gate", 1, DR_IN, DT_FSAMPLE, 0x49, ""},
        {"Step Counter2", 2, DR_OUT, DT_FSAMPLE, 0x8, ""},
        {"Comparator", 3, DR_PARAMETER, DT_DOUBLE, 0, "5"},
        {"Comparator", 4, DR_PARAMETER, DT_DOUBLE, 0, "-5"},
        {"Clipper", 2, DR_IN, DT_FSAMPLE, 0x1, "-2"},
        {"Sample and Hold", 0, DR_IN, DT_FSAMPLE, 0x200, "8"},
        {"Monostable", 1, DR_IN, DT_FSAMPLE, 0x1, "0.1"},
        {"Peak Follower", 2, DR_IN, DT_FSAMPLE, 0x1, "7"},
    };
    for (const plug_case& c : cases) {
        const Module_Info* r = catalogue.FindModule(c.module);
        ASSERT_NE(r, nullptr) << c.module;
        // Must come before the indexing below: a plug list that is too short then ends the test
        // instead of being read past its end.
        ASSERT_LT(c.index, r->GetPlugs().size()) << c.module;
        const InterfaceObject& p = r->GetPlugs()[c.index];
        EXPECT_EQ(p.get_direction(), c.direction) << c.module << " " << p.get_name();
        EXPECT_EQ(p.get_datatype(), c.datatype) << c.module << " " << p.get_name();
        EXPECT_EQ(p.get_flags(), c.flags) << c.module << " " << p.get_name();
        EXPECT_EQ(p.get_default(), c.default_text) << c.module << " " << p.get_name();
    }
    // Plug 2 is "Lo Limit". The lookup needs no check of its own, since the Clipper row in the
    // loop has already asserted that the module and this index exist.
    EXPECT_EQ(catalogue.FindModule("Clipper")->GetPlugs()[2].get_metadata(), "-100, 0, 0, -10");
}

} // namespace
} // namespace kv
