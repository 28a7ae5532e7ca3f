// Every module type of the catalogue, its audio inputs wired from a source this build cannot run,
// as a document opened from disk finds it: a container of a type the build does not know (one
// damaged byte in its type name), a module plug-in that is not installed, a hosted plug-in whose
// file is gone. Played through the engine, the module must neither crash (the sanitizers and the
// audio-thread guard watch) nor hear anything from the missing source: its outputs are the
// samples it gives when a muted module feeds those inputs.

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "hosting/plugin.h"
#include "hosting/plugins_not_loaded.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "platform/framework/user_services.h"
#include "support/engine_run.h"
#include "support/temp_dir.h"
#include "tools/engine_harness.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A namespace of its own: the folder's tests compile several to a unit.
namespace kv::missing_source {
namespace {

constexpr int32_t block = 96;
constexpr int blocks = 8;

// What feeds the module's audio inputs.
enum class feed {
    damaged_container, // a container of an unknown type, holding an oscillator
    missing_module,    // a module plug-in that is not installed
    missing_vst,       // a hosted plug-in whose file is not there
    muted_silent,      // a muted oscillator, the inputs holding 0 V (what the damaged container gives)
    muted,             // a muted oscillator, the inputs keeping their own values
};

const char* name_of(feed f) {
    switch (f) {
    case feed::damaged_container:
        return "damaged_container";
    case feed::missing_module:
        return "missing_module";
    case feed::missing_vst:
        return "missing_vst";
    case feed::muted_silent:
        return "muted_silent";
    case feed::muted:
        return "muted";
    }
    return "?";
}

std::unique_ptr<engine_module> make_probe() {
    return std::make_unique<test::ug_test_recorder>(1);
}

// A type id one byte off "Container": what the open finds in a damaged file.
Module_Info& damaged_container_record() {
    static Module_Info record("Contai?er");
    return record;
}

// A module plug-in type that the catalogue never listed: the oscillator's plugs under another id.
Module_Info& gone_module_record() {
    static Module_Info record("MS Gone Module", "", -1, -1, editor_factory<CPlugin>(),
                              ModuleFactory::Instance().FindModule("Oscillator")->GetEngineFactory(),
                              MI_STRUCTURE_VIEW, "", -1);
    return record;
}

void register_types() {
    static bool done = false;
    if (done) return;
    done = true;
    register_all_modules();
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        "MS Probe", "", -1, -1, nullptr, &make_probe, MI_STRUCTURE_VIEW, "", -1));
}

bool has_audio_input(const Module_Info& record) {
    for (const InterfaceObject& d : record.GetPlugs())
        if (d.get_direction() == DR_IN && d.get_datatype() == DT_FSAMPLE) return true;
    return false;
}

struct sweep_case {
    std::string type;
    feed source;
};

void PrintTo(const sweep_case& c, std::ostream* os) {
    *os << c.type << " fed by " << name_of(c.source);
}

std::vector<sweep_case> catalogue_cases() {
    register_types();
    std::vector<sweep_case> cases;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if (!record || record->GetEngineFactory() == nullptr || !has_audio_input(*record) || id == "MS Probe")
            continue;
        for (const feed f : {feed::damaged_container, feed::missing_module, feed::missing_vst})
            cases.push_back({id, f});
    }
    return cases;
}

CUG* add(CContainer& container, CUG* module) {
    container.AddChild(std::unique_ptr<CUG>(module));
    module->Initialise(false);
    return module;
}
CUG* add(CContainer& container, const std::string& type) {
    std::unique_ptr<CUG> made = CDocOb::CreateModuleByName(type);
    EXPECT_NE(made, nullptr) << type;
    return made != nullptr ? add(container, made.release()) : nullptr;
}

// Each audio output of a module, as a probe heard it, sample for sample (bit patterns, so that
// NaN compares too).
using heard_outputs = std::vector<std::vector<uint32_t>>;

