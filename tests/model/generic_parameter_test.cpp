/*
 * Exercises the behaviour that generic_parameter supplies to its subclasses, using a stub whose
 * data type, metadata and value text are plain fields. Most tests are tables: each row builds a
 * fresh parameter, queries it through the base class and names itself when it fails. They cover
 * the mapping between value text and a 0 to 1 position, then texts, bounds, notifications and gene
 * arrays. The last part installs a fake widget factory in program_model_services(), lets
 * create_panel_control() build through it and compares the widget tree as text. That service
 * pointer is global, so a test that sets it also has to clear it.
 */
#include "common/enum_list.h"
#include "model/base/model_services.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/param_services.h"
#include "platform/framework/random.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv {
namespace {

// A parameter whose every answer the test sets.
class TestParameter : public generic_parameter {
  public:
    // The list comes before the value text. Both are strings, so swapped arguments would compile
    // and silently test something else.
    TestParameter(int type, std::string list, std::string text)
        : datatype(type), value(std::move(text)), metadata(std::move(list)) {}

    int datatype = 0;
    std::string value;
    std::string metadata;
    bool editable = true;
    bool browse = false;
    // Counts calls to set_value_text only. A test that assigns value directly leaves it alone, so
    // 0 proves that the base class wrote nothing.
    int value_sets = 0;

    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return true; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return editable; }
    std::string get_value_text() override { return value; }
    void set_value_text(const std::string& text) override {
        value = text;
        ++value_sets;
    }
    std::string get_name() override { return "Test"; }
    void set_name(const std::string&) override {}
    int get_datatype() override { return datatype; }
    std::string get_metadata_text() override { return metadata; }
    std::string get_hint() override { return {}; }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return browse; }
};

// --- Normalised view --------------------------------------------------------------------------

TEST(GenericParameter, NormalisedViewPerDatatype) {
    // Enum positions are index / (count - 1), so explicit numbers do not stretch the scale: in
    // "a=1,b,c=5" the value 2 has index 1 of 0 to 2 and sits at 0.5. A range is walked from its
    // low end even when written high first, so in "range 5,1" the value 5 has index 4 of 4 and
    // gives 1.0. A single item must not divide by zero and gives 0, as does an unknown value.
    // Doubles are divided by 10 without clamping, so 20 gives 2.0.
    struct Case {
        const char* what;
        int datatype;
        const char* metadata;
        const char* value;
        float normalised;
    };
    const Case cases[] = {
        {"enum middle of three", 0, "a,b,c", "1", 0.5f},
        {"enum last", 0, "a,b,c", "2", 1.0f},
        {"enum explicit values", 0, "a=1,b,c=5", "2", 0.5f},
        {"enum explicit last", 0, "a=1,b,c=5", "5", 1.0f},
        {"enum one item", 0, "only", "0", 0.0f},
        {"enum value missing from list", 0, "a,b,c", "7", 0.0f},
        {"enum range", 0, "range 0,4", "3", 0.75f},
        {"enum descending range", 0, "range 5,1", "5", 1.0f},
        {"enum descending range low", 0, "range 5,1", "1", 0.0f},
        {"bool 1", 4, "", "1", 1.0f},
        {"bool 0", 4, "", "0", 0.0f},
        {"bool text true is not 1", 4, "", "true", 0.0f},
        {"double 5 V", 3, "", "5", 0.5f},
        {"double not clamped", 3, "", "20", 2.0f},
        {"double negative", 3, "", "-2.5", -0.25f},
        {"double garbage", 3, "", "abc", 0.0f},
        {"int", 8, "", "7", 0.0f},
        {"float", 6, "", "7", 0.0f},
        {"text", 1, "", "7", 0.0f},
        {"voltage", 5, "", "7", 0.0f},
        {"unknown type", 42, "", "7", 0.0f},
    };
    for (const auto& c : cases) {
        TestParameter p(c.datatype, c.metadata, c.value);
        EXPECT_FLOAT_EQ(p.get_normalised(), c.normalised) << c.what;
    }
}

