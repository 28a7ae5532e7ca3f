#pragma once
// A small program domain for the patch tests: a container that owns a patch manager, a module
// type with one patch-parameter plug of each kind, an engine link whose editor-to-engine queue is
// a plain ring the tests read frame by frame, and byte-level helpers for queue frames.

#include <gtest/gtest.h>

#include "common/engine_module.h"
#include "model/base/model_services.h"
#include "model/patches/patch_manager.h"
#include "model/patches/patch_parameter.h"
#include "patch_fixture.h"
#include "protocol/lock_free_fifo.h"
#include "protocol/message_stream.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

constexpr int patch_store = IO_PATCH_STORE | IO_UI_COMMUNICATION;

// One patch-parameter plug of each kind, two with option flags, and a plain input.
inline constexpr plug_table_entry knob_plugs[] = {
    {"Mode", DR_PARAMETER, DT_ENUM, "1", "Off,Low,High", patch_store},
    {"File", DR_PARAMETER, DT_TEXT, "a.wav", "wav", patch_store},
    {"On", DR_PARAMETER, DT_BOOL, "1", "", patch_store},
    {"Level", DR_PARAMETER, DT_FLOAT, "2.5", "", patch_store},
    {"Steps", DR_PARAMETER, DT_INT, "7", "", patch_store},
    {"Shared", DR_PARAMETER, DT_FLOAT, "1", "", patch_store | IO_IGNORE_PATCH_CHANGE},
    {"Hidden", DR_PARAMETER, DT_INT, "0", "", patch_store | IO_PRIVATE},
    {"Signal", DR_IN, DT_FSAMPLE, "0", "", 0},
};

// Stands in for the document container: owns a patch manager (when in charge) and routes its
// plugs' patch-parameter calls to the manager in charge; stores the manager after its children.
class PatchContainer : public FakeContainer {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit PatchContainer(Module_Info* type = nullptr, bool owns_manager = true) : FakeContainer(type) {
        if (owns_manager) manager = std::make_unique<CPatchManager>(this);
    }
    ~PatchContainer() override {
        // Children first: their plugs drop their parameters from the manager.
        ClearChildren();
        manager.reset();
    }

    CPatchManager* GetPatchManager() override {
        if (manager) return manager.get();
        return GetParent() != nullptr ? GetParent()->GetPatchManager() : nullptr;
    }
    void GetOrCreatePatchParameter(CPlug2& plug, bool new_plug) override {
        if (CPatchManager* m = GetPatchManager()) m->GetOrCreateParameterOfPlug(plug, new_plug);
    }
    void RemoveParameterOfPlug(CPlug2& plug) override {
        if (CPatchManager* m = GetPatchManager()) m->RemoveParameterOfPlug(plug);
    }
    void Serialize(platform::Archive& ar) override {
        FakeContainer::Serialize(ar);
        if (ar.IsStoring()) {
            ar.WriteObject(manager.get());
            return;
        }
        manager = ar.ReadOwned<CPatchManager>();
        if (manager) manager->SetContainer(this);
    }

    void ClearChildren() {
        for (CDocOb* child : Children()) {
            RemoveChild(child);
            delete child;
        }
    }

    std::unique_ptr<CPatchManager> manager;
};

inline constinit const platform::RuntimeClass PatchContainer::runtime_class{
    "PatchContainer", 1, false, &platform::CreateObjectOf<PatchContainer>, &FakeContainer::runtime_class};

// The engine as patches see it: a plain ring for the editor-to-engine queue, and a record of the
// engine-side managers asked for.
class RecordingPatchEngine : public patch_engine_link {
  public:
    lock_free_fifo* GetUiToDspQueue(int32_t /*handle*/) override { return &queue; }
    void CreateDspPatchManager(int32_t handle, ug_container& /*container*/) override {
        dsp_managers.push_back(handle);
    }

    lock_free_fifo queue{16384};
    std::vector<int32_t> dsp_managers;
};

