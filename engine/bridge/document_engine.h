#pragma once
// What the engine host and the document side's graph link (engine/bridge/graph_builder.h) ask of
// each other: the host runs the graph that a document's main container builds, and the link asks
// the program whose engine plays the documents to stop and start it. The host includes the link;
// the link sees the host only through engine_program.
//
// Threads: the GUI thread.

#include <string>

namespace kv {

class KvAudioMaster;
class editor_twin;
class ug_base;

// What the engine host needs of the object whose engine graph it runs: a document's main
// container. GUI thread.
class engine_graph_builder {
  public:
    virtual ~engine_graph_builder() = default;
    // Builds the engine graph under the scheduler (engine prepared) and returns its top module,
    // which the builder keeps until delete_engine_graph. Throws KvException for a patch the engine
    // cannot run; what was built by then is kept for delete_engine_graph as well.
    virtual ug_base* build(KvAudioMaster& master) = 0;
    // Forgets every engine twin below the container and deletes the graph (nothing when none).
    virtual void delete_engine_graph() noexcept = 0;
    // Marks the wires from `from` to `to` of a feedback path; true when any wire was marked.
    virtual bool highlight_wires_to(editor_twin& /*to*/, editor_twin& /*from*/) { return false; }
    // The title of the container that holds a document module.
    virtual std::string container_title(editor_twin& /*module*/) { return {}; }
};

// What the graph link asks of the program whose engine document modules stop and start (a
// keyboard's release, a wire made while playing); the engine host is the one.
class engine_program {
  public:
    virtual bool audio_running() const noexcept = 0;
    virtual void stop_audio() = 0;
    virtual void play_active_document() = 0;

  protected:
    ~engine_program() = default;
};

} // namespace kv