TEST(GenericParameter, SetNormalisedPerDatatype) {
    struct Case {
        const char* what;
        int datatype;
        const char* metadata;
        float x;
        const char* written; // nullptr: set_value_text is not called
    };
    // The position is scaled by just under the item count and rounded down, so 1.0 still lands on
    // the last item. For "range 1,128" at 0.5, floor(127.99999 * 0.5) = 63, and index 63 holds 64.
    // With 16384 items the gap of 0.00001 is finer than a float can resolve at that size (about
    // 0.001), so the "range 0,16383" row guards against an index past the end.
    const Case cases[] = {
        {"enum 1.0 selects last", 0, "a=0,b=1,c=2", 1.0f, "2"},
        {"enum just below 2/3", 0, "a=0,b=1,c=2", 0.6666f, "1"}, // floor(2.99999 * 0.6666) = 1
        {"enum just above 2/3", 0, "a=0,b=1,c=2", 0.6667f, "2"}, // floor(2.99999 * 0.6667) = 2
        {"enum exactly 1/3 selects first", 0, "a,b,c", 1.0f / 3.0f, "0"},
        {"enum 0", 0, "a,b,c", 0.0f, "0"},
        {"enum explicit values", 0, "a=1,b,c=5", 0.5f, "2"},
        {"enum explicit last", 0, "a=1,b,c=5", 1.0f, "5"},
        {"enum below 0 clamps", 0, "a=1,b,c=5", -0.5f, "1"},
        {"enum above 1 clamps", 0, "a=1,b,c=5", 1.7f, "5"},
        {"enum range", 0, "range 1,128", 0.5f, "64"},
        {"enum descending range", 0, "range 5,1", 0.0f, "1"},
        {"enum long range keeps last item", 0, "range 0,16383", 1.0f, "16383"},
        {"enum empty list writes nothing", 0, "", 0.5f, nullptr},
        {"bool half is off", 4, "", 0.5f, "0"},
        {"bool just above half", 4, "", 0.50001f, "1"},
        {"double ignores", 3, "", 0.3f, nullptr},
        {"int ignores", 8, "", 0.3f, nullptr},
        {"float ignores", 6, "", 0.3f, nullptr},
        {"text ignores", 1, "", 0.3f, nullptr},
    };
    for (const auto& c : cases) {
        // No row expects "unchanged" to be written, so finding it afterwards means the value was
        // left as it was.
        TestParameter p(c.datatype, c.metadata, "unchanged");
        p.set_normalised(c.x);
        if (c.written == nullptr) {
            EXPECT_EQ(p.value_sets, 0) << c.what;
            EXPECT_EQ(p.value, "unchanged") << c.what;
        } else {
            EXPECT_EQ(p.value_sets, 1) << c.what;
            EXPECT_EQ(p.value, c.written) << c.what;
        }
    }
}

// Position and value must be inverses for each item. With n items, item i sits at i / (n - 1), and
// scaling by just under n gives at least i but less than i + 1: item 1 of 3 gives 0.5 * 2.99999 =
// 1.499995, rounded down to 1. The lists mix implied, explicit, negative and descending numbering.
TEST(GenericParameter, EveryItemSurvivesARoundTripThroughItsPosition) {
    const char* lists[] = {"a,b,c",      "a=1,b,c=5",  "Off=-3,Slow,Fast=10,Max",
                           "range -2,3", "range 3,-2", "one"};
    for (const char* list : lists) {
        TestParameter p(0, list, "");
        EnumListWalker items(list);
        for (items.First(); !items.IsDone(); items.Next()) {
            const std::string v = std::to_string(items.Current().value);
            p.value = v;
            p.set_normalised(p.get_normalised());
            EXPECT_EQ(p.value, v) << list;
        }
    }
    // Bool closes the loop too: "1" goes to 1.0, which is above half, and "0" goes to 0.0.
    for (const char* v : {"0", "1"}) {
        TestParameter b(4, "", v);
        b.set_normalised(b.get_normalised());
        EXPECT_EQ(b.value, v);
    }
}

// --- Texts and bounds -------------------------------------------------------------------------

