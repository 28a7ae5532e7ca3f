/*
 * Plays a stored patch inside a VST 2 host by letting the host's processing calls drive the
 * engine's scheduler. The C entry points find their instance through effect_.object and pass
 * control calls to dispatch() and audio to process(). Loading sets the channel counts, identifier
 * and program count the host sees; resume() builds a graph from the document and starts the
 * engine, and suspend() takes both down again. In process(), queued MIDI and the host's buffers go
 * to the input pin module, the scheduler runs in pieces cut at engine block borders, and the
 * output pin module supplies audio and MIDI. Control and processing meet in the driver's enter()
 * and leave(), which hold back a stop while a call is inside the engine.
 */
#include "vst_runtime/exported_plugin.h"

#include "editors/module_families.h"
#include "engine/audio_driver.h"
#include "engine/bridge/graph_builder.h"
#include "engine/scheduler.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/clock.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex> // std::call_once
#include <span>
#include <vector>

namespace kv {

// --- the host as the engine's sound device -------------------------------------------------------

// The engine's device is the host: its processing calls run the scheduler, on the host's thread,
// while the engine thread only waits for the stop (as under a callback driver).
class plugin_host_driver final : public IO_base {
  public:
    // Upper bound, give or take the sleep's precision, on how long run() takes to notice
    // stop_requested.
    static constexpr int32_t run_poll_ms = 5;

    bool open(const std::string&, bool, bool) override {
        // An armed state left from an earlier run would let enter() succeed before this start is
        // complete, and would end the wait in resume() too early.
        set_armed(false);
        return true;
    }
    void enumerate() override {
        add_device("Plug-in host", "host");
        set_enumerated();
    }
    int32_t get_sample_rate() override { return sample_rate; }
    int32_t get_block_size() override { return block_size; }
    int32_t get_latency() override { return 0; }
    bool is_real_time() override { return false; }
    // No channels on the device itself: audio passes through the buffers that process() hands to
    // the pin modules.
    int32_t output_channel_count() override { return 0; }
    int32_t input_channel_count() override { return 0; }

    void run() override {
        KvAudioMaster* master = get_master();
        while (master != nullptr && !master->stop_requested.load()) platform::sleep_ms(run_poll_ms);
    }
    // Disarmed by now: waits for a processing call that is still inside the engine.
    void stop() override {
        while (in_call_.load()) platform::sleep_ms(1);
    }

    // Host's processing thread. True when the engine may be run until leave().
    bool enter() noexcept {
        // The order matters: the flag goes up before the armed state is read. A stop disarms first
        // and then polls in_call_, so either this call sees the disarmed state and backs out, or
        // stop() sees the flag and waits. Testing first would leave a gap in which both sides go
        // ahead.
        in_call_.store(true);
        if (is_armed()) return true;
        in_call_.store(false);
        return false;
    }
    void leave() noexcept { in_call_.store(false); }

    // Both settings are written by resume() while no scheduler exists, before StartEngine(), so
    // they do not change under a running engine.
    int32_t sample_rate = 44100;
    int32_t block_size = 512;

  private:
    std::atomic<bool> in_call_{false};
};

// The engine host of one instance: the patch's graph on the host's device, the pins announced to
// this instance's slots.
class plugin_engine_host final : public CKorvantisAppBase {
  public:
    // Only binds the references. The pin slots are not constructed yet at this point, because
    // exported_plugin declares pins_ after engine_, so nothing may be read through pins here.
    plugin_engine_host(plugin_host_driver& driver, vst_export_wrapper& pins) : driver_(driver), pins_(pins) {}
    ~plugin_engine_host() override { StopEngine(); }
    plugin_engine_host(const plugin_engine_host&) = delete;
    plugin_engine_host& operator=(const plugin_engine_host&) = delete;

    engine_graph_builder* GetFirstDocumentContainer() override { return builder; }
    bool OpenAudioIo() override {
        // The scheduler gets this instance's slots before the device is opened, so they are in
        // place when processing can begin.
        if (KvAudioMaster* master = GetScheduler()) master->export_wrapper = &pins_;
        return open_audio(&driver_, "host", false, true);
    }

    // Set by resume() before StartEngine() and cleared by suspend() before the builder is freed.
    engine_graph_builder* builder = nullptr; // not owned

