#pragma once
// CPatchManager: the 128 patches (presets) of a program domain. A container that plays patches
// owns one; every other container uses the one of its nearest ancestor that has one. The manager
// holds the current patch, the names given to patches and the patch parameters of the plugs of
// the modules it serves, keyed by a parameter id that files store. It switches patches, copies a
// patch's values to other patches, hands parameters over to another manager when modules change
// container, stores itself inside the container's record and, when the engine graph is built,
// makes its engine twin and sends one "init" message per parameter.
//
// The persistence registry and what patches need of the engine are in patch_persistence.h, the
// face the manager shows its parameters in patch_parameter.h.
//
// Ownership: the manager owns its parameters; the container it serves is not owned (the
// container owns the manager). Pending per-patch values of older files are owned by the
// process-wide pending map until a parameter takes them.
//
// GUI thread only (the registry is built at start-up and read from the thread that builds the
// engine graph).

#include "model/base/address_table.h"
#include "model/base/ui_msg_target.h"
#include "model/document/container.h"
#include "model/patches/patch_parameter.h"
#include "model/patches/patch_persistence.h"
#include "platform/framework/runtime_class.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class CDocOb;
class CPlug2;
class CUG;
class PatchParameter_base;
class generic_parameter;
class lock_free_fifo;
class ug_container;

// --- Pending values of older files -------------------------------------------------------------

// Per-patch values that a module read from a file of the time when modules kept their own, kept
// until the module's patch parameter exists.
struct pending_patch_values {
    int32_t parameter_id = -1; // -1 none
    int32_t data_type = 0;     // 0 enumeration (low 16 bits of int_values), 1 text, 3 or 6 float
    std::vector<int32_t> int_values;
    std::vector<std::string> texts;
    std::vector<double> double_values;
    bool ignore_program_change = false;
    int32_t controller_number = -1; // 101 marks an RPN, 99 an NRPN, negative none
    int32_t parameter_number = 0;   // the RPN or NRPN number
    std::string name;
};

// --- Patch manager -----------------------------------------------------------------------------