TEST(GenericParameter, DisplayAndPositionTexts) {
    // display belongs to the current value, at_x to position x. Here an enum position is
    // multiplied by the full item count: "range 1,128" at 0.5 gives index 64 and shows 65, while
    // set_normalised(0.5) writes 64. Keep the two rules apart when changing either one. Text,
    // double and int rows answer with the current value text whatever x is.
    struct Case {
        const char* what;
        int datatype;
        const char* metadata;
        const char* value;
        const char* display;
        float x;
        const char* at_x;
    };
    const Case cases[] = {
        {"enum item", 0, "Sine=0,Saw=3", "3", "Saw", 0.0f, "Sine"},
        {"enum missing value", 0, "Sine=0,Saw=3", "2", "", 1.0f, "Saw"},
        {"enum truncates, no 0.00001 rule", 0, "a=0,b=1,c=2", "0", "a", 0.6667f, "c"},
        {"enum above 1 stays on last", 0, "a,b,c", "0", "a", 3.0f, "c"},
        {"enum range shows number", 0, "range 1,128", "7", "7", 0.5f, "65"},
        {"enum descending range", 0, "range 5,1", "4", "4", 1.0f, "5"},
        {"bool on", 4, "", "1", "true", 0.5f, "false"},
        {"bool other text", 4, "", "true", "false", 0.50001f, "true"},
        {"text", 1, "", "hello", "hello", 0.9f, "hello"},
        {"double", 3, "", "2.5", "2.5", 0.9f, "2.5"},
        {"int", 8, "", "12", "12", 0.1f, "12"},
    };
    for (const auto& c : cases) {
        TestParameter p(c.datatype, c.metadata, c.value);
        EXPECT_EQ(p.get_display_text(), c.display) << c.what;
        EXPECT_EQ(p.normalised_to_text(c.x), c.at_x) << c.what;
    }
}

TEST(GenericParameter, MinAndMaxAreFirstAndLastItem) {
    // Bounds come from item order, not from comparing numbers. "range 99,-1" still gives -1 and 99
    // because a range is walked upwards, and an empty list gives 0 for both.
    struct Case {
        const char* metadata;
        int min;
        int max;
    };
    const Case cases[] = {
        {"range -1,99", -1, 99}, {"range 99,-1", -1, 99},
        {"x=3,y=7,z=5", 3, 5}, // first and last, not smallest and largest
        {"a=1,b,c=5", 1, 5},     {"", 0, 0},
    };
    for (const auto& c : cases) {
        TestParameter p(0, c.metadata, "0");
        EXPECT_EQ(p.get_min_value(), c.min) << c.metadata;
        EXPECT_EQ(p.get_max_value(), c.max) << c.metadata;
    }
}

TEST(GenericParameter, BaseAnswers) {
    // The base class keeps no MIDI assignment: set_midi_controller(7) is accepted, yet
    // get_midi_controller() still answers -1.
    TestParameter p(1, "", "");
    EXPECT_FALSE(p.can_be_automated());
    EXPECT_FALSE(p.is_display_only());
    EXPECT_EQ(p.get_midi_controller(), -1);
    EXPECT_EQ(p.get_midi_nrpn(), -1);
    p.set_midi_controller(7);
    EXPECT_EQ(p.get_midi_controller(), -1);
    EXPECT_EQ(p.get_id(), 0);
}

// --- Notifications ----------------------------------------------------------------------------

struct Recorder : Notifiable {
    std::vector<std::pair<int, intptr_t>> calls;
    int OnNotify(Notifier*, int code, intptr_t data) override {
        calls.emplace_back(code, data);
        return 0;
    }
};

TEST(GenericParameter, NotificationsAndEnd) {
    // The recorder is declared outside the inner block because it has to outlive the parameter:
    // leaving the block destroys p, which sends the last notification, {8, 0}, to the observer
    // still attached.
    Recorder r;
    {
        TestParameter p(1, "", "");
        p.AddObserver(&r);
        p.notify_value_changed();
        p.notify_value_changed_flagged();
        p.notify_list_changed();
        p.notify_range_changed();
    }
    // The first four entries match the four calls in order. A plain and a flagged value change
    // share code 31 and differ only in data, 0 against 1.
    const std::vector<std::pair<int, intptr_t>> expected = {{31, 0}, {31, 1}, {37, 0}, {38, 0}, {8, 0}};
    EXPECT_EQ(r.calls, expected);
}