  private:
    plugin_host_driver& driver_;
    vst_export_wrapper& pins_;
};

namespace {

// What a plug-in's patch brought along goes beside the plug-in, written without asking: the
// patch is the plug-in's own.
class runtime_document_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files) override {
        embedded_file_extractor::settings s;
        s.folder = folder;
        s.confirm_executables = false;
        embedded_file_extractor(s).ExtractEmbeddedFiles(std::move(files));
    }
    std::string folder;
};

// Once per process: the catalogue, and message boxes written to the error stream (a plug-in has no
// windows of its own to show them in).
void prepare_process(const std::string& folder) {
    // Static because the process-wide services keep pointers to these objects, which must outlive
    // the instance that happened to come first.
    static platform::HeadlessUserServices services(stderr);
    static runtime_document_host host;
    static document_core_link link;
    static std::once_flag once;
    // Instances may be constructed on several threads at once: the later ones block here until the
    // first has finished, so none reads a document with a half-filled catalogue. The folder of
    // that first call is the one kept.
    std::call_once(once, [&] {
        register_all_modules();
        platform::set_user_services(&services);
        host.folder = folder;
        program_model_services().documents = &host;
        program_model_services().document_links = &link;
    });
}

// The first module of that catalogue id in the container or the containers inside it.
CUG* find_module(CContainer& container, const std::string& id) {
    // Depth first, in child order: a module is compared before its own contents, and a container's
    // contents before its next sibling. A pin module nested in an earlier container is therefore
    // found ahead of one that follows that container.
    for (CDocOb* child : container.GetChildren()) {
        auto* module = dynamic_cast<CUG*>(child);
        if (module == nullptr) continue;
        if (module->GetRecord() != nullptr && module->GetRecord()->GetId() == id) return module;
        if (auto* inner = dynamic_cast<CContainer*>(child))
            if (CUG* found = find_module(*inner, id)) return found;
    }
    return nullptr;
}

// The host channels of a pin module: its wired "Audio" plugs (each wire made one).
int32_t wired_audio_plugs(const CUG* pins) {
    // A patch without the pin module gets no channels in that direction.
    if (pins == nullptr) return 0;
    // Counts plugs, not wires: two "Audio" plugs with wires and a third without give 2, and a plug
    // with several wires still counts once.
    int32_t n = 0;
    for (CPlug2* p : pins->GetPlugs())
        if (p->get_name() == "Audio" && p->GetWireCount() > 0) ++n;
    return n;
}

// Packs the first four characters, the first in the highest byte, and pads short text with spaces:
// "AB" gives 0x41422020. Characters after the fourth are ignored. The unsigned casts keep a
// character above 0x7F from spreading its sign over the other bytes.
int32_t unique_id_of(const std::string& text) {
    uint32_t id = 0;
    for (size_t i = 0; i < 4; ++i)
        id = (id << 8) |
             (i < text.size() ? static_cast<unsigned char>(text[i]) : static_cast<unsigned char>(' '));
    return static_cast<int32_t>(id);
}

// Hosts give 24 bytes for a program name.
constexpr size_t program_name_bytes = 24;

