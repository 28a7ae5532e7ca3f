/*
 * Drives the float-to-bool converter without a window: a float is set through feature 0, and a
 * variable_bool attached to the control at feature 1 shows the result. Each side writes to the
 * other, so the expected values depend on which was written last. The remaining tests check that
 * the object describes no features and takes no space, and that its catalogue record can create it
 * only once install_panel_elements() has run.
 */
#include "panels/ui_float_to_bool2.h"

#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "panels/feature_elements.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv::test {
namespace {

// The float variable and the bool control the owning module binds to by index.
variable_float& in_of(ui_float_to_bool2& converter) {
    generic_feature* in = converter.FindFeatureB(0);
    EXPECT_NE(dynamic_cast<variable_float*>(in), nullptr) << "index 0 is the float In";
    return *dynamic_cast<variable_float*>(in);
}

TEST(FloatToBoolPanelObject, InAboveZeroSwitchesOutAndOutWritesTenOrZeroBack) {
    const struct {
        float in;
        bool out;
    } cases[] = {{0.0f, false}, {0.0001f, true}, {-3.0f, false}, {7.5f, true}};
    for (const auto& c : cases) {
        ui_float_to_bool2 converter;
        // The wired bool starts opposite to the expected result, so the write must really happen;
        // attaching reports it at once, which puts 10 or 0 into In.
        variable_bool wired{!c.out};
        ASSERT_NE(converter.FindFeatureControl(1), nullptr);
        ASSERT_TRUE(converter.FindFeatureControl(1)->attach_to(&wired));
        // For In 0.0001 the bool starts false, so attaching leaves 0 in In and the next write has
        // to raise the bool. For In 0 it starts true, In becomes 10, and writing 0 has to clear
        // it.
        EXPECT_EQ(in_of(converter).get_value(), c.out ? 0.0f : 10.0f) << "attach reports the wired value";
        in_of(converter).set_value(c.in);
        EXPECT_EQ(wired.get_value(), c.out) << "In " << c.in;
    }

    ui_float_to_bool2 converter;
    variable_bool wired{false};
    ASSERT_TRUE(converter.FindFeatureControl(1)->attach_to(&wired));
    in_of(converter).set_value(0.25f);
    ASSERT_TRUE(wired.get_value());
    const struct {
        bool out;
        float in;
    } back[] = {{false, 0.0f}, {true, 10.0f}, {false, 0.0f}};
    // In holds 0.25 at first. Each entry flips the bool, and true writes the fixed 10, so the
    // earlier 0.25 does not come back.
    for (const auto& b : back) {
        wired.set_value(b.out);
        EXPECT_EQ(in_of(converter).get_value(), b.in) << "Out " << b.out;
        EXPECT_EQ(wired.get_value(), b.out) << "writing In back leaves Out as reported";
    }

    // Unwired, Out writes nowhere and In still converts without harm.
    ui_float_to_bool2 lone;
    in_of(lone).set_value(3.0f);
    EXPECT_EQ(in_of(lone).get_value(), 3.0f);
}

TEST(FloatToBoolPanelObject, HasOnlyIndexedFeaturesAndNeverTakesRoom) {
    ui_float_to_bool2 converter;
    feature_info info;
    for (int index = 0; index < 3; ++index)
        EXPECT_FALSE(converter.GetFeature(index, info)) << "nothing is described, index " << index;
    // Each index answers through one lookup only: 0 as the float, 1 as the control. The other
    // lookup gives null.
    EXPECT_EQ(converter.FindFeatureB(1), nullptr);
    EXPECT_EQ(converter.FindFeatureControl(0), nullptr);
    EXPECT_EQ(converter.FindFeatureControl(2), nullptr);

    converter.SetRect({10, 20, 110, 60});
    const VisualRect empty{};
    EXPECT_EQ(converter.GetRect(), empty);
    EXPECT_EQ(converter.GetClientRect(), empty);
    EXPECT_EQ(converter.GetPreferredSize(), (VisualSize{0, 0}));
    EXPECT_FALSE(converter.HitTest({0, 0}));
}

// Start-up gives the record its panel object and leaves the record as it was.
TEST(FloatToBoolPanelObject, TheRecordMakesItAtStartUp) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    // The catalogue is shared by the whole process, so the record is added only if it is not there
    // yet.
    if (catalogue.FindModule("FloatToBool2") == nullptr)
        catalogue.RegisterModule(make_builtin_record(*find_builtin_record("FloatToBool2")));
    auto* record = dynamic_cast<Module_Info2*>(catalogue.FindModule("FloatToBool2"));
    ASSERT_NE(record, nullptr);
    const int32_t flags = record->GetFlags();
    EXPECT_EQ(record->CreateVisual(), nullptr) << "no panel object before start-up";
    install_panel_elements();
    visual_object* visual = record->CreateVisual();
    auto* made = dynamic_cast<ui_float_to_bool2*>(visual);
    ASSERT_NE(made, nullptr);
    // CreateVisual() returns a raw pointer that the test has to delete, so it is taken over before
    // the remaining checks.
    std::unique_ptr<ui_float_to_bool2> owned(made);
    EXPECT_TRUE(made->IsFlagSet(VF_OWNED));
    EXPECT_EQ(record->GetFlags(), flags);
}

} // namespace
} // namespace kv::test
