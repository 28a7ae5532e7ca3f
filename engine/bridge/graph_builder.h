#pragma once
// The engine side of building a document's engine graph: the engine_link through which document
// modules make and add their engine twins, and the engine_graph_builder the engine host runs on a
// document's main container. Installed once at start-up (install_engine_graph_link); it serves
// every document and engine of the process.
//
// Engine plugs of a twin follow the module's description, as the engine makes them for voices: one
// per document plug that exists on the engine side, in the order of CUG::GetDspPlugIndex, and one
// the engine makes for each plug the document lacks, in its place. A document plug finds its
// engine plug through engine_plug.
//
// Threads: the thread that owns a document (its GUI thread), while no engine thread runs (the
// host builds before it starts the thread and deletes the graph after the thread has ended). Two
// documents may be built and torn down at once on two threads: the graph being built belongs to
// the building thread, and the tables of all graphs are locked for each look-up (never on an
// engine thread). Building allocates and throws KvException for a patch the engine cannot run.

#include "engine/bridge/document_engine.h"
#include "engine/engine_interfaces.h"
#include "engine/ug_base.h"
#include "model/document/container_graph.h"
#include "model/document/objects/ug.h"
#include "model/patches/patch_manager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class CContainer;
class KvAudioMaster;
class dsp_patch_manager;
class UPlug;

// The document module as the engine sees it (title, handle, refresh flag).
class cug_editor_twin final : public editor_twin {
  public:
    explicit cug_editor_twin(CUG& module) : module_(&module), title_(module.GetTitle()) {}
    int32_t get_handle() const noexcept override { return module_ ? module_->get_handle() : 0; }
    const std::string& get_title() const noexcept override { return title_; }
    std::atomic<bool>& refresh_pending() noexcept override;
    CUG* module() const noexcept { return module_; }
    void forget() noexcept { module_ = nullptr; }

  private:
    CUG* module_; // not owned; null once the module has gone
    std::string title_;
    std::atomic<bool> spare_pending_{false};
};

// One link serves every graph of the process: the document model finds it as its only engine
// link. What belongs to one graph is kept by the engine that runs it, so that two documents
// playing at once (two engine hosts, or plug-in instances) never reach each other's engine: twins
// made while a graph is built belong to that graph's engine, the editor's messages to a receiver
// go to the engine that holds the receiver, and a graph that goes takes only its own back
// pointers with it.
class engine_graph_link final : public engine_link, public container_graph_link, public patch_engine_link {
  public:
    // A graph is being built for the engine: twins made until end_build belong to it. The
    // engine counts as one with a graph from now until forget_graph.
    void begin_build(KvAudioMaster& master);
    void end_build() noexcept;
    // The engine's graph is gone: forgets the engine, its twins' back pointers and its receivers.
    void forget_graph(const KvAudioMaster* master) noexcept;
    // The program whose engine document modules stop and start (a keyboard's release, a wire made
    // while playing); null: none, and modules are told that no engine runs. Not owned.
    void set_program(engine_program* program) noexcept { program_ = program; }
    // The engine plug of a document plug; null when the module has no twin or the plug no engine side.
    UPlug* engine_plug(CPlug2& plug) const;
    // The document module behind an engine module (its back pointer), or null.
    CUG* document_module(const editor_twin& twin) const noexcept;
    // Tells the editor's snapshot store what room the text parameters and the text plugs of the
    // modules of the finished graph below `top` need (voices are made after the parameters, so
    // this waits for the whole graph).
    void PublishSnapshotRoom(ug_base& top);

    // engine_link
    bool IsAudioRunning() override;
    void StopAudio() override;
    void PlayActiveDocument() override;
    void CreatePlugs(engine_module& twin, CUG& module) override;
    void ClearBackPointer(engine_module& twin) override;
    void AddToGraph(ug_container& container, ug_container* domain, CUG& module,
                    std::unique_ptr<engine_module> twin) override;
    void SendNotify(engine_module& twin, int code, int value, bool clones) override;
    void SetPlugDefaultFromText(engine_module& twin, int dsp_plug_index, const std::string& text) override;
    twin_state DescribeTwin(engine_module& twin) override;
    bool AskCpuReport(CUG& module, int32_t serial) override;
    void AddCpuWatcher(cpu_load_watcher& watcher) override;
    void RemoveCpuWatcher(cpu_load_watcher& watcher) override;