// A text answer into the host's buffer of `size` bytes (the interface's fixed lengths).
void copy_text(void* ptr, const std::string& text, size_t size) {
    if (ptr == nullptr || size == 0) return;
    auto* out = static_cast<char*>(ptr);
    // One byte is kept for the terminator, so a 24-byte program name holds at most 23 characters;
    // longer text is cut.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

intptr_t dispatch_entry(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                        float opt) {
    auto* plugin = effect != nullptr ? static_cast<exported_plugin*>(effect->object) : nullptr;
    if (plugin == nullptr) return 0;
    // Handled before dispatch() because it destroys the object. The AEffect is a member of the
    // instance, so the host's effect pointer is dead once this returns.
    if (opcode == vst2::effClose) {
        delete plugin; // NOLINT(cppcoreguidelines-owning-memory): the host's close ends the instance
        return 1;
    }
    try {
        return plugin->dispatch(opcode, index, value, ptr, opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_vst: %s\n", e.what());
    } catch (...) {
        // Nothing may unwind into the host's C code: a failed call answers 0.
        std::fprintf(stderr, "kv_vst: a call of the host failed\n");
    }
    return 0;
}

// The two audio entries differ only in the last argument: false overwrites the host's buffers,
// true adds to what they hold.
void process_replacing_entry(vst2::AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    static_cast<exported_plugin*>(effect->object)->process(inputs, outputs, frames, false);
}

void process_accumulating_entry(vst2::AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    static_cast<exported_plugin*>(effect->object)->process(inputs, outputs, frames, true);
}

// No parameters are offered: setting one does nothing and reading one gives 0.
void set_parameter_entry(vst2::AEffect*, int32_t, float) {}
float get_parameter_entry(vst2::AEffect*, int32_t) {
    return 0.0f;
}

} // namespace

// --- the instance --------------------------------------------------------------------------------

exported_plugin::exported_plugin(vst2::HostCallback host, const std::string& library_path)
    : host_(host), driver_(std::make_unique<plugin_host_driver>()),
      engine_(std::make_unique<plugin_engine_host>(*driver_, pins_)) {
    // These values stand when the patch cannot be loaded, so the host still gets a complete
    // description with two inputs and two outputs. load() replaces the counts, flags and
    // identifier on success.
    effect_.magic = vst2::effect_magic;
    effect_.dispatcher = &dispatch_entry;
    effect_.process = &process_accumulating_entry;
    effect_.processReplacing = &process_replacing_entry;
    effect_.setParameter = &set_parameter_entry;
    effect_.getParameter = &get_parameter_entry;
    effect_.numPrograms = 1;
    effect_.numInputs = 2;
    effect_.numOutputs = 2;
    effect_.flags = vst2::eff_flags_can_replacing;
    // The entry points get back to the instance through this pointer, so the object must stay at
    // its address; the deleted copy operations help to keep it there.
    effect_.object = this;
    effect_.version = 1;
    effect_.ioRatio = 1.0f;

    const std::filesystem::path library(library_path);
    // For "/plugins/lead.so" the patch is "/plugins/lead.dat", the product name is "lead" and
    // embedded files go to "/plugins".
    patch_path_ = std::filesystem::path(library).replace_extension(".dat").string();
    product_ = library.stem().string();
    // Must come before load(): reading a document needs the module catalogue and the document
    // services.
    prepare_process(library.parent_path().string());
    load(patch_path_);
}

// The order runs from user to used: the engine was started with the builder, and the builder
// refers to the document's main container. Left to the implicit destructors, pins_ would go before
// engine_, which holds a reference to it.
exported_plugin::~exported_plugin() {
    suspend();
    engine_.reset();
    builder_.reset();
    document_.reset();
}

void exported_plugin::fail_load(const std::string& why) {
    // A null document_ is what marks the failure for the other methods: resume() then does
    // nothing, so the driver is never armed and process() delivers silence.
    load_error_ = why;
    document_.reset();
    std::fprintf(stderr, "kv_vst: %s; the plug-in stays silent.\n", why.c_str());
}

void exported_plugin::load(const std::string& patch_path) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(patch_path, error)) {
        fail_load(patch_path + ": the patch file is missing");
        return;
    }
    // Held locally until it has been read and has a main container, so document_ never points to a
    // half-read document.
    auto document = std::make_unique<CKorvantisDocBase>();
    bool read = false;
    try {
        read = document->OnOpenDocument(patch_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_vst: %s: %s\n", patch_path.c_str(), e.what());
    }
    if (!read || document->GetMainContainer() == nullptr) {
        fail_load(patch_path + ": the patch file cannot be read");
        return;
    }
    document_ = std::move(document);

    const CKorvantisDocBase::export_settings& settings = document_->GetExportSettings();
    CContainer& main = *document_->GetMainContainer();
    const CUG* input = find_module(main, "VST Input");
    // Fixed once here for the life of the instance; process() and silence() use these counts as
    // the lengths of the host's channel arrays.
    effect_.numInputs = wired_audio_plugs(input);
    effect_.numOutputs = wired_audio_plugs(find_module(main, "VST Output"));
    // At least one program is announced, even if the file says 0; a stored 200 becomes 128.
    effect_.numPrograms = std::clamp(settings.programs, 1, 128);
    effect_.uniqueID = unique_id_of(settings.identifier);
    effect_.flags = vst2::eff_flags_can_replacing;
    if ((settings.options & EXPORT_SYNTH) != 0) effect_.flags |= vst2::eff_flags_is_synth;
    if (!settings.product.empty()) product_ = settings.product;
}

