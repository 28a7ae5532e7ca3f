#pragma once
// The module descriptor both sides share: what the document model needs of an engine module
// without depending on the engine (the catalogue makes one engine module per record at
// registration, asks for its plug list and deletes it again; the engine's module base class
// implements it), and the way the engine makes the modules it inserts on its own without seeing
// the catalogue.

#include <memory>
#include <string>
#include <utility>

#include "common/interface_object.h"

namespace kv {

class engine_module {
  public:
    virtual ~engine_module() = default;
    // Appends this module's plug descriptors in plug-index order; never removes or reorders.
    virtual void list_plugs(InterfaceObjectArray& plugs) = 0;

    // The id of the catalogue record that made this module; empty for one made otherwise.
    const std::string& catalogue_id() const noexcept { return catalogue_id_; }
    void set_catalogue_id(std::string id) { catalogue_id_ = std::move(id); }

  private:
    std::string catalogue_id_;
};

// Graph-building time (GUI thread): the engine module of a catalogue id, made by the services
// record's maker (common/app_services.h); null for an id without one. The program-wide catalogue
// puts its maker there when it is first built, so the engine's adders and voice monitors come
// from the records the subsystems registered.
std::unique_ptr<engine_module> make_engine_module(const std::string& id);

} // namespace kv