// --- Genes ------------------------------------------------------------------------------------

struct TestGenes : gp_array {
    std::vector<double> genes;
    // Genes start at -1.0, outside the 0 to 10 that randomise_genes produces, so an untouched gene
    // is recognisable.
    explicit TestGenes(int n) : genes(n, -1.0) {}
    int get_length() const override { return static_cast<int>(genes.size()); }
    void set_double(int index, double value) override { genes.at(index) = value; }
};

struct TestGeneFactory : GeneArrayFactory {
    generic_parameter* parameter = nullptr;
    int length = -1;
    int datatype = -1;
    std::unique_ptr<gp_array> create(generic_parameter& p, int n, int type) override {
        parameter = &p;
        length = n;
        datatype = type;
        return std::make_unique<TestGenes>(n);
    }
};

TEST(GenericParameter, RandomiseGenesOnlyForDoubles) {
    // The expected genes are drawn first and the generator is then seeded again with the same
    // number, so randomise_genes sees the same sequence. The comparison is exact: it holds only if
    // the parameter takes one draw per gene, in index order, and its scaling rounds the same way.
    // A draw of 16384 becomes about 5.0.
    platform::rand_seed(1234);
    std::vector<double> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(platform::rand15() * (1.0 / 32767) * 10.0);

    platform::rand_seed(1234);
    TestParameter d(3, "", "0");
    TestGenes genes(50);
    d.randomise_genes(genes);
    EXPECT_EQ(genes.genes, expected);
    for (double g : genes.genes) {
        EXPECT_GE(g, 0.0);
        EXPECT_LE(g, 10.0);
    }

    for (int type : {0, 1, 4, 6, 8}) {
        TestParameter other(type, "a,b", "0");
        TestGenes untouched(3);
        other.randomise_genes(untouched);
        EXPECT_EQ(untouched.genes, std::vector<double>(3, -1.0)) << type;
    }
}

TEST(GenericParameter, CreateGeneArrayGoesThroughTheInstalledFactory) {
    TestParameter p(3, "", "0");
    EXPECT_EQ(p.create_gene_array(8), nullptr); // headless: nothing installed

    TestGeneFactory factory;
    program_model_services().gene_arrays = &factory;
    auto genes = p.create_gene_array(8);
    // Cleared before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the global pointer aimed at a destroyed local factory.
    program_model_services().gene_arrays = nullptr;
    ASSERT_NE(genes, nullptr);
    EXPECT_EQ(genes->get_length(), 8);
    EXPECT_EQ(factory.parameter, &p);
    EXPECT_EQ(factory.datatype, 3);
}

// --- Default panel control --------------------------------------------------------------------

// A recording widget factory. Visuals are FakeVisual objects handed out as opaque pointers.
struct FakeVisual {
    // A style, width or tab of -1 means the factory was never given one, and describe() then omits
    // it.
    std::string kind;
    generic_parameter* watched = nullptr;
    std::string bitmap;
    bool toggle = false;
    int style = -1;
    int width = -1;
    FakeVisual* buddy = nullptr;
    unsigned flags = 0;
    int tab = -1;
    struct Cell {
        FakeVisual* item;
        int row;
        int column;
    };
    std::vector<Cell> cells;
    std::vector<std::unique_ptr<ParamMsgMap>> maps;
};

class FakeWidgetFactory : public PanelWidgetFactory {
  public:
    // Owns the visuals. Holding them through unique_ptr keeps their addresses fixed while the
    // vector grows, which matters because the CVisualOb pointers handed out are these addresses.
    std::vector<std::unique_ptr<FakeVisual>> made;

    // Undoes out(). The pointer does not refer to a real CVisualOb, so it must be cast back before
    // use and never dereferenced as one.
    static FakeVisual* of(CVisualOb* v) { return reinterpret_cast<FakeVisual*>(v); }