void exported_plugin::resume() {
    // A repeated switch-on leaves the running engine alone.
    if (document_ == nullptr || engine_->GetScheduler() != nullptr) return;
    // Rounded, not cut: 44099.6 becomes 44100. The driver must hold both values before
    // StartEngine(), since the engine asks the device for them.
    driver_->sample_rate = std::max(1, static_cast<int32_t>(std::lround(sample_rate_)));
    driver_->block_size = std::max(1, block_size_);
    builder_ = std::make_unique<document_graph_builder>(*document_->GetMainContainer());
    engine_->builder = builder_.get();
    engine_->StartEngine(builder_.get());
    // The host may process as soon as this returns: wait until the engine's start has bound
    // everything, so that the first block the host hears is the patch's first.
    for (int32_t i = 0;
         i < CKorvantisAppBase::wait_rounds && engine_->GetScheduler() != nullptr && !driver_->is_armed() &&
         engine_->GetEngineState() != CKorvantisAppBase::engine_state::ended;
         ++i)
        platform::sleep_ms(CKorvantisAppBase::wait_step_ms);
    // Otherwise messages are pumped only on the host's idle calls; this handles those of the start
    // without waiting for one.
    engine_->PumpEngineMessages();
    if (!driver_->is_armed())
        std::fprintf(stderr, "kv_vst: %s: the patch did not start\n", patch_path_.c_str());
}

void exported_plugin::suspend() {
    if (engine_ == nullptr) return;
    // No fade of a sound output: the host stops calling, so the engine stops at once.
    if (KvAudioMaster* master = engine_->GetScheduler()) {
        // run() polls this flag, so the engine thread leaves its wait loop.
        master->stop_requested = true;
        master->service_pending = true;
    }
    // Comes before the builder is released, as the engine was started with it.
    engine_->StopEngine();
    engine_->builder = nullptr;
    builder_.reset();
    // Events still waiting carry offsets into a block that will not be played, so they must not
    // reach the first block after a resume.
    event_count_ = 0;
}

template <class Change>
void exported_plugin::change_while_stopped(Change change) {
    // Read before suspend(), which removes the scheduler. If the engine was off, the new value is
    // only stored and takes effect at the next resume().
    const bool was_running = engine_->GetScheduler() != nullptr;
    suspend();
    change();
    if (was_running) resume();
}

intptr_t exported_plugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case vst2::effOpen:
        return 0;
    case vst2::effSetSampleRate:
        // An unchanged rate is ignored, which spares a running patch a needless restart; zero and
        // negative rates are ignored too.
        if (opt > 0.0f && opt != sample_rate_) change_while_stopped([&] { sample_rate_ = opt; });
        return 0;
    case vst2::effSetBlockSize:
        // The limit of 1048576 frames is applied at the host's full integer width, before
        // narrowing to 32 bits, so a huge value cannot wrap round to a small or negative one.
        if (value > 0 && value != block_size_)
            change_while_stopped(
                [&] { block_size_ = static_cast<int32_t>(std::min<intptr_t>(value, 1 << 20)); });
        return 0;
    case vst2::effMainsChanged: {
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    }
    case vst2::effSetProgram:
        // An index out of range leaves the current program as it is. The test is made on the wide
        // value, before it is narrowed.
        if (value >= 0 && value < effect_.numPrograms) {
            program_ = static_cast<int32_t>(value);
            // The synth container's stored patch; its values reach the engine at its next span.
            if (CContainer* synth = synth_container()) synth->SelectPatch(program_);
        }
        return 0;
    case vst2::effGetProgram:
        return program_;
    case vst2::effGetProgramName:
        copy_text(ptr, program_name(program_), program_name_bytes);
        return 1;
    case vst2::effGetProgramNameIndexed:
        if (index < 0 || index >= effect_.numPrograms) return 0;
        copy_text(ptr, program_name(index), program_name_bytes);
        return 1;
    case vst2::effGetEffectName:
    case vst2::effGetProductString:
        copy_text(ptr, product_, 64);
        return 1;
    case vst2::effGetVendorString:
        copy_text(ptr, "Korvantis", 64);
        return 1;
    case vst2::effGetVendorVersion:
        return 1;
    case vst2::effGetVstVersion:
        // The interface's way of writing version 2.4.
        return 2400;
    // Answers follow the interface: 1 for yes, -1 for no, 0 for a question not known here. The pin
    // slots can still be empty while the engine has not run, so the document is searched as well
    // and a host may ask before switching on.
    case vst2::effCanDo: {
        if (ptr == nullptr) return 0;
        const std::string what(static_cast<const char*>(ptr));
        const bool takes_midi =
            pins_.input_module != nullptr ||
            (document_ != nullptr && find_module(*document_->GetMainContainer(), "VST Input"));
        if (what == "receiveVstEvents" || what == "receiveVstMidiEvent") return takes_midi ? 1 : -1;
        const bool sends_midi =
            pins_.output_module != nullptr ||
            (document_ != nullptr && find_module(*document_->GetMainContainer(), "VST Output"));
        if (what == "sendVstEvents" || what == "sendVstMidiEvent") return sends_midi ? 1 : -1;
        return 0;
    }
    case vst2::effProcessEvents:
        // The events are copied, because the host's list need not outlive this call; process()
        // plays them in its next block.
        take_events(static_cast<const vst2::VstEvents*>(ptr));
        return 1;
    case vst2::effIdle:
    case vst2::effEditIdle:
        engine_->PumpEngineMessages();
        return 0;
    default:
        return 0;
    }
}

