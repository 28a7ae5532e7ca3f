#pragma once
// A small patch for the module, plug and wire tests: test module types registered in the
// program-wide catalogue (their plug lists come from tiny engine objects, which also serve as
// engine twins), a stand-in container that owns its children the way the document container
// does, and a recording engine link.

#include "common/engine_module.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/model_registration.h"
#include "model/document/objects/container_base.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/plug_kinds.h"
#include "model/document/objects/ug.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::test {

// An engine module that lists a fixed plug table.
class table_engine : public engine_module {
  public:
    explicit table_engine(std::span<const plug_table_entry> table) : table_(table) {}
    void list_plugs(InterfaceObjectArray& plugs) override {
        for (const plug_table_entry& entry : table_) plugs.emplace_back(entry);
    }

  private:
    std::span<const plug_table_entry> table_;
};

template <const auto& Table>
std::unique_ptr<engine_module> make_table_engine() {
    return std::make_unique<table_engine>(Table);
}

constexpr int spare_flags = IO_AUTODUPLICATE | IO_RENAME;

// Sends audio, lists, floats, texts and a GUI value.
inline constexpr plug_table_entry osc_plugs[] = {
    {"Audio Out", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"List Out", DR_OUT, DT_ENUM, "0", "", 0},
    {"Float Out", DR_OUT, DT_FLOAT, "0", "", 0},
    {"Text Out", DR_OUT, DT_TEXT, "", "", 0},
    {"Gui Out", DR_OUT, DT_FLOAT, "0", "", IO_UI_COMMUNICATION},
    {"Set Out", DR_OUT, DT_FLOAT, "0", "", IO_SETABLE_OUTPUT},
    {"Midi Out", DR_OUT, DT_MIDI, "", "", 0},
};
// Receives them.
inline constexpr plug_table_entry sink_plugs[] = {
    {"Audio In", DR_IN, DT_FSAMPLE, "0", "", 0},
    {"List In", DR_IN, DT_ENUM, "0", "A,B,C", 0},
    {"List In2", DR_IN, DT_ENUM, "0", "X,Y", 0},
    {"List Free", DR_IN, DT_ENUM, "0", "X,Y", IO_NO_LIST_CHECK},
    {"Float In", DR_IN, DT_FLOAT, "1", "", 0},
    {"Text In", DR_IN, DT_TEXT, "", "", 0},
    {"Gui In", DR_IN, DT_FLOAT, "0", "", IO_UI_COMMUNICATION},
    {"Midi In", DR_IN, DT_MIDI, "", "", 0},
    {"Program", DR_IN, DT_ENUM, "0", "range 0,199", 0},
};
// A module whose inputs multiply, with a list of its wired spares.
inline constexpr plug_table_entry mixer_plugs[] = {
    {"Choice", DR_IN, DT_ENUM, "0", "{AUTO}", 0},
    {"Input", DR_IN, DT_FSAMPLE, "", "", spare_flags},
    {"Out", DR_OUT, DT_FSAMPLE, "", "", 0},
};
// A container's wall and its I/O module's wall.
inline constexpr plug_table_entry wall_plugs[] = {
    {"Spare", DR_CONTAINER_IO, DT_FSAMPLE, "", "", spare_flags},
};
inline constexpr plug_table_entry no_plugs[] = {
    {"Level", DR_IN, DT_FLOAT, "5", "", 0},
};
// Types the upgrade of old files knows by name.
inline constexpr plug_table_entry switch2_plugs[] = {
    {"In 1", DR_IN, DT_FSAMPLE, "", "", 0},
    {"In 2", DR_IN, DT_FSAMPLE, "", "", 0},
    {"Choice", DR_IN, DT_ENUM, "0", "", 0},
    {"Out", DR_OUT, DT_FSAMPLE, "", "", 0},
};
inline constexpr plug_table_entry switch_many_plugs[] = {
    {"Choice", DR_IN, DT_ENUM, "0", "", 0},
    {"Out", DR_OUT, DT_FSAMPLE, "", "", 0},
    {"Spare", DR_IN, DT_FSAMPLE, "", "", spare_flags},
};
inline constexpr plug_table_entry list_entry_plugs[] = {
    {"Choice", DR_OUT, DT_ENUM, "0", "", IO_SETABLE_OUTPUT},
};
inline constexpr plug_table_entry vca_plugs[] = {
    {"Signal", DR_IN, DT_FSAMPLE, "", "", 0},
    {"Response Curve", DR_IN, DT_ENUM, "0", "Linear,Exponential", 0},
};
inline constexpr plug_table_entry container_plugs[] = {
    {"Spare", DR_CONTAINER_IO, DT_FSAMPLE, "", "", spare_flags},
    {"Polyphony", DR_PARAMETER, DT_ENUM, "6", "range 1,128", 0},
    {"Retired", DR_IN, DT_FLOAT, "0", "", 0},
    {"MIDI Automation", DR_PARAMETER, DT_BOOL, "0", "", 0},
};
inline constexpr plug_table_entry patch_select_plugs[] = {
    {"P0", DR_IN, DT_FLOAT, "0", "", 0}, {"P1", DR_IN, DT_FLOAT, "0", "", 0},
    {"P2", DR_IN, DT_FLOAT, "0", "", 0}, {"P3", DR_IN, DT_FLOAT, "0", "", 0},
    {"P4", DR_IN, DT_FLOAT, "0", "", 0},
};
// GUI list of a panel item.
inline constexpr plug_table_entry panel_gui_plugs[] = {
    {"Caption", DR_IN, DT_TEXT, "Hello", "", 0},
    {"Lit", DR_IN, DT_BOOL, "1", "", 0},
};

