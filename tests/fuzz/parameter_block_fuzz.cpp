// fuzz-link: kv_editors
// Reads arbitrary bytes as a container parameter block, as a program and as a bank, into a
// container whose patch manager holds one patch parameter of each kind: the read either returns
// a result or fails with the archive's or the file's exception, and never crashes or leaks.

#include "editors/module_families.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/patches/parameter_block.h"
#include "model/patches/patch_manager.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "tests/fuzz/fuzz_setup.h"
#include "tests/support/owned_as.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kv;

constexpr int patch_store = IO_PATCH_STORE | IO_UI_COMMUNICATION;
// Being at namespace scope, the table lives for the whole run, as does the factory that is given a
// module described by it.
constexpr plug_table_entry knob_plugs[] = {
    {"Mode", DR_PARAMETER, DT_ENUM, "1", "Off,Low,High", patch_store},
    {"File", DR_PARAMETER, DT_TEXT, "a.wav", "wav", patch_store},
    {"On", DR_PARAMETER, DT_BOOL, "1", "", patch_store},
    {"Level", DR_PARAMETER, DT_FLOAT, "2.5", "", patch_store},
    {"Steps", DR_PARAMETER, DT_INT, "7", "", patch_store},
};

// The container is the only owner here; the manager and the listing are plain pointers obtained
// from it. Moving a domain leaves the container at its address, so they remain valid, but they
// must not be used once the container is gone.
struct domain {
    std::unique_ptr<CContainer> container;
    CPatchManager* manager = nullptr;
    std::vector<generic_parameter*> listing;
};

domain make_domain() {
    domain d;
    d.container = test::owned_as<CContainer>(CDocOb::CreateModuleByName("Container"));
    if (!d.container) std::abort();
    d.container->Initialise(false);
    // The name must match the one registered in LLVMFuzzerInitialize, which therefore has to run
    // first.
    CDocOb* knobs = d.container->AddChild(CDocOb::CreateModuleByName("Fuzz Knobs"));
    if (knobs == nullptr) std::abort();
    knobs->Initialise(false);
    patch_manager_base* own = d.container->GetOwnPatchManager();
    d.manager = own != nullptr ? own->AsPatchManager() : nullptr;
    if (d.manager == nullptr) std::abort();
    // Gathered after the knobs module is added and initialised, so that its parameters can be in
    // the listing.
    d.container->GetSortedParameters(d.listing);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    register_all_modules();
    ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info>(
        module_descriptor{"Fuzz Knobs", 0, 0, nullptr, nullptr, MI_STRUCTURE_VIEW, knob_plugs}));
    test::install_quiet_services();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool program_only : {true, false}) {
        // Each pass gets a new container and a new file: the first read may have changed parameter
        // values and moved the file position, and the second would then depend on it.
        domain d = make_domain();
        platform::MemFile file(std::vector<uint8_t>(data, data + size));
        platform::Archive ar(file, platform::Archive::Mode::load);
        // Any returned result is acceptable, so it is discarded. An exception of a type other than
        // the two caught here leaves the function and counts as a failure.
        try {
            (void)ReadParameterBlock(*d.manager, d.listing, ar, program_only);
        } catch (const platform::ArchiveException&) {
        } catch (const platform::FileException&) {
        }
    }
    return 0;
}
