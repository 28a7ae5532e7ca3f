// The two filter-debugging modules: placed in a patch they play without error, feed 0 V, and
// keep their number of test points through a document.

#include "modules/sound/freq_resp.h"

#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"
#include "support/temp_dir.h"
#include "tools/module_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// Checks the catalogue records behind the two modules. The record pointers are asserted first
// because everything after dereferences them, and flags are compared whole, so an extra flag fails
// just as a missing one does.
TEST(FilterTestModules, Records) {
    test::register_catalogue();
    const Module_Info* resp = ModuleFactory::Instance().FindModule("Freq Response Test");
    const Module_Info* thrasher = ModuleFactory::Instance().FindModule("Thrasher");
    ASSERT_NE(resp, nullptr);
    ASSERT_NE(thrasher, nullptr);
    EXPECT_EQ(resp->GetLegacyNumber(), 59);
    EXPECT_EQ(resp->GetFlags(), MI_STRUCTURE_VIEW | MI_ENGINE_PLUG_LIST);
    EXPECT_EQ(thrasher->GetLegacyNumber(), 22);
    EXPECT_EQ(thrasher->GetCategory(), "Debug");
    // The size check has to stop the test, since plugs[3] would otherwise index past a shorter
    // list. The default of 20 is also what the document test below expects of the module it leaves
    // unedited.
    for (const Module_Info* record : {resp, thrasher}) {
        const InterfaceObjectArray& plugs = record->GetPlugs();
        ASSERT_EQ(plugs.size(), 4u);
        EXPECT_EQ(plugs[3].get_name(), "Number of test points");
        EXPECT_EQ(plugs[3].get_datatype(), DT_DOUBLE);
        EXPECT_EQ(plugs[3].get_default(), "20");
    }
    EXPECT_EQ(resp->GetPlugs()[0].get_flags(), IO_NO_POLYPHONY);
    EXPECT_EQ(thrasher->GetPlugs()[1].get_name(), "Freq");
    EXPECT_EQ(thrasher->GetPlugs()[2].get_name(), "Resonance");
}

// Between an oscillator and what would be the filter: nothing moves, the outputs read 0 V, the
// response test never runs, the thrasher's start delay is under 16 samples.
TEST(FilterTestModules, PlayInAPatchWithoutDoingAnything) {
    // Declared before the rig, so both clock objects outlive it: locals are destroyed in reverse
    // order.
    platform::FakeClock clock(0, 5'000'000'000);
    platform::ScopedClock installed(clock);
    test::module_rig rig(44100.0f, 64);
    ug_base* osc = rig.add("Oscillator");
    ug_base* resp = rig.add("Freq Response Test");
    auto* thrasher = dynamic_cast<UThrasher*>(rig.add("Thrasher"));
    ASSERT_NE(thrasher, nullptr);
    rig.connect(osc, "Audio Out", resp, "Signal in");
    rig.connect(osc, "Audio Out", thrasher, "Signal in");
    test::rig_capture* captures[] = {rig.capture(resp, "Osc Freq"), rig.capture(resp, "Flt Freq"),
                                     rig.capture(thrasher, "Freq"), rig.capture(thrasher, "Resonance")};
    rig.run(1000);
    for (test::rig_capture* c : captures) {
        // An empty capture would pass the loops below without comparing anything, so the full 1000
        // samples are required first.
        ASSERT_EQ(c->samples.size(), 1000u);
        for (float x : c->samples) ASSERT_EQ(x, 0.0f);
        // Zero samples alone could still come from an output announced as running; no recorded
        // state change may be ST_RUN.
        for (const auto& s : c->states) EXPECT_NE(s.state, ST_RUN);
    }
    EXPECT_FALSE(rig.master().is_in_run_list(resp));
    // Read after the 1000 samples have run; any value from 0 to 15 passes.
    EXPECT_GE(thrasher->next_action_time, 0);
    EXPECT_LT(thrasher->next_action_time, 16);
}

// Takes ownership of the embedded files it is handed and drops them, so opening a document here
// extracts nothing.
class quiet_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

TEST(FilterTestModules, TestPointsSurviveADocument) {
    test::register_catalogue();
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    quiet_host host;
    program_model_services().documents = &host;
    test::TempDir dir;
    {
        // This document lives only in the inner block and is gone before the second is opened, so
        // the values checked later come from the saved file.
        CKorvantisDocBase document;
        ASSERT_TRUE(document.OnNewDocument());
        CContainer& main = *document.GetMainContainer();
        for (const char* type : {"Freq Response Test", "Thrasher"}) {
            auto* m = static_cast<CUG*>(main.AddChild(CDocOb::CreateModuleByName(type)));
            ASSERT_NE(m, nullptr) << type;
            m->Initialise(false);
            // The title is the key by which each module is found again, both for the edit below
            // and after reloading.
            m->SetTitle(type);
        }
        // Only the Thrasher is changed, to a value other than the default 20. After reloading, 35
        // shows that an edited value was stored, and 20 on the other module shows that the edit
        // did not spread.
        for (CDocOb* child : main.GetChildren())
            if (auto* m = dynamic_cast<CUG*>(child); m && m->GetTitle() == "Thrasher")
                m->FindPlug("Number of test points")->SetValueText("35");
        ASSERT_TRUE(document.OnSaveDocument(dir / "debug.kv1"));
    }
    CKorvantisDocBase reread;
    ASSERT_TRUE(reread.OnOpenDocument(dir / "debug.kv1"));
    int found = 0;
    for (CDocOb* child : reread.GetMainContainer()->GetChildren()) {
        auto* m = dynamic_cast<CUG*>(child);
        // Children that are not a CUG give null from the cast and are skipped, as are modules with
        // other titles.
        if (!m || (m->GetTitle() != "Thrasher" && m->GetTitle() != "Freq Response Test")) continue;
        ++found;
        const double want = m->GetTitle() == "Thrasher" ? 35.0 : 20.0;
        // Compared as numbers, so a reloaded text of 35 or 35.0 passes alike.
        EXPECT_EQ(std::stod(m->FindPlug("Number of test points")->get_value_text()), want) << m->GetTitle();
    }
    // Without this count, a reloaded document that had lost the modules would pass, because the
    // loop would check nothing.
    EXPECT_EQ(found, 2);
    platform::set_user_services(nullptr);
}

} // namespace
} // namespace kv