    // The engine's "cpu" message: a metering window has ended. With watchers, each gets the
    // window's scale and the next window starts; without, metering stays off. Only that engine's
    // window when one is named (its host heard the message), else every engine's.
    void OnCpuFigures(const KvAudioMaster* only = nullptr);

    // container_graph_link
    ug_container* AsEngineContainer(engine_module& twin) override;
    void MakeProgramDomain(ug_container& twin) override;
    void AddContainerTwin(ug_container& target, ug_container* domain, CContainer& module,
                          std::unique_ptr<engine_module> twin) override;
    void CopyPlugValues(CUG& module) override;
    void ConnectPlugs(CPlug2& from, CPlug2& to) override;
    [[noreturn]] void RefuseNestedNoteSources(CContainer& container) override;
    void AddHiddenMidiRoutes(ug_container& own_twin, ug_container& target) override;
    void BuildPatchManagerTwin(CContainer& container, ug_container& domain) override;
    void RestartVoices(ug_container& top) override;

    // patch_engine_link
    lock_free_fifo* GetUiToDspQueue(int32_t handle) override;
    void CreateDspPatchManager(int32_t handle, ug_container& container) override;

  private:
    // Gives every input of the document modules below `module` that the document wires but no
    // engine plug feeds a hidden source, as an unwired input has, so that every input has a
    // block and a state. Build time, once every wire is made.
    void FeedUnsourcedInputs(ug_base& module);

    struct twin_entry {
        const KvAudioMaster* master; // the engine of the graph the twin belongs to
        std::unique_ptr<cug_editor_twin> editor;
        // The engine plug of each dsp index, where the engine made plugs the document lacks
        // before it; empty: the same index.
        std::vector<int32_t> engine_index;
        // The plugs the engine made with no document plug, and the values they start from.
        std::vector<std::pair<int32_t, std::string>> engine_made;
    };

    // The engine plug of a module's plug at `dsp_index`, or -1.
    int engine_plug_index(const ug_base& twin, int dsp_index) const;

    // The engine twins are made for: the one whose graph this thread is building, else the only
    // engine with a graph; null when there is none or several.
    KvAudioMaster* current_master() const noexcept;
    std::vector<KvAudioMaster*> engines_with_graph() const;

    // Guards the tables below but the watchers, which only the program's GUI thread uses.
    mutable std::mutex tables_;
    std::vector<KvAudioMaster*> with_graph_;      // engines whose graphs exist; not owned
    std::map<int32_t, KvAudioMaster*> receivers_; // editor handles of the twins, by engine
    engine_program* program_ = nullptr;           // not owned
    std::map<const engine_module*, twin_entry> twins_;
    std::vector<cpu_load_watcher*> cpu_watchers_; // not owned
    // The engine whose window's figures OnCpuFigures hands out; compared, never followed.
    const KvAudioMaster* window_engine_ = nullptr;
};

// The installed link (made on first use).
engine_graph_link& get_engine_graph_link();
// Puts the link in the services record as the document model's engine links, with the maker of
// patch manager twins (without it containers build none). Called once at start-up.
void install_engine_graph_link();

// A document's main container as the engine host runs it.
class document_graph_builder final : public engine_graph_builder {
  public:
    explicit document_graph_builder(CContainer& main_container) : container_(main_container) {}
    ~document_graph_builder() override;
    document_graph_builder(const document_graph_builder&) = delete;
    document_graph_builder& operator=(const document_graph_builder&) = delete;

    ug_base* build(KvAudioMaster& master) override;
    void delete_engine_graph() noexcept override;
    bool highlight_wires_to(editor_twin& to, editor_twin& from) override;
    std::string container_title(editor_twin& module) override;

    ug_base* graph() const noexcept { return graph_.get(); }

  private:
    CContainer& container_;
    std::unique_ptr<ug_base> graph_;
    const KvAudioMaster* master_ = nullptr; // the engine the graph was built for; never dereferenced
};

} // namespace kv