// Builds the main container's graph and plays it for some blocks; what each probe among its
// children heard, in the order of the children. Every other child module is handed to `other`
// while the graph still stands.
heard_outputs play_probes(CContainer& main, const std::function<void(CUG&)>& other = {}) {
    test::engine_harness h(block);
    document_graph_builder builder(main);
    ug_base* root = builder.build(h.master);
    if (root == nullptr) {
        ADD_FAILURE() << "no graph";
        return {};
    }
    {
        test::engine_run run(h.master, *root);
        for (int i = 0; i < blocks; ++i) h.step(block);
    }
    heard_outputs heard;
    for (CDocOb* child : main.GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr) continue;
        if (module->GetRecord() == nullptr || module->GetRecord()->GetId() != "MS Probe") {
            if (other) other(*module);
            continue;
        }
        auto* twin = dynamic_cast<test::ug_test_recorder*>(module->GetDspObject());
        heard.emplace_back();
        if (twin == nullptr) continue;
        for (const float x : twin->heard) heard.back().push_back(std::bit_cast<uint32_t>(x));
    }
    builder.delete_engine_graph();
    return heard;
}

class MissingSourceTest : public ::testing::TestWithParam<sweep_case> {
  protected:
    void SetUp() override {
        register_types();
        platform::set_user_services(&ui);
    }
    void TearDown() override { platform::set_user_services(nullptr); }

    // The module, `source` into its audio inputs and a probe on each audio output, saved and
    // opened again; then played for some blocks.
    heard_outputs play(feed source) {
        const std::string path = dir / (std::string(name_of(source)) + ".kv1");
        box_ = nullptr;
        gone_ = nullptr;
        vst_ = nullptr;
        muted_ = nullptr;
        {
            CKorvantisDocBase document;
            EXPECT_TRUE(document.OnNewDocument());
            CContainer& main = *document.GetMainContainer();
            CUG* module = add(main, GetParam().type);
            if (module == nullptr) return {};
            std::vector<CPlug2*> inputs;
            for (CPlug2* p : module->GetPlugs()) {
                if (p->GetDatatype() != DT_FSAMPLE || p->IsGuiPlug()) continue;
                if (p->GetDirection() == DR_IN) {
                    inputs.push_back(p);
                } else if (p->GetDirection() == DR_OUT) {
                    EXPECT_NE(main.AddWire(p, add(main, "MS Probe")->FindPlug("In0")), nullptr);
                }
            }
            for (CPlug2* in : inputs) feed_input(main, source, *in);
            EXPECT_TRUE(document.OnSaveDocument(path));
        }
        ui.message_boxes.clear();
        CKorvantisDocBase document;
        EXPECT_TRUE(document.OnOpenDocument(path));
        CContainer& main = *document.GetMainContainer();
        // What a player says before it plays: the missing source, by its name.
        const std::vector<std::string> said = plugins_not_loaded(main);
        const char* named = source == feed::damaged_container ? "Contai?er"
                            : source == feed::missing_module  ? "MS Gone Module"
                            : source == feed::missing_vst     ? "MS Gone Plugin.so"
                                                              : nullptr;
        if (named != nullptr) {
            EXPECT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
            EXPECT_NE(::testing::PrintToString(said).find(named), std::string::npos) << named;
        } else {
            EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
        }
        return play_probes(main, [this](CUG& module) {
            const std::string id =
                module.GetRecord() != nullptr ? module.GetRecord()->GetId() : std::string();
            // The source the file names is there, and stays out of the engine.
            const bool source = dynamic_cast<CContainer*>(&module) != nullptr ||
                                dynamic_cast<CPlugin*>(&module) != nullptr ||
                                dynamic_cast<Ctl_VST_Plugin*>(&module) != nullptr;
            if (source && id != GetParam().type) {
                EXPECT_EQ(module.GetDspObject(), nullptr) << id;
            }
            if (dynamic_cast<CContainer*>(&module) != nullptr) {
                EXPECT_TRUE(module.HasMissingType());
            }
        });
    }