CContainer* exported_plugin::synth_container() const {
    return document_ != nullptr ? document_->GetFirstUnmutedModule() : nullptr;
}

std::string exported_plugin::program_name(int32_t program) {
    // A missing container or an empty patch name falls back to a number counted from one: program
    // 0 reads "Program 1".
    CContainer* synth = synth_container();
    std::string name = synth != nullptr ? synth->GetPatchName(program) : std::string();
    return name.empty() ? "Program " + std::to_string(program + 1) : name;
}

void exported_plugin::take_events(const vst2::VstEvents* events) noexcept {
    if (events == nullptr) return;
    // Appends to what is already waiting, so several event calls before one processing call add
    // up; the limit applies to their sum. Skipped events use no slot.
    for (int32_t i = 0; i < events->numEvents && event_count_ < max_events_per_call; ++i) {
        const vst2::VstEvent* e = events->events[i];
        if (e == nullptr || e->type != vst2::vst_midi_type) continue;
        const auto* m = reinterpret_cast<const vst2::VstMidiEvent*>(e);
        // midiData may be signed: without the unsigned step a status byte such as 0x90 would
        // become negative and fill the upper bits of the packed word.
        const auto byte = [m](int k) {
            return static_cast<int32_t>(static_cast<unsigned char>(m->midiData[k]));
        };
        midi_event& out = events_[static_cast<size_t>(event_count_++)];
        // Still an offset into the coming block; process() adds the scheduler's clock. A negative
        // offset is moved to the block's start.
        out.time = std::max(0, m->deltaFrames);
        out.spare = 0;
        // First byte lowest: 0x90, 0x3C, 0x64 gives 0x643C90. send_patch_midi() unpacks in the
        // same order.
        out.midi = byte(0) | (byte(1) << 8) | (byte(2) << 16);
    }
}

void exported_plugin::silence(float** outputs, int32_t frames) const noexcept {
    if (outputs == nullptr) return;
    for (int32_t ch = 0; ch < effect_.numOutputs; ++ch)
        if (outputs[ch] != nullptr) std::fill_n(outputs[ch], frames, 0.0f);
}

