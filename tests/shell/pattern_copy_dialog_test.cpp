// The "Pattern Copy" dialog: its opening fields, "Copy ->" copying at once and staying open, and
// fields outside 0..31 stopping the copy or the close with a message.
#include "shell/pattern_copy_dialog.h"

#include "editors/module_families.h"
#include "editors/pattern_sequencer.h"
#include "model/catalogue/module_factory.h"
#include "platform/framework/user_services.h"
#include "platform/gui/property_sheet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv {
namespace {

using pc = dlg_pattern_copy;

// Every test runs on a real step sequencer with user services that record messages instead of
// showing them. The sequencer carries a marker, note 72 in the first step of pattern 4, and copied
// finds the marker in the other patterns, so a test sees exactly where a copy went. The services
// are registered by pointer to the member ui, which is why the destructor takes them out again
// before ui is destroyed.
class PatternCopyDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { register_all_modules(); }
    PatternCopyDialogTest() { platform::set_user_services(&ui); }
    ~PatternCopyDialogTest() override { platform::set_user_services(nullptr); }
    // A step sequencer on pattern 4, whose first step holds note 72 over 3 steps.
    std::unique_ptr<CStepSeq2> sequencer() {
        // The module stays owned as a CUG until the cast has succeeded, so a failed cast still
        // frees it on return. Ownership moves to the typed pointer only after the release.
        std::unique_ptr<CUG> m{ModuleFactory::Instance().CreateModule("Step Sequencer")};
        auto* typed = dynamic_cast<CStepSeq2*>(m.get());
        EXPECT_NE(typed, nullptr);
        if (typed == nullptr) return nullptr;
        (void)m.release();
        std::unique_ptr<CStepSeq2> s(typed);
        s->SetPattern(4);
        s->SetStepCount(3);
        s->SetStepNote(72);
        return s;
    }
    // Pattern 4 is skipped because it holds the marker from the start. The result is in ascending
    // pattern order, so it can be compared directly with a list such as 5, 10, 11, 12.
    static std::vector<int> copied(CStepSeq2& s) {
        std::vector<int> out;
        for (int p = 0; p < CPattSeq::pattern_count; ++p)
            if (p != 4 && s.GetStep(p, 0).note == 72) out.push_back(p);
        return out;
    }
    platform::RecordingUserServices ui;
};

TEST_F(PatternCopyDialogTest, OpensOnTheCurrentPatternAndCopiesAtOnceStayingOpen) {
    auto s = sequencer();
    ASSERT_NE(s, nullptr);
    pc dialog(*s);
    platform::MemoryPageControls c(pc::Template());
    dialog.OnInitDialog(c);
    EXPECT_EQ(c.GetWindowText(pc::IDC_FROM), "4");
    EXPECT_EQ(c.GetWindowText(pc::IDC_FIRST), "5");
    EXPECT_EQ(c.GetWindowText(pc::IDC_LAST), "5");
    EXPECT_TRUE(copied(*s).empty()) << "opening copies nothing";
    c.Click(dialog, pc::IDC_COPY);
    EXPECT_EQ(copied(*s), std::vector<int>{5});
    EXPECT_EQ(s->GetPatternStepCount(5), 3);
    // A second copy from the same open dialog, to a range.
    c.Type(dialog, pc::IDC_FIRST, "10");
    c.Type(dialog, pc::IDC_LAST, "12");
    c.Click(dialog, pc::IDC_COPY);
    EXPECT_EQ(copied(*s), (std::vector<int>{5, 10, 11, 12}));
    // Last below first copies nothing; Close copies nothing more.
    c.Type(dialog, pc::IDC_FIRST, "20");
    c.Type(dialog, pc::IDC_LAST, "15");
    c.Click(dialog, pc::IDC_COPY);
    EXPECT_TRUE(dialog.OnApply(c));
    EXPECT_EQ(copied(*s), (std::vector<int>{5, 10, 11, 12}));
    EXPECT_TRUE(ui.message_boxes.empty());
}

TEST_F(PatternCopyDialogTest, AFieldOutsideItsLimitsStopsTheCopyAndTheClose) {
    const struct {
        int field;
        const char* typed;
    } cases[] = {{pc::IDC_FROM, "-1"}, {pc::IDC_FROM, "32"},    {pc::IDC_FIRST, "32"},
                 {pc::IDC_LAST, "40"}, {pc::IDC_LAST, "seven"}, {pc::IDC_FIRST, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " \"" + c.typed + "\"");
        // A fresh sequencer and dialog for each row keep one refused field from affecting the
        // next.
        auto s = sequencer();
        ASSERT_NE(s, nullptr);
        ui.message_boxes.clear();
        pc dialog(*s);
        platform::MemoryPageControls controls(pc::Template());
        dialog.OnInitDialog(controls);
        controls.Type(dialog, c.field, c.typed);
        controls.Click(dialog, pc::IDC_COPY);
        // The refused copy gives one message and puts the focus on the field at fault; the refused
        // close then adds a second message, hence 2 below.
        EXPECT_EQ(ui.message_boxes.size(), 1u);
        EXPECT_EQ(controls.GetFocus(), c.field);
        EXPECT_FALSE(dialog.OnApply(controls));
        EXPECT_EQ(ui.message_boxes.size(), 2u);
        EXPECT_TRUE(copied(*s).empty());
    }
}

TEST_F(PatternCopyDialogTest, WithTheLastPatternCurrentTheRangeMustBeChangedFirst) {
    auto s = sequencer();
    ASSERT_NE(s, nullptr);
    // The proposed first target is the current pattern plus one, here 31 + 1 = 32, which is past
    // the limit of 31. The copy is therefore refused until the user types another range.
    s->SetPattern(31);
    pc dialog(*s);
    platform::MemoryPageControls c(pc::Template());
    dialog.OnInitDialog(c);
    EXPECT_EQ(c.GetWindowText(pc::IDC_FIRST), "32");
    c.Click(dialog, pc::IDC_COPY);
    EXPECT_EQ(ui.message_boxes.size(), 1u);
    EXPECT_EQ(c.GetFocus(), pc::IDC_FIRST);
}

} // namespace
} // namespace kv