    CVisualOb* make_bitmap_control(generic_parameter& p, std::string_view bitmap, bool toggle) override {
        FakeVisual* v = add("bitmap", &p);
        v->bitmap = bitmap;
        v->toggle = toggle;
        return out(v);
    }
    CVisualOb* make_edit(generic_parameter& p, int style, int width) override {
        FakeVisual* v = add("edit", &p);
        v->style = style;
        v->width = width;
        return out(v);
    }
    CVisualOb* make_spin_button(generic_parameter& p, CVisualOb* buddy) override {
        FakeVisual* v = add("spin", &p);
        v->buddy = of(buddy);
        return out(v);
    }
    CVisualOb* make_combobox(generic_parameter& p, int width) override {
        FakeVisual* v = add("combo", &p);
        v->width = width;
        return out(v);
    }
    CVisualOb* make_browse_button(generic_parameter& p) override { return out(add("browse", &p)); }
    CVisualOb* make_text_label(generic_parameter& p) override { return out(add("label", &p)); }
    CVisualOb* make_list_entry(generic_feature*, generic_feature*) override {
        return out(add("list", nullptr));
    }
    CVisualOb* make_group() override { return out(add("group", nullptr)); }
    void add_group_item(CVisualOb* group, CVisualOb* item, int row, int column) override {
        of(group)->cells.push_back({of(item), row, column});
    }
    void adopt_param_msg_map(CVisualOb* parent, std::unique_ptr<ParamMsgMap> map) override {
        of(parent)->maps.push_back(std::move(map));
    }
    void set_flags(CVisualOb* v, unsigned bits, bool on) override {
        // Only the given bits change, so flags from earlier calls add up: f=900 in the expected
        // trees is 0x800 and 0x100 together.
        if (on) {
            of(v)->flags |= bits;
        } else {
            of(v)->flags &= ~bits;
        }
    }
    void set_tab_index(CVisualOb* v, int index) override { of(v)->tab = index; }

  private:
    FakeVisual* add(std::string kind, generic_parameter* p) {
        made.push_back(std::make_unique<FakeVisual>());
        made.back()->kind = std::move(kind);
        made.back()->watched = p;
        return made.back().get();
    }
    static CVisualOb* out(FakeVisual* v) { return reinterpret_cast<CVisualOb*>(v); }
};

// "kind(details)" with cells in braces, enough to compare whole widget trees.
std::string describe(const FakeVisual* v) {
    std::string s = v->kind;
    if (!v->bitmap.empty()) s += " " + v->bitmap + (v->toggle ? " toggle" : "");
    if (v->style >= 0) s += " style=" + std::to_string(v->style);
    if (v->width >= 0) s += " width=" + std::to_string(v->width);
    // Only the buddy's kind is written, since the buddy appears in full as a cell of its own.
    if (v->buddy != nullptr) s += " buddy=" + v->buddy->kind;
    char flags[16];
    std::snprintf(flags, sizeof flags, " f=%x", v->flags);
    s += flags;
    if (v->tab >= 0) s += " tab=" + std::to_string(v->tab);
    if (!v->cells.empty()) {
        s += " {";
        for (const auto& c : v->cells)
            s += " " + std::to_string(c.row) + "," + std::to_string(c.column) + ":" + describe(c.item) + ";";
        s += " }";
    }
    return s;
}

// Installs the factory for one test at a time. TearDown clears the global pointer before the
// factory member is destroyed, and a test that expects no factory relies on that.
class PanelControlTest : public ::testing::Test {
  protected:
    void SetUp() override { program_model_services().panel_widgets = &factory; }
    void TearDown() override { program_model_services().panel_widgets = nullptr; }
    FakeWidgetFactory factory;
};