void exported_plugin::process(float** inputs, float** outputs, int32_t frames, bool accumulate) noexcept {
    if (frames <= 0) return;
    // Done before the early return below, so a call with the engine stopped still leaves silence.
    // When accumulating, the host's buffers hold other sound and must stay untouched.
    if (!accumulate) silence(outputs, frames);
    // A refused entry has already lowered the flag, so leave() is not called. Events are dropped,
    // or they would sound late after a resume.
    if (!driver_->enter()) {
        event_count_ = 0;
        return;
    }
    // Scheduler and pin slots are read only after enter(), while a stop has to wait for this call.
    KvAudioMaster* master = engine_->GetScheduler();
    ug_vst_in* in = pins_.input_module;
    ug_vst_out* out = pins_.output_module;
    if (master != nullptr) {
        // The clock moves during the loop below, so the call's first sample time is kept for
        // placing MIDI in both directions.
        const sample_time start = master->clock;
        if (in != nullptr) {
            for (int32_t i = 0; i < event_count_; ++i) {
                midi_event e = events_[static_cast<size_t>(i)];
                // From offset to engine time: offset 100 with the clock at 88200 gives 88300. All
                // events are queued before the scheduler runs, so it meets them in time.
                e.time += start;
                in->queue_midi(e);
            }
            // A null channel array becomes an empty span instead of one with a false length.
            in->set_host_buffers(std::span<float* const>(
                inputs, inputs != nullptr ? static_cast<size_t>(effect_.numInputs) : 0));
        }
        if (out != nullptr)
            out->set_host_buffers(std::span<float* const>(
                outputs, outputs != nullptr ? static_cast<size_t>(effect_.numOutputs) : 0));
        // The output module is read within its engine block: the span is run block by block.
        for (int32_t done = 0; done < frames;) {
            // Host calls need not line up with engine blocks. With blocks of 96, block_start 960,
            // clock 1000 and 200 frames, pos is 40 and the pieces are 56, 96 and 48. At a boundary
            // block_start still names the finished block, hence pos 0; the plain difference would
            // be 96, making d zero and the loop endless.
            const int32_t block = master->block_size();
            const sample_time boundary = master->block_start + block;
            const auto pos =
                master->clock == boundary ? 0 : static_cast<int32_t>(master->clock - master->block_start);
            const int32_t d = std::min(frames - done, block - pos);
            master->process_span(d);
            if (out != nullptr) {
                if (accumulate)
                    out->process_accumulating(pos, d);
                else
                    out->process_replacing(pos, d);
            }
            done += d;
        }
        if (out != nullptr) send_patch_midi(*out, start, frames);
    }
    event_count_ = 0;
    // Last, because a waiting stop may go on as soon as the flag falls; nothing of the engine may
    // be touched after this.
    driver_->leave();
}

void exported_plugin::send_patch_midi(ug_vst_out& out, sample_time start, int32_t frames) noexcept {
    // The host reads out_list_ through the interface's own type, so the pointer array must begin
    // at the same offset.
    static_assert(offsetof(host_event_list, events) == offsetof(vst2::VstEvents, events));
    plugin_midi_ring& ring = out.midi_ring();
    int32_t n = 0;
    while (!ring.empty() && n < max_events_per_call) {
        // Unsigned subtraction of the low halves stays right when they wrap: with start 4294967290
        // and an event at 4294967306, the ring holds 10 and the difference is 16.
        const plugin_midi_ring::event e = ring.pop();
        // The ring keeps the low 32 bits of the sample time.
        const auto offset =
            static_cast<int32_t>(static_cast<uint32_t>(e.time) - static_cast<uint32_t>(start));
        // The event lives in the instance, so its pointer in out_list_ stays valid through the
        // host's callback without allocating.
        vst2::VstMidiEvent& m = out_events_[static_cast<size_t>(n)];
        m = {};
        m.type = vst2::vst_midi_type;
        m.byteSize = sizeof(vst2::VstMidiEvent);
        // Keeps the offset inside this call's block; frames is at least 1 here, since process()
        // returns early otherwise.
        m.deltaFrames = std::clamp(offset, 0, frames - 1);
        m.midiData[0] = static_cast<char>(e.midi & 0xFF);
        m.midiData[1] = static_cast<char>((e.midi >> 8) & 0xFF);
        m.midiData[2] = static_cast<char>((e.midi >> 16) & 0xFF);
        out_list_.events[static_cast<size_t>(n)] = reinterpret_cast<vst2::VstEvent*>(&m);
        ++n;
    }
    ring.clear(); // more than a call's worth: the rest is dropped
    if (n == 0 || host_ == nullptr) return;
    out_list_.numEvents = n;
    // Called on the processing thread before leave(), so a stop also waits for the host's handling
    // of these events.
    host_(&effect_, vst2::audioMasterProcessEvents, 0, 0, &out_list_, 0.0f);
}

} // namespace kv
