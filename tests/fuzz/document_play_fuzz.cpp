// fuzz-link: kv_editors
// Reads arbitrary bytes as a document and plays what opened for a few blocks through the engine,
// as a player would: whatever the file holds (unknown or damaged types, wires to modules that do
// not run, values out of range), the build either makes a graph or refuses the patch with the
// engine's exception, and the graph plays and closes without a crash. The seeds are damaged
// documents the players once crashed on: modules fed by a container of an unknown type, by a
// module plug-in or a hosted plug-in that is not there, and a module with a plug named otherwise.

#include "editors/module_families.h"
#include "engine/bridge/graph_builder.h"
#include "engine/engine_interfaces.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "protocol/lock_free_fifo.h"
#include "tests/fuzz/fuzz_setup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv;

// Embedded files are dropped: fuzzing never writes to the disk.
class dropping_host : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// The program's side of the engine: the queue the engine writes to, read by nobody here.
class silent_engine_host final : public engine_host {
  public:
    int32_t get_handle() const noexcept override { return 1; }
    dsp_to_ui_que& queue_to_editor() noexcept override { return queue_; }
    void on_engine_callback() noexcept override {}

  private:
    dsp_to_ui_que queue_;
};

constexpr int32_t block = 64;
constexpr int blocks = 4;

// Types that write files or load libraries while they play: their patches are opened, not played.
bool touches_disk_when_playing(CContainer& container, int depth = 0) {
    static const char* const types[] = {"Wave Recorder", "MIDI Recorder", "VST Plugin"};
    if (depth > 64) return true;
    for (CContainer::position pos = container.GetFirstModulePosition(); pos != CContainer::no_position;) {
        CUG* module = container.GetNextModule(pos);
        const Module_Info* record = module->GetRecord();
        if (dynamic_cast<const Module_Info_Plugin*>(record) != nullptr) return true;
        for (const char* type : types)
            if (record != nullptr && record->GetId() == type) return true;
        if (auto* sub = dynamic_cast<CContainer*>(module);
            sub != nullptr && touches_disk_when_playing(*sub, depth + 1))
            return true;
    }
    return false;
}

// Builds, opens and plays the container for a few blocks, then ends the run and the graph as the
// engine's own run does.
void play(CContainer& container) {
    if (touches_disk_when_playing(container)) return;
    silent_engine_host host;
    KvAudioMaster master(&host);
    master.choose_block_size(block);
    master.set_sample_rate(44100.0f);
    document_graph_builder builder(container);
    ug_base* root = nullptr;
    try {
        root = builder.build(master);
    } catch (const KvException&) {
        return; // a patch the engine refuses, with its reason
    }
    if (root == nullptr) return;
    master.mark_launched();
    master.running = true;
    master.started = true;
    bool opened = true;
    try {
        master.attach_container(root);
    } catch (const std::exception&) {
        opened = false; // the program reports it and stops the engine
    }
    if (opened)
        for (int i = 0; i < blocks; ++i) master.process_span(block);
    master.prepared = false;
    root->close();
    master.running = false;
    builder.delete_engine_graph();
}

CKorvantisDocBase* g_document = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    register_all_modules();
    register_container_module(ModuleFactory::Instance());
    register_document_classes();
    test::install_quiet_services();
    static dropping_host host;
    program_model_services().documents = &host;
    static CKorvantisDocBase document;
    if (!document.OnNewDocument()) std::abort();
    g_document = &document;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::MemFile file(std::vector<uint8_t>(data, data + size));
    file.SetFilePath("fuzz.kv1");
    platform::Archive ar(file, platform::Archive::Mode::load);
    std::unique_ptr<CContainer> container;
    try {
        if (!g_document->LoadFromArchive(ar, container, false)) return 0;
    } catch (const platform::ArchiveException&) {
        return 0;
    } catch (const platform::FileException&) {
        return 0;
    }
    (void)CDocOb::TakeMissingTypeIds();
    if (container == nullptr) std::abort();
    play(*container);
    return 0;
}