    // Wires `in` from the source, or gives it its value when nothing feeds it.
    void feed_input(CContainer& main, feed source, CPlug2& in) {
        switch (source) {
        case feed::muted_silent:
        case feed::muted: {
            if (source == feed::muted_silent) in.SetValueText("0");
            if (muted_ == nullptr) {
                muted_ = add(main, "Oscillator");
                muted_->SetMuteByte(true);
            }
            ASSERT_NE(main.AddWire(muted_->FindPlug("Audio Out"), &in), nullptr);
            return;
        }
        case feed::damaged_container: {
            if (box_ == nullptr) {
                box_ = static_cast<CContainer*>(add(main, "Container"));
                CUG* oscillator = add(*box_, "Oscillator");
                wall_out_ = box_->FindContainerIoPlug();
                ASSERT_NE(wall_out_, nullptr);
                ASSERT_NE(wall_out_->Connect(&in), nullptr);
                ASSERT_NE(oscillator->FindPlug("Audio Out")->Connect(wall_out_->GetPartner()), nullptr);
                box_->SetRecord(&damaged_container_record());
                return;
            }
            ASSERT_NE(main.AddWire(wall_out_, &in), nullptr);
            return;
        }
        case feed::missing_module: {
            if (gone_ == nullptr) gone_ = add(main, new CPlugin(&gone_module_record()));
            ASSERT_NE(main.AddWire(gone_->FindPlug("Audio Out"), &in), nullptr);
            return;
        }
        case feed::missing_vst: {
            if (vst_ == nullptr) {
                vst_ = dynamic_cast<Ctl_VST_Plugin*>(add(main, "VST Plugin"));
                ASSERT_NE(vst_, nullptr);
                vst_->SetPluginFile("MS Gone Plugin.so");
            }
            ASSERT_NE(main.AddWire(vst_->FindPlug("Signal Out"), &in), nullptr);
            return;
        }
        }
    }

    platform::RecordingUserServices ui;
    test::TempDir dir;
    CContainer* box_ = nullptr;
    CPlug2* wall_out_ = nullptr;
    CUG* gone_ = nullptr;
    Ctl_VST_Plugin* vst_ = nullptr;
    CUG* muted_ = nullptr;
};