TEST_F(PanelControlTest, DefaultWidgetPerDatatype) {
    struct Case {
        const char* what;
        int datatype;
        const char* metadata;
        bool editable;
        bool browse;
        const char* tree; // nullptr: no widget
    };
    // A combo's width is the longest item that is followed by a comma, kept between 2 and 12. In
    // "Sine,Triangle=3,Saw" that is "Triangle=3", whose 10 characters include the "=3"; in
    // "a,abcdefghijklmnop" only "a" counts, giving 2. The word "range" is recognised here in
    // capitals too, although it_enum_list treats "Range 1,2" as ordinary items.
    const Case cases[] = {
        {"bool", 4, "", true, false, "bitmap button_sm toggle f=100"},
        {"range list, case ignored", 0, "RANGE 0,9", true, false,
         "group f=900 { 0,0:edit style=0 width=0 f=900 tab=1; 0,1:spin buddy=edit f=100; }"},
        {"range list", 0, "range 1,128", true, false,
         "group f=900 { 0,0:edit style=0 width=0 f=900 tab=1; 0,1:spin buddy=edit f=100; }"},
        {"list sized by longest item before a comma", 0, "Sine,Triangle=3,Saw", true, false,
         "combo width=10 f=900"},
        {"list capped at 12", 0, "abcdefghijklmnopqrst,b", true, false, "combo width=12 f=900"},
        {"list last item not measured", 0, "a,abcdefghijklmnop", true, false, "combo width=2 f=900"},
        {"list at least 2", 0, "a,b,c", true, false, "combo width=2 f=900"},
        {"editable text", 1, "", true, false, "edit style=1 width=10 f=900"},
        {"editable int", 8, "", true, false, "edit style=8 width=10 f=900"},
        {"file name", 1, "wav", true, true,
         "group f=900 { 0,0:edit style=1 width=10 f=900 tab=1; 0,1:browse f=100 tab=2; }"},
        {"read-only float", 6, "", false, false, "label f=900"},
        {"read-only file name has no button", 1, "", false, true, "label f=900"},
        {"data type 2", 2, "", true, false, nullptr},
        {"unknown type", 9, "", true, false, nullptr},
    };
    for (const auto& c : cases) {
        TestParameter p(c.datatype, c.metadata, "0");
        p.editable = c.editable;
        p.browse = c.browse;
        CVisualOb* widget = p.create_panel_control();
        if (c.tree == nullptr) {
            EXPECT_EQ(widget, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(widget, nullptr) << c.what;
        EXPECT_EQ(describe(FakeWidgetFactory::of(widget)), c.tree) << c.what;
        // Checks the parts inside a group as well as the outer widget. Groups are skipped because
        // they are created with no parameter.
        for (const auto& v : factory.made) {
            if (v->kind != "group") {
                EXPECT_EQ(v->watched, &p) << c.what << " " << v->kind;
            }
        }
        // The visuals hold pointers to p, which ends with this pass, and the next row must see
        // only its own widgets.
        factory.made.clear();
    }
}

TEST_F(PanelControlTest, PluginValueKnobShowsItsDisplayTextBeside) {
    // Data type 7 becomes a knob that watches the parameter and a label that watches a ParamMsgMap
    // instead. The map answers get_value_text() with the parameter's display text, here "0.25".
    TestParameter p(7, "", "0.25");
    CVisualOb* widget = p.create_panel_control();
    ASSERT_NE(widget, nullptr);
    FakeVisual* group = FakeWidgetFactory::of(widget);
    EXPECT_EQ(describe(group), "group f=900 { 0,0:bitmap knob_sm f=100 tab=1; 0,1:label f=900; }");
    EXPECT_EQ(group->cells[0].item->watched, &p);

    // The label watches a display-text map of the parameter, which the group owns.
    ASSERT_EQ(group->maps.size(), 1u);
    ParamMsgMap* map = group->maps[0].get();
    EXPECT_EQ(map->get_kind(), ParamMsgMap::KIND_DISPLAY_TEXT);
    EXPECT_EQ(map->get_parameter(), &p);
    EXPECT_EQ(group->cells[1].item->watched, map);
    EXPECT_EQ(map->get_value_text(), "0.25");
}

TEST(GenericParameterHeadless, NoFactoryNoWidget) {
    // Without an installed factory the answer is null, so callers have to check the result.
    TestParameter p(1, "", "x");
    EXPECT_EQ(p.create_panel_control(), nullptr);
}

} // namespace
} // namespace kv