// Registers a record whose plug list an engine object gives (so modules of it get engine twins).
template <const auto& Table>
inline void register_type(const std::string& id, int32_t flags) {
    ModuleFactory& catalogue = ModuleFactory::Instance();
    if (catalogue.FindModule(id) != nullptr) {
        catalogue.SetFactories(id, nullptr, &make_table_engine<Table>);
        return;
    }
    catalogue.RegisterModule(
        std::make_unique<Module_Info>(id, "Test", 0, 0, nullptr, &make_table_engine<Table>, flags, "", -1));
}

inline Module_Info* record(const std::string& id) {
    return ModuleFactory::Instance().FindModule(id);
}

inline void register_test_types() {
    register_model_modules(ModuleFactory::Instance());
    register_type<osc_plugs>("T Osc", MI_STRUCTURE_VIEW);
    register_type<sink_plugs>("T Sink", MI_STRUCTURE_VIEW);
    register_type<mixer_plugs>("T Mixer", MI_STRUCTURE_VIEW);
    register_type<wall_plugs>("T Container", MI_CONTAINER_LIKE | MI_STRUCTURE_VIEW);
    register_type<wall_plugs>("T IO", MI_CONTAINER_LIKE | MI_CONTAINER_IO | MI_STRUCTURE_VIEW);
    register_type<no_plugs>("T Wall-less IO", MI_CONTAINER_LIKE | MI_CONTAINER_IO);
    register_type<switch2_plugs>("Switch2", MI_STRUCTURE_VIEW);
    register_type<switch_many_plugs>("Switch (Many->1)", MI_STRUCTURE_VIEW);
    register_type<list_entry_plugs>("List Entry", MI_STRUCTURE_VIEW);
    register_type<vca_plugs>("VCA", MI_STRUCTURE_VIEW);
    register_type<container_plugs>("Container", MI_CONTAINER_LIKE | MI_STRUCTURE_VIEW);
    register_type<patch_select_plugs>("Patch Select", MI_STRUCTURE_VIEW);
    // A second registration would be reported as found twice.
    if (record("T Panel Item") == nullptr)
        ModuleFactory::Instance().RegisterModule(std::make_unique<Module_Info2>(module_descriptor2{
            "T Panel Item", 0, 0, nullptr, MI_PANEL_VIEW | MI_STRUCTURE_VIEW, panel_gui_plugs}));
}

// Registers the test types on construction: a test fixture's first member, so that the members
// after it can be made from the types.
// The test types take over some real ids ("List Entry", "Container", ...): the fixture ends by
// putting back the factories every record had, so a suite run after it in the same program finds
// the real modules under their ids.
struct TypesRegistered {
    struct factories {
        std::string id;
        EditorFactory editor;
        EngineFactory engine;
    };
    std::vector<factories> before;