// A container of an unknown type stays in the patch but never plays: what it fed reads silence.
// Missing plug-ins are muted, so what they fed reads its own value, as if no wire came.
TEST_P(MissingSourceTest, TheModuleHearsSilenceOrItsOwnValuesAndNeverTheMissingSource) {
    const sweep_case& c = GetParam();
    const heard_outputs missing = play(c.source);
    ASSERT_FALSE(HasFailure());
    const heard_outputs expected =
        play(c.source == feed::damaged_container ? feed::muted_silent : feed::muted);
    ASSERT_EQ(missing.size(), expected.size());
    for (size_t i = 0; i < missing.size(); ++i) {
        EXPECT_EQ(missing[i].size(), static_cast<size_t>(block * blocks)) << "output " << i;
        EXPECT_TRUE(missing[i] == expected[i]) << "output " << i << " differs from the unwired module's";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, MissingSourceTest, ::testing::ValuesIn(catalogue_cases()),
                         [](const auto& info) {
                             std::string name = info.param.type + "_" + name_of(info.param.source);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The same types, each in a document that lacks one of the module's plugs: its first, a middle
// one or its last among those the engine builds. Modules find their plugs by their place in their
// description, so a plug gone from the document must not move the others; the module plays as if
// the plug were there and unwired.
enum class lacking { first, middle, last };

const char* name_of(lacking l) {
    switch (l) {
    case lacking::first:
        return "first";
    case lacking::middle:
        return "middle";
    case lacking::last:
        return "last";
    }
    return "?";
}

struct lacking_case {
    std::string type;
    lacking plug;
};

void PrintTo(const lacking_case& c, std::ostream* os) {
    *os << c.type << " without its " << name_of(c.plug) << " plug";
}

std::vector<lacking_case> lacking_cases() {
    register_types();
    std::vector<lacking_case> cases;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        // Obsolete types are replaced when a document is read and never saved.
        if (!record || record->GetEngineFactory() == nullptr || id == "MS Probe" ||
            (record->GetFlags() & MI_OBSOLETE) != 0)
            continue;
        for (const lacking l : {lacking::first, lacking::middle, lacking::last}) cases.push_back({id, l});
    }
    return cases;
}

// The plugs of a module that a document may lack: those with an engine side that are not spares.
// Plugs the patch memory stores are left: the container's parameter table names them, and a
// module without one is not saved.
std::vector<CPlug2*> fixed_plugs(CUG& module) {
    std::vector<CPlug2*> fixed;
    const std::vector<CPlug2*> plugs = module.GetPlugs();
    const std::vector<int> dsp = module.GetDspPlugIndices();
    constexpr int not_lost = IO_AUTODUPLICATE | IO_CUSTOMISABLE | IO_PATCH_STORE | IO_UI_PATCH_STORE;
    for (size_t i = 0; i < plugs.size(); ++i)
        if (dsp[i] >= 0 && (plugs[i]->GetFlags() & not_lost) == 0 &&
            plugs[i]->GetDirection() != DR_CONTAINER_IO)
            fixed.push_back(plugs[i]);
    return fixed;
}

class LackingPlugTest : public ::testing::TestWithParam<lacking_case> {
  protected:
    void SetUp() override {
        register_types();
        platform::set_user_services(&ui);
    }
    void TearDown() override { platform::set_user_services(nullptr); }

    // The module with a probe on each audio output but the chosen plug, saved with or without
    // that plug and opened again; then played for some blocks. Empty when the module has no plug
    // to lose; none when the program never saves the type (types it replaces when it reads them).
    std::optional<heard_outputs> play(bool without) {
        const std::string path = dir / (without ? "without.kv1" : "with.kv1");
        {
            CKorvantisDocBase document;
            EXPECT_TRUE(document.OnNewDocument());
            CContainer& main = *document.GetMainContainer();
            CUG* module = add(main, GetParam().type);
            if (module == nullptr) return {};
            const std::vector<CPlug2*> fixed = fixed_plugs(*module);
            if (fixed.empty()) return {};
            const lacking l = GetParam().plug;
            CPlug2* lost = l == lacking::first    ? fixed.front()
                           : l == lacking::middle ? fixed[fixed.size() / 2]
                                                  : fixed.back();
            for (CPlug2* p : module->GetPlugs()) {
                if (p == lost || p->GetDatatype() != DT_FSAMPLE || p->IsGuiPlug() ||
                    p->GetDirection() != DR_OUT)
                    continue;
                EXPECT_NE(main.AddWire(p, add(main, "MS Probe")->FindPlug("In0")), nullptr);
            }
            if (without) module->RemovePlug(lost);
            if (!document.OnSaveDocument(path)) {
                if (!without) return std::nullopt;
                ADD_FAILURE() << "not saved without its plug";
                return {};
            }
        }
        CKorvantisDocBase document;
        EXPECT_TRUE(document.OnOpenDocument(path));
        CContainer& main = *document.GetMainContainer();
        return play_probes(main);
    }

    platform::RecordingUserServices ui;
    test::TempDir dir;
};

TEST_P(LackingPlugTest, TheModulePlaysAsIfThePlugWereThereUnwired) {
    const std::optional<heard_outputs> with = play(false);
    if (!with) return; // no document holds the type
    const heard_outputs without = play(true).value_or(heard_outputs{});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(without.size(), with->size());
    for (size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(without[i].size(), static_cast<size_t>(block * blocks)) << "output " << i;
        EXPECT_TRUE(without[i] == (*with)[i])
            << "output " << i << " differs from the module's with the plug unwired";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, LackingPlugTest, ::testing::ValuesIn(lacking_cases()),
                         [](const auto& info) {
                             std::string name = info.param.type + "_" + name_of(info.param.plug);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
} // namespace kv::missing_source