class CPatchManager : public platform::Object,
                      public ui_msg_target,
                      public patch_manager_base,
                      public patch_parameter_manager {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // container: the container served (a module: the manager asks it only whether it has an
    // engine twin); null for the archive reader's instance until the container attaches it.
    explicit CPatchManager(CUG* container = nullptr);
    // Deletes every parameter.
    ~CPatchManager() override;

    CPatchManager* AsPatchManager() override { return this; }
    CUG* GetContainer() const noexcept { return container_; }
    void SetContainer(CContainer* container) override;
    void SetContainer(CUG* container) noexcept { container_ = container; }
    // The container has an engine twin: only then do parameters talk to the engine.
    bool HasEngineObject() const;
    lock_free_fifo* GetQueueToEngine() const override;

    int GetCurrentPatch() override { return current_patch_; }
    // Makes the patch current and has every parameter, in ascending id order, push the new
    // patch's value to its plug and send it to the engine (flag 1). Nothing when the patch is
    // already current or outside 0..127.
    void SetCurrentPatch(int patch) override;
    // Every parameter copies the current patch's value to first..last (clamped to 0..127;
    // nothing when last < first). Nothing is notified or sent.
    void CopyCurrentPatchTo(int first, int last) override;
    // index -1: the current patch. The stored name (UTF-8), else "Patch %3d" of index + 1.
    std::string GetPatchName(int index) override;
    // Inserts or replaces; index -1: the current patch; indexes outside 0..127 are ignored.
    void SetPatchName(const std::string& name, int index) override;
    const std::map<int32_t, std::string>& GetPatchNames() const noexcept { return patch_names_; }

    // Parameter ids handed out are 16-bit.
    static constexpr int32_t handle_space = 0x10000;
    // A 16-bit id that no parameter has, in constant time on average; -1 when all are taken.
    int32_t NewHandle() const;
    // Takes the parameter over under its id, or under a new id when its id is negative or taken.
    // Null when no id is free: the parameter is then dropped, and the caller says why.
    PatchParameter_base* AddParameter(std::unique_ptr<PatchParameter_base> parameter);
    // Whether AddParameter would take a parameter of that id.
    bool HasRoomFor(int32_t parameter_id) const;
    size_t CountParameters() const override { return parameters_.size(); }
    // Whether count more parameters would fit, each of them under a new id.
    bool HasRoomForMore(size_t count) const override;
    PatchParameter_base* FindParameterByHandle(int32_t parameter_id) const;
    // The first parameter, in ascending id order, bound to the plug.
    PatchParameter_base* FindParameterByPlug(const CPlug2* plug) const;
    void OnParameterPlugChanged(PatchParameter_base& parameter, const CPlug2* old_plug) override;
    // The plug's parameter, made when missing from the plug's value text (data types 0, 1, 4, 6,
    // 8; any other type gets none), then given the module's pending values of an older file and
    // attached to the plug's value. A missing one with no id left for it raises
    // patch_parameters_full: the module cannot keep its plug's values per patch, so the open,
    // insert or paste that brought it is refused whole.
    PatchParameter_base* GetOrCreateParameter(CPlug2& plug);
    // GetOrCreateParameter; for a new plug (not one read from a file) the parameter's "Ignore
    // PC" follows the plug's flag 0x2 and its "Private" the flag 0x20000.
    void GetOrCreateParameterOfPlug(CPlug2& plug, bool new_plug) override;
    // Deletes the first parameter bound to the plug; nothing when there is none.
    void RemoveParameterOfPlug(CPlug2& plug) override;
    // Deletes every parameter whose plug has neither flag 0x8000 nor 0x10000 (or no plug).
    void RemoveStaleParameters() override;
    // Hands every parameter whose module is now served by another manager over to that one:
    // under its id when free there, else under a new one; it then shows the new manager's
    // current patch.
    void ReassignParameters() override;
    void ApplyPendingValues(PatchParameter_base& parameter, pending_patch_values& values);
    // Makes the engine twin on the engine container and sends one "init" per parameter, in
    // ascending id order. Called while the engine graph is built.
    void CreateDspObject(ug_container& engine_container);

    // The container parameter block (parameter_block.h, which defines these) for the container's
    // listing. Reading
    // answers false when the block was not taken as asked: not a block, damaged (both change
    // nothing), or a bank handed in as a program (its first patch went to the current patch).
    void WriteParameterBlock(CContainer& container, platform::Archive& ar, bool program_only) override;
    bool ReadParameterBlock(CContainer& container, platform::Archive& ar, bool program_only) override;

    // The manager's record inside the container's record. An unregistered parameter class id
    // raises the archive's bad-class error (the file cannot be walked past it).
    void Serialize(platform::Archive& ar) override;

    // Ascending id order.
    const std::map<int32_t, std::unique_ptr<PatchParameter_base>>& GetParameters() const noexcept {
        return parameters_;
    }
    size_t GetParameterCount() const noexcept { return parameters_.size(); }

    // The record a module read from an older file keeps until its container takes it over (one
    // per module, kept by the module). A module that already has a record keeps the first one.
    static void pending_patch_values_add(const CDocOb* module, std::unique_ptr<pending_patch_values> values);
    // Moves the old module's record to the new module; nothing when the old one has none.
    static void pending_patch_values_rekey(const CDocOb* old_module, const CDocOb* new_module);
    // Takes the module's record out of the map; null when there is none.
    static std::unique_ptr<pending_patch_values> pending_patch_values_take(const CDocOb* module);

  private:
    // Tells the user, once until a parameter leaves, that no id is free (for the hand-overs,
    // which keep a parameter where it is rather than lose it).
    void RefuseFull();
    void ReadParameters(platform::Archive& ar, int revision);
    using parameter_map = std::map<int32_t, std::unique_ptr<PatchParameter_base>>;

    // Takes the parameter out of the map; null when it is not there.
    std::unique_ptr<PatchParameter_base> Release(const PatchParameter_base* parameter);
    std::unique_ptr<PatchParameter_base> Release(parameter_map::iterator at);
    // The place in the map of the first parameter, in ascending id order (the map's keys are the
    // parameters' ids), bound to the plug; none when none is.
    std::optional<parameter_map::iterator> FirstIndexedOf(const CPlug2& plug) const;
    // Enters a parameter just put into the map into the index by plug, or takes it out.
    void List(parameter_map::iterator at);
    void Unlist(PatchParameter_base& parameter);

    int32_t current_patch_ = 0;
    std::map<int32_t, std::string> patch_names_;
    parameter_map parameters_;
    // The listed parameters that have a plug, by plug, each with its place in the map: every
    // feature plug of a module asks for its parameter while a document opens or closes, which a
    // walk of the map made quadratic, and a plug that dies lets go of its parameter without
    // searching the map for it (a search that, closing a large document, met a cold node at
    // every level). A flat table: a node per entry met each plug's entry cold as the plug died, and
    // the node before it as well.
    pointer_multimap<CPlug2, parameter_map::iterator> by_plug_;
    CUG* container_ = nullptr; // not owned
    // Where NewHandle looks for the next free id.
    mutable int32_t next_handle_ = 0;
    bool full_reported_ = false;
};

// Registers the manager's runtime class, the document-side parameter classes (0, 1, 4, 6, 8)
// with the persistence registry, and the maker through which containers make their managers.
// A second call does nothing more.
void register_patch_manager_classes();

} // namespace kv