    TypesRegistered() {
        for (const auto& [id, record] : ModuleFactory::Instance().GetRecords())
            before.push_back({id, record->GetRegisteredEditorFactory(), record->GetEngineFactory()});
        register_test_types();
    }
    ~TypesRegistered() {
        ModuleFactory& catalogue = ModuleFactory::Instance();
        for (const factories& f : before) {
            const Module_Info* now = catalogue.FindModule(f.id);
            if (now != nullptr &&
                (now->GetRegisteredEditorFactory() != f.editor || now->GetEngineFactory() != f.engine))
                catalogue.SetFactories(f.id, f.editor, f.engine);
        }
    }
    TypesRegistered(const TypesRegistered&) = delete;
    TypesRegistered& operator=(const TypesRegistered&) = delete;
};

// Stands in for the document container: owns its children (modules at the head, wires at the
// tail), makes wires and its I/O module, records patch-parameter calls, stores its children the
// way the document container does (from the tail, so wires come before modules).
class FakeContainer : public CUG, public container_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit FakeContainer(Module_Info* type = nullptr, std::string io_type = "T IO")
        : CUG(type), io_type_(std::move(io_type)) {}
    ~FakeContainer() override {
        // Wires first, as the document container does.
        while (!children_.empty()) {
            std::unique_ptr<CDocOb> child = std::move(children_.back());
            children_.pop_back();
            child.reset();
        }
    }

    CDocOb* AddChild(std::unique_ptr<CDocOb> child) override {
        CDocOb* added = Insert(std::move(child));
        added->SetParent(this);
        Notify(NOTIFY_CHILD_ADDED, reinterpret_cast<intptr_t>(added));
        return added;
    }
    CLine2* AddWire(CPlug2* a, CPlug2* b) override {
        return static_cast<CLine2*>(AddChild(std::make_unique<CLine2>(a, b)));
    }
    CUG* FindOrCreateIoModule() override {
        for (const auto& child : children_) {
            auto* module = dynamic_cast<CUG*>(child.get());
            if (module != nullptr && (module->GetModuleFlags() & MI_CONTAINER_IO) != 0) return module;
        }
        if (io_type_.empty()) return nullptr;
        return Add(io_type_);
    }
    void GetOrCreatePatchParameter(CPlug2& plug, bool new_plug) override {
        patch_parameters.push_back({&plug, new_plug});
    }
    void RemoveParameterOfPlug(CPlug2& plug) override { removed_parameters.push_back(&plug); }

    void RemoveChild(CDocOb* child) override {
        auto it = std::find_if(children_.begin(), children_.end(),
                               [child](const auto& c) { return c.get() == child; });
        if (it == children_.end()) return;
        (void)it->release(); // the caller deletes it
        children_.erase(it);
        child->NotifyAllAndDetach(NOTIFY_DETACH);
    }
    bool CanEdit() override { return !locked; }
    CKorvantisDocBase* GetDocument() override { return document != nullptr ? document : CUG::GetDocument(); }

    void Serialize(platform::Archive& ar) override {
        CUG::Serialize(ar);
        if (ar.IsStoring()) {
            std::vector<CDocOb*> tail_first;
            for (auto it = children_.rbegin(); it != children_.rend(); ++it) tail_first.push_back(it->get());
            ar.WriteObjectList(tail_first);
            return;
        }
        for (platform::Object* object : ar.ReadObjectList(&CDocOb::runtime_class)) {
            std::unique_ptr<CDocOb> child = ar.Claim(static_cast<CDocOb*>(object));
            // Read tail first: each child goes in front of those read before it, wires behind
            // all modules.
            CDocOb* raw = child.get();
            if (dynamic_cast<CLine2*>(raw) != nullptr) {
                auto first_wire = std::find_if(children_.begin(), children_.end(), [](const auto& c) {
                    return dynamic_cast<CLine2*>(c.get()) != nullptr;
                });
                children_.insert(first_wire, std::move(child));
            } else {
                children_.insert(children_.begin(), std::move(child));
            }
            raw->SetParent(this);
        }
    }
    void UpgradeAfterLoad(int file_version) override {
        CUG::UpgradeAfterLoad(file_version);
        for (CDocOb* child : Children())
            if (IsChild(child)) child->UpgradeAfterLoad(file_version);
    }
    void Initialise(bool loaded) override {
        CUG::Initialise(loaded);
        for (CDocOb* child : Children())
            if (IsChild(child)) child->Initialise(loaded);
    }

    // A new module of the type, added and initialised as new.
    CUG* Add(const std::string& type_id) {
        auto* module = static_cast<CUG*>(AddChild(CDocOb::CreateModuleByName(type_id)));
        module->Initialise(false);
        return module;
    }
    template <class Module>
    Module* AddModule(std::unique_ptr<Module> module) {
        auto* added = static_cast<Module*>(AddChild(std::move(module)));
        added->Initialise(false);
        return added;
    }

    std::vector<CDocOb*> Children() const {
        std::vector<CDocOb*> out;
        for (const auto& child : children_) out.push_back(child.get());
        return out;
    }
    bool IsChild(const CDocOb* object) const {
        return std::any_of(children_.begin(), children_.end(),
                           [object](const auto& c) { return c.get() == object; });
    }
    std::vector<CLine2*> Wires() const {
        std::vector<CLine2*> out;
        for (const auto& child : children_)
            if (auto* wire = dynamic_cast<CLine2*>(child.get())) out.push_back(wire);
        return out;
    }
    std::vector<CUG*> Modules() const {
        std::vector<CUG*> out;
        for (const auto& child : children_)
            if (auto* module = dynamic_cast<CUG*>(child.get())) out.push_back(module);
        return out;
    }
    CUG* FindModule(const std::string& title) const {
        for (CUG* module : Modules())
            if (module->GetTitle() == title) return module;
        return nullptr;
    }

    struct PatchParameterCall {
        CPlug2* plug;
        bool new_plug;
    };
    std::vector<PatchParameterCall> patch_parameters;
    std::vector<CPlug2*> removed_parameters;
    bool locked = false;
    CKorvantisDocBase* document = nullptr;

  private:
    CDocOb* Insert(std::unique_ptr<CDocOb> child) {
        CDocOb* raw = child.get();
        if (dynamic_cast<CLine2*>(raw) != nullptr)
            children_.push_back(std::move(child));
        else
            children_.insert(children_.begin(), std::move(child));
        return raw;
    }

    std::string io_type_;
    std::vector<std::unique_ptr<CDocOb>> children_;
};

