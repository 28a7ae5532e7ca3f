#pragma once
// What building the engine graph from a container needs of the engine beyond engine_link: the
// engine's link implementation also implements this, and the build finds it there. Without it
// (no engine installed) the build makes nothing. GUI thread only, while no engine thread runs.

#include <memory>

namespace kv {

class CContainer;
class CPlug2;
class CUG;
class engine_module;
class ug_container;

class container_graph_link {
  public:
    virtual ~container_graph_link() = default;

    // The twin as an engine container; null when it is not one.
    virtual ug_container* AsEngineContainer(engine_module& twin) = 0;
    // The engine container serves itself as program domain.
    virtual void MakeProgramDomain(ug_container& twin) = 0;
    // Adds a container's twin to `target` with `domain` as its program domain; its plug values
    // are copied later (CopyPlugValues), once its inside is built.
    virtual void AddContainerTwin(ug_container& target, ug_container* domain, CContainer& module,
                                  std::unique_ptr<engine_module> twin) = 0;
    // The twin takes every unwired value of the module's plugs.
    virtual void CopyPlugValues(CUG& module) = 0;
    // Connects the engine plugs of two document plugs (output to input); both modules have twins.
    virtual void ConnectPlugs(CPlug2& from, CPlug2& to) = 0;
    // Two note sources, in `container` and in a container nested in it: throws KvException code 2.
    [[noreturn]] virtual void RefuseNestedNoteSources(CContainer& container) = 0;
    // The container's hidden MIDI routes to the modules of the first voice of `target`.
    virtual void AddHiddenMidiRoutes(ug_container& own_twin, ug_container& target) = 0;
    // The engine twin of the container's patch manager, on `domain`, with the initial values.
    virtual void BuildPatchManagerTwin(CContainer& container, ug_container& domain) = 0;
    // bypass_io_plugs, sort_modules, create_voices on the top engine container.
    virtual void RestartVoices(ug_container& top) = 0;
};

// The container graph part of the installed engine link, or null.
container_graph_link* get_container_graph_link();

} // namespace kv