struct frame {
    int32_t handle = 0;
    int32_t id = 0;
    std::vector<uint8_t> payload;
};

// Every committed frame waiting in the ring, oldest first; the ring is left empty.
inline std::vector<frame> take_frames(lock_free_fifo& queue) {
    std::vector<frame> frames;
    while (queue.begin_frame()) {
        frame f;
        EXPECT_TRUE(queue.read(4, &f.handle));
        EXPECT_TRUE(queue.read(4, &f.id));
        f.payload.resize(static_cast<size_t>(queue.frame_bytes_left()));
        if (!f.payload.empty()) {
            EXPECT_TRUE(queue.read(static_cast<int32_t>(f.payload.size()), f.payload.data()));
        }
        queue.end_frame();
        frames.push_back(std::move(f));
    }
    return frames;
}

// Builds expected payloads byte by byte.
struct bytes {
    std::vector<uint8_t> data;
    bytes& u8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    bytes& i16(int16_t v) {
        const auto u = static_cast<uint16_t>(v);
        return u8(static_cast<uint8_t>(u & 0xFF)).u8(static_cast<uint8_t>(u >> 8));
    }
    bytes& i32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) u8(static_cast<uint8_t>(u >> shift));
        return *this;
    }
    bytes& f32(float v) {
        uint32_t u = 0;
        std::memcpy(&u, &v, 4);
        return i32(static_cast<int32_t>(u));
    }
    // The queue's text form: unit count with the terminator, then UTF-16 units (ASCII here).
    bytes& text(const std::string& ascii) {
        i32(static_cast<int32_t>(ascii.size() + 1));
        for (char c : ascii) i16(static_cast<int16_t>(c));
        return i16(0);
    }
};

// A message payload as the engine writes it.
class bytes_in : public my_input_stream {
  public:
    explicit bytes_in(std::vector<uint8_t> data) : data_(std::move(data)) {}
    bool read(void* out, int32_t length) noexcept override {
        if (failed() || length < 0 || data_.size() - position_ < static_cast<size_t>(length)) return fail();
        std::memcpy(out, data_.data() + position_, static_cast<size_t>(length));
        position_ += static_cast<size_t>(length);
        return true;
    }

  private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;
};

// A container with a knob module inside, a patch engine installed and, on demand, an engine twin
// for the container (parameters talk to the engine only while it has one).
class PatchDomain : public ::testing::Test {
  protected:
    PatchDomain() {
        register_type<knob_plugs>("T Knobs", MI_STRUCTURE_VIEW);
        register_patch_manager_classes();
        platform::RegisterRuntimeClass(PatchContainer::runtime_class);
        program_model_services().patch_engines = &engine;
        container = std::make_unique<PatchContainer>(record("T Container"));
        knobs = container->Add("T Knobs");
    }
    ~PatchDomain() override {
        container.reset();
        program_model_services().patch_engines = nullptr;
    }

    CPatchManager& manager() { return *container->manager; }
    // The engine twin of the container: from now on the parameters send.
    void StartEngine() {
        twin = container->CreateDspObject();
        ASSERT_NE(twin, nullptr);
    }
    template <class Parameter>
    Parameter& parameter(const std::string& plug_name) {
        auto* p = dynamic_cast<Parameter*>(manager().FindParameterByPlug(plug(knobs, plug_name)));
        EXPECT_NE(p, nullptr) << plug_name;
        return *p;
    }
    // The variable of a knob plug, as a widget would set it.
    template <class T, class Meta>
    variable_base<T, Meta>& plug_variable(const std::string& plug_name) {
        auto* v = dynamic_cast<variable_base<T, Meta>*>(plug(knobs, plug_name)->GetFeatureVariable());
        EXPECT_NE(v, nullptr) << plug_name;
        return *v;
    }

    TypesRegistered types;
    RecordingPatchEngine engine;
    std::unique_ptr<engine_module> twin; // outlives the container, as the engine's does
    std::unique_ptr<PatchContainer> container;
    CUG* knobs = nullptr;
};

} // namespace kv::test