inline constinit const platform::RuntimeClass FakeContainer::runtime_class{
    "FakeContainer", 1, false, &platform::CreateObjectOf<FakeContainer>, &CUG::runtime_class};

// Records what modules ask of the engine.
class RecordingEngine : public engine_link {
  public:
    bool IsAudioRunning() override { return running; }
    void StopAudio() override { calls.push_back("stop"); }
    void PlayActiveDocument() override { calls.push_back("play"); }
    void SetPlugDefaultFromText(engine_module&, int index, const std::string& text) override {
        calls.push_back("value " + std::to_string(index) + " " + text);
    }
    void SendNotify(engine_module&, int code, int value, bool clones) override {
        calls.push_back("notify " + std::to_string(code) + " " + std::to_string(value) +
                        (clones ? " clones" : ""));
    }
    twin_state DescribeTwin(engine_module&) override { return state; }

    bool running = false;
    twin_state state;
    std::vector<std::string> calls;
};

// Installs the engine link for a scope.
class EngineScope {
  public:
    explicit EngineScope(engine_link& link) { program_model_services().engine_twins = &link; }
    ~EngineScope() { program_model_services().engine_twins = nullptr; }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
};

// The plug of a module by name; fails the test when absent.
inline CPlug2* plug(CUG* module, const std::string& name) {
    CPlug2* found = module->FindPlug(name);
    EXPECT_NE(found, nullptr) << "no plug " << name << " on " << module->GetTitle();
    return found;
}

// Stores the container and reads it back as a new one (the document loader's order: read,
// upgrade, initialise).
inline std::unique_ptr<FakeContainer> round_trip(FakeContainer& patch,
                                                 int read_revision = CDocOb::current_file_version) {
    platform::RegisterRuntimeClass(FakeContainer::runtime_class);
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::Mode::store);
        ar.WriteObject(&patch);
        ar.Close();
    }
    file.Seek(0, platform::File::SeekFrom::begin);
    std::unique_ptr<FakeContainer> loaded;
    {
        file_version_scope version(read_revision);
        platform::Archive ar(file, platform::Archive::Mode::load);
        loaded = ar.ReadOwned<FakeContainer>();
        EXPECT_TRUE(ar.TakeUnclaimed().empty());
    }
    loaded->UpgradeAfterLoad(read_revision);
    loaded->Initialise(true);
    return loaded;
}

} // namespace kv::test
