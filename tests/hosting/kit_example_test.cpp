// The module kit's example library, as a user installs it: found in a sub-folder of the module
// folder, offered for insertion under that sub-folder, placed in a patch, and played through the
// render tool, whose output numpy judges against tanh.

#include <gtest/gtest.h>

#include "editors/module_families.h"
#include "hosting/plugin.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "tools/patch_builder.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {
namespace {

std::string quoted_path(const std::string& path) {
    return shell_quoted(path);
}

// One module folder for the suite, installed into the program's catalogue once.
class KitExampleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        register_all_modules();
        modules_ = new TempDir;
        const std::string folder = modules_->make_folder("Effects");
        std::filesystem::copy_file(KV_KIT_SOFT_CLIP_PATH, folder + "/kit_soft_clip.kvp");
        // A box asked for while no services were installed waits for the next ones installed: one
        // an earlier test of this program left is no message of this scan's.
        {
            platform::RecordingUserServices earlier;
            platform::set_user_services(&earlier);
            platform::set_user_services(nullptr);
        }
        platform::RecordingUserServices ui;
        platform::set_user_services(&ui);
        ModuleFactory::Instance().ScanModuleFolder(modules_->path(), KIND_MODULE_PLUGIN, "");
        platform::set_user_services(nullptr);
        scan_messages_ = new std::vector<std::string>;
        for (const auto& box : ui.message_boxes) scan_messages_->push_back(box.text);
    }
    static void TearDownTestSuite() {
        delete modules_;
        delete scan_messages_;
    }
    static TempDir* modules_;
    static std::vector<std::string>* scan_messages_;
};
TempDir* KitExampleTest::modules_ = nullptr;
std::vector<std::string>* KitExampleTest::scan_messages_ = nullptr;

TEST_F(KitExampleTest, TheSoftClipIsFoundOfferedAndPlaysTanhOfItsInput) {
    ASSERT_TRUE(scan_messages_->empty()) << scan_messages_->front();
    TempDir dir;
    ModuleFactory& catalogue = ModuleFactory::Instance();

    // Offered in the structure view's Insert menu, under the sub-folder it lies in.
    auto* record = dynamic_cast<Module_Info_Plugin*>(catalogue.FindModule("Kit Soft Clip"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetName(), "Soft Clip");
    EXPECT_EQ(record->GetGroupName(), "Effects");
    EXPECT_EQ(record->GetFlags() & (MI_STRUCTURE_VIEW | MI_OBSOLETE), MI_STRUCTURE_VIEW);
    EXPECT_EQ(record->GetSdkVersion(), 101500);
    ASSERT_EQ(record->GetPlugs().size(), 3u);
    EXPECT_EQ(record->GetPlugs()[2].get_name(), "Drive");

    // A sine into the clipper; the speakers hear the sine on the left, the clipper on the right.
    const std::string document = dir / "soft_clip.kv1";
    ASSERT_TRUE(save_document(document, [](patch_builder& p) {
        CUG* osc = p.add("Oscillator", "Sine", 40, 40);
        CUG* clip = p.add("Kit Soft Clip", "Clip", 200, 40);
        CUG* speakers = p.add("Audio Out", "Speakers", 360, 40);
        p.set(osc, "Waveform", "0");
        p.set(osc, "Pitch", "5");
        p.set(clip, "Drive", "2.5");
        p.wire(osc, "Audio Out", clip, "Signal In");
        p.wire(osc, "Audio Out", speakers, "Left (Mono)");
        p.wire(clip, "Signal Out", speakers, "Right");
    }));

    const std::string out = dir / "soft_clip.wav";
    const judge_result render =
        run_judge(quoted_path(KV_RENDER_PATH) + " --modules " + quoted_path(modules_->path()) + " " +
                  quoted_path(document) + " " + quoted_path(out) + " 0.5");
    ASSERT_EQ(render.exit_code, 0) << render.output;
    const judge_result judged =
        run_judge("/usr/bin/python3 " +
                  quoted_path(std::string(KV_SOURCE_DIR) + "/tests/hosting/soft_clip_reference.py") + " " +
                  quoted_path(out) + " 2.5");
    EXPECT_EQ(judged.exit_code, 0) << judged.output;
}

// Without the module folder, the same document still renders: the clipper stands silent on its
// placeholder, so the speakers get no right channel and play the oscillator on both. The render
// names the missing type and says it lacks it.
TEST_F(KitExampleTest, WithoutItsLibraryThePatchPlaysOnWithoutTheClipper) {
    TempDir dir;
    const std::string document = dir / "clip.kv1";
    ASSERT_TRUE(save_document(document, [](patch_builder& p) {
        CUG* osc = p.add("Oscillator", "Sine", 40, 40);
        CUG* clip = p.add("Kit Soft Clip", "Clip", 200, 40);
        CUG* speakers = p.add("Audio Out", "Speakers", 360, 40);
        p.wire(osc, "Audio Out", clip, "Signal In");
        p.wire(osc, "Audio Out", speakers, "Left (Mono)");
        p.wire(clip, "Signal Out", speakers, "Right");
    }));
    const std::string out = dir / "clip.wav";
    const judge_result render =
        run_judge("env KORVANTIS_CONFIG_DIR=" + quoted_path(dir / "config") +
                  " KORVANTIS_HOME=" + quoted_path(dir / "home") + " " + quoted_path(KV_RENDER_PATH) + " " +
                  quoted_path(document) + " " + quoted_path(out) + " 0.25");
    ASSERT_EQ(render.exit_code, 5) << render.output;
    EXPECT_NE(render.output.find(
                  "module plug-in 'Kit Soft Clip' is not installed: no library in the module folder " +
                  (dir / "home") + "/modules describes it"),
              std::string::npos)
        << render.output;
    // The oscillator's default saw (5 V peak, rms near 0.29 once faded in) on both channels.
    const judge_result levels = run_judge(
        "/usr/bin/python3 -c 'import sys, numpy as np; d = open(sys.argv[1], \"rb\").read(); "
        "f = np.frombuffer(d[d.find(b\"data\") + 8:], dtype=\"<f4\").reshape(-1, 2)[441:]; "
        "print(round(float(np.sqrt(np.mean(f[:, 0] ** 2))), 2), float(np.max(np.abs(f[:, 1] - f[:, 0]))))' " +
        quoted_path(out));
    std::istringstream in(levels.output);
    double rms = 0;
    double difference = -1;
    ASSERT_TRUE(in >> rms >> difference) << levels.output;
    EXPECT_NEAR(rms, 0.29, 0.02);
    EXPECT_EQ(difference, 0.0);
}

} // namespace
} // namespace kv::test
