#include "engine/bridge/graph_builder.h"
#include "common/app_services.h"
#include "engine/dsp_patch_manager.h"
#include "model/base/model_services.h"

#include "common/interface_object.h"
#include "engine/kv_exception.h"
#include "engine/scheduler.h"
#include "engine/ug_base.h"
#include "engine/ug_container.h"
#include "engine/uplug.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/plug.h"
#include "protocol/codec.h"
#include "protocol/value_snapshot.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>

namespace kv {

namespace {

ug_base* as_ug(engine_module* twin) noexcept {
    return dynamic_cast<ug_base*>(twin);
}

// Takes ownership of a twin as an engine module; a twin of another kind is dropped.
std::unique_ptr<ug_base> take_ug(std::unique_ptr<engine_module> twin) {
    if (as_ug(twin.get()) == nullptr) return nullptr;
    return std::unique_ptr<ug_base>(static_cast<ug_base*>(twin.release()));
}

void connect_named(ug_base* from, const char* output, ug_base* to, const char* input) {
    if (from == nullptr || to == nullptr) return;
    UPlug* out = from->get_plug_by_name(output);
    UPlug* in = to->get_plug_by_name(input);
    if (out != nullptr && in != nullptr) connect_plugs(out, in);
}

// A document module as the user finds it in the patch: the title of its container, a dot, its own.
std::string patch_name(CUG& module) {
    auto* parent = dynamic_cast<CUG*>(module.GetParent());
    return "\"" + (parent != nullptr ? parent->GetTitle() + "." : std::string()) + module.GetTitle() + "\"";
}

std::string plug_name(CPlug2& plug) {
    CUG* owner = plug.GetOwner();
    return (owner != nullptr ? patch_name(*owner) + " " : std::string()) + "plug \"" + plug.get_name() + "\"";
}

// Called from a handler while a graph is built. What the engine core refuses with a standard
// exception (a plug list out of step with its enum, a second wire that no adder can take, an
// input with nowhere to keep its value) goes on as the KvException the engine start shows the
// user, its text saying where the patch cannot be built; a KvException, an allocation failure or
// anything else goes on as it is.
[[noreturn]] void refuse(const std::string& where) {
    try {
        throw;
    } catch (const KvException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw KvException(where + ": " + e.what() + ".");
    }
}

// A plug serving the patch memory holds its value in its variable, which a patch change sets;
// the plug's own copy of the text keeps whichever patch was edited last.
std::string engine_start_text(CPlug2& plug) {
    if (plug.IsPatchParameter() && plug.GetFeatureVariable() != nullptr) return plug.get_value_text();
    return plug.GetValueText();
}

// The graph being built on this thread: builds run start to end on the thread that asked for them,
// so two documents built at once on two threads each make their twins for their own engine.
struct graph_build {
    KvAudioMaster* master = nullptr;                // not owned
    std::vector<dsp_patch_manager*> patch_managers; // not owned
};
thread_local graph_build this_thread_build;

// Gives a container owning a patch manager its twin in the container's program domain; set once,
// when the program installs the link (without it containers build none).
using patch_manager_twin_maker = void (*)(CContainer& container, ug_container& domain);
patch_manager_twin_maker patch_manager_twins = nullptr;

// Whether the engine makes a plug of every module from this description, as it does for voices:
// spares exist once per wire, and plugs that only talk to the GUI have no engine side.
bool made_from_description(const InterfaceObject& description) {
    const int32_t f = description.get_flags();
    if ((f & (IO_AUTODUPLICATE | IO_CUSTOMISABLE)) != 0) return false;
    return (f & IO_UI_COMMUNICATION) == 0 || (f & IO_PATCH_STORE) != 0;
}

} // namespace

std::atomic<bool>& cug_editor_twin::refresh_pending() noexcept {
    return module_ != nullptr ? module_->RefreshPending() : spare_pending_;
}

// --- engine_link ---------------------------------------------------------------------------------

void engine_graph_link::begin_build(KvAudioMaster& master) {
    this_thread_build.master = &master;
    this_thread_build.patch_managers.clear();
    const std::lock_guard lock(tables_);
    if (std::find(with_graph_.begin(), with_graph_.end(), &master) == with_graph_.end())
        with_graph_.push_back(&master);
}

void engine_graph_link::end_build() noexcept {
    this_thread_build.master = nullptr;
    this_thread_build.patch_managers.clear();
}

void engine_graph_link::forget_graph(const KvAudioMaster* master) noexcept {
    if (this_thread_build.master == master) end_build();
    const std::lock_guard lock(tables_);
    std::erase(with_graph_, master);
    std::erase_if(twins_, [master](const auto& entry) { return entry.second.master == master; });
    std::erase_if(receivers_, [master](const auto& entry) { return entry.second == master; });
}

std::vector<KvAudioMaster*> engine_graph_link::engines_with_graph() const {
    const std::lock_guard lock(tables_);
    return with_graph_;
}

KvAudioMaster* engine_graph_link::current_master() const noexcept {
    if (this_thread_build.master != nullptr) return this_thread_build.master;
    const std::lock_guard lock(tables_);
    return with_graph_.size() == 1 ? with_graph_.front() : nullptr;
}

void engine_graph_link::CreatePlugs(engine_module& twin, CUG& module) try {
    ug_base* ug = as_ug(&twin);
    if (ug == nullptr) return;
    KvAudioMaster* master = current_master();
    ug->master = master;
    InterfaceObjectArray descriptors;
    ug->list_plugs(descriptors);
    // One walk for all plugs: modules with many plugs would otherwise take a walk per plug.
    const std::vector<CPlug2*> plugs = module.GetPlugs();
    const std::vector<int> dsp_indices = module.GetDspPlugIndices();
    // Modules find their plugs by their place in the description. A document that lacks one
    // (saved by a damaged or older program) would move every later plug up a place, so the
    // engine makes the missing one where the description has it.
    // A plug counts as there when the document has one in its place or of its name: some
    // modules describe their document plugs apart from their engine plugs.
    std::vector<bool> in_document(descriptors.size(), false);
    for (CPlug2* plug : plugs) {
        const auto index = static_cast<size_t>(plug->GetIndex());
        if (index < in_document.size()) in_document[index] = true;
    }
    for (size_t d = 0; d < descriptors.size(); ++d)
        if (!in_document[d])
            in_document[d] = std::any_of(plugs.begin(), plugs.end(), [&](CPlug2* plug) {
                return plug->get_name() == descriptors[d].get_name();
            });
    std::vector<int32_t> engine_index; // by dsp index; stays empty while nothing is missing
    std::vector<std::pair<int32_t, std::string>> engine_made;
    size_t next_description = 0;
    const auto make_missing_before = [&](size_t end) {
        for (; next_description < end && next_description < descriptors.size(); ++next_description) {
            const InterfaceObject& description = descriptors[next_description];
            if (in_document[next_description] || !made_from_description(description)) continue;
            UPlug* made = ug->add_plug(std::make_unique<UPlug>(ug, description));
            ug->on_plug_created(static_cast<int32_t>(next_description), made);
            engine_made.emplace_back(made->index, description.get_default());
        }
    };
    for (size_t i = 0; i < plugs.size(); ++i) {
        if (dsp_indices[i] < 0) continue;
        CPlug2* plug = plugs[i];
        const InterfaceObject& own = plug->GetDescriptor();
        const auto index = static_cast<size_t>(plug->GetIndex());
        // Spare plugs exist once per wire, as the document made them; their engine side has
        // the direction their first wire gave them.
        const bool from_descriptor = index < descriptors.size() &&
                                     (plug->GetFlags() & (IO_AUTODUPLICATE | IO_CUSTOMISABLE)) == 0 &&
                                     descriptors[index].get_name() == own.get_name();
        if (index < descriptors.size() && made_from_description(descriptors[index]))
            make_missing_before(index);
        // Until the engine has made one, each dsp index is the engine plug's own.
        if (!engine_made.empty()) {
            for (auto d = static_cast<int32_t>(engine_index.size()); d < dsp_indices[i]; ++d)
                engine_index.push_back(d);
            engine_index.push_back(static_cast<int32_t>(ug->plugs.size()));
        }
        UPlug* made = ug->add_plug(
            from_descriptor ? std::make_unique<UPlug>(ug, descriptors[index])
                            : std::make_unique<UPlug>(ug, plug->GetDirection(), plug->GetDatatype()));
        ug->on_plug_created(static_cast<int32_t>(index), made);
        if (plug->GetDirection() == DR_OUT && plug->GetDatatype() == DT_ENUM)
            ug->on_output_list(*made, plug->get_metadata_text());
    }
    make_missing_before(descriptors.size());
    // A module reads each audio plug through a member of its own, bound when the plug is made
    // from its description. A document that names another plug in its place (a damaged file)
    // would leave the member unbound: the plug is made after the document's.
    for (size_t d = 0; d < descriptors.size(); ++d) {
        const InterfaceObject& description = descriptors[d];
        float** member = description.get_buffer_pointer_address();
        if (member == nullptr || description.get_datatype() != DT_FSAMPLE ||
            (description.get_flags() & (IO_AUTODUPLICATE | IO_CUSTOMISABLE)) != 0)
            continue;
        if (std::any_of(ug->plugs.begin(), ug->plugs.end(),
                        [member](const auto& p) { return p->buffer_member == member; }))
            continue;
        UPlug* made = ug->add_plug(std::make_unique<UPlug>(ug, description));
        ug->on_plug_created(static_cast<int32_t>(d), made);
        engine_made.emplace_back(made->index, description.get_default());
    }
    ug->create_plug_buffers();
    ug->count_audio_plugs();
    const std::lock_guard lock(tables_);
    twin_entry& entry = twins_[&twin];
    entry.master = master;
    entry.editor = std::make_unique<cug_editor_twin>(module);
    entry.engine_index = std::move(engine_index);
    entry.engine_made = std::move(engine_made);
    ug->set_editor_module(entry.editor.get());
    if (master != nullptr && module.get_handle() != 0) {
        master->register_target(ug, module.get_handle());
        receivers_[module.get_handle()] = master;
    }
} catch (...) {
    // Making the module's plugs throws what the engine core refuses, or a failed allocation:
    // refuse sorts it and names the module.
    refuse("The module " + patch_name(module) + " cannot be built");
}

void engine_graph_link::ClearBackPointer(engine_module& twin) {
    const std::lock_guard lock(tables_);
    auto it = twins_.find(&twin);
    if (it == twins_.end()) return;
    it->second.editor->forget();
    // The refresh flag the engine modules took at open belonged to the document module.
    if (ug_base* ug = as_ug(&twin))
        for (ug_base* m = ug; m != nullptr; m = m->clones) m->forget_document_module();
}

void engine_graph_link::AddToGraph(ug_container& container, ug_container* domain, CUG& module,
                                   std::unique_ptr<engine_module> twin) try {
    std::unique_ptr<ug_base> ug = take_ug(std::move(twin));
    if (!ug) {
        module.ClearDspObject();
        return;
    }
    ug->program_domain = domain;
    container.add_module(std::move(ug));
    if ((module.GetRecord() != nullptr && (module.GetRecord()->GetFlags() & MI_CONTAINER_IO) != 0)) {
        // The I/O module's plugs are the inside of the container's wall plugs.
        for (CPlug2* plug : module.GetPlugs()) {
            CPlug2* partner = plug->GetPartner();
            if (partner == nullptr) continue;
            UPlug* inside = engine_plug(*plug);
            UPlug* wall = engine_plug(*partner);
            if (inside == nullptr || wall == nullptr) continue;
            inside->partner = wall;
            wall->partner = inside;
        }
    }
    CopyPlugValues(module);
} catch (...) {
    // As when the module is built: refuse sorts what the engine core threw and names the module.
    refuse("The module " + patch_name(module) + " cannot join the engine");
}

void engine_graph_link::SendNotify(engine_module& twin, int code, int value, bool clones) {
    ug_base* ug = as_ug(&twin);
    if (ug == nullptr) return;
    ug->send_notify(code, value);
    if (!clones) return;
    for (ug_base* clone = ug->clones; clone != nullptr; clone = clone->clones)
        clone->send_notify(code, value);
}

void engine_graph_link::SetPlugDefaultFromText(engine_module& twin, int dsp_plug_index,
                                               const std::string& text) {
    ug_base* ug = as_ug(&twin);
    if (ug == nullptr) return;
    const int index = engine_plug_index(*ug, dsp_plug_index);
    if (index < 0) return;
    UPlug& plug = *ug->plugs[static_cast<size_t>(index)];
    KvAudioMaster* master = ug->master;
    // Until an engine thread is launched this thread owns the graph and writes the value itself.
    if (master == nullptr || !master->launched.load()) {
        plug.set_default_from_text(text);
        return;
    }
    // From then on the engine thread owns every storage: the value travels in "pval", read by
    // the plug's data type here, a text as a snapshot with a spare buffer for each storage it
    // reaches.
    if (plug.datatype == DT_MIDI) return;
    plug.prepare_text(text);
    lock_free_fifo& queue = master->queue_from_editor();
    plug_value value;
    value.plug_index = index;
    value_snapshot* snapshot = nullptr;
    switch (plug.datatype) {
    case DT_TEXT: {
        snapshot_store* store = queue.snapshots();
        if (store == nullptr) return;
        snapshot = store->adopt(value_snapshot::make_text(text, store->room(ug->handle)));
        value.form = plug_value::text;
        value.text_snapshot = reinterpret_cast<intptr_t>(snapshot);
        break;
    }
    case DT_DOUBLE:
    case DT_FLOAT:
    case DT_FSAMPLE:
        value.form = plug_value::number;
        value.number_value = parse_plug_number(text);
        break;
    default:
        value.form = plug_value::integer;
        value.integer_value = parse_plug_integer(text);
        break;
    }
    my_msg_que_output_stream stream(queue, ug->handle, msg_pval);
    write_plug_value(stream, value);
    // A snapshot whose message never reached the engine has nobody to return it.
    if (!stream.send() && snapshot != nullptr) queue.snapshots()->discard(snapshot);
}

bool engine_graph_link::IsAudioRunning() {
    return program_ != nullptr && program_->audio_running();
}

void engine_graph_link::StopAudio() {
    if (program_ != nullptr) program_->stop_audio();
}

void engine_graph_link::PlayActiveDocument() {
    if (program_ != nullptr) program_->play_active_document();
}

engine_link::twin_state engine_graph_link::DescribeTwin(engine_module& twin) {
    ug_base* ug = as_ug(&twin);
    if (ug == nullptr) return {};
    return {ug->voice, ug->sort_order, static_cast<int>(ug->flags)};
}

bool engine_graph_link::AskCpuReport(CUG& module, int32_t serial) {
    if (module.GetDspObject() == nullptr) return false;
    KvAudioMaster* master = nullptr;
    {
        const std::lock_guard lock(tables_);
        const auto it = receivers_.find(module.get_handle());
        if (it != receivers_.end()) master = it->second;
    }
    // A twin in another engine spent nothing in the window being handed out.
    if (master == nullptr || (window_engine_ != nullptr && master != window_engine_)) return false;
    my_msg_que_output_stream s(master->queue_from_editor(), module.get_handle(), msg_cpur);
    write_cpu_ask(s, serial);
    return s.send();
}

void engine_graph_link::AddCpuWatcher(cpu_load_watcher& watcher) {
    if (std::find(cpu_watchers_.begin(), cpu_watchers_.end(), &watcher) != cpu_watchers_.end()) return;
    cpu_watchers_.push_back(&watcher);
    const std::lock_guard lock(tables_);
    for (KvAudioMaster* master : with_graph_) {
        int16_t waiting = 1;
        master->metering_state.compare_exchange_strong(waiting, 2, std::memory_order_acq_rel);
    }
}

void engine_graph_link::RemoveCpuWatcher(cpu_load_watcher& watcher) {
    std::erase(cpu_watchers_, &watcher);
}

void engine_graph_link::OnCpuFigures(const KvAudioMaster* only) {
    // The list may change while it is walked: a figure's watcher may build or drop a graph.
    const std::vector<KvAudioMaster*> masters = engines_with_graph();
    for (KvAudioMaster* master : masters) {
        if (only != nullptr && master != only) continue;
        const std::vector<KvAudioMaster*> still = engines_with_graph();
        if (std::find(still.begin(), still.end(), master) == still.end()) continue;
        if (master->metering_state.load(std::memory_order_acquire) != 1) continue;
        const int64_t window = master->last_window_ticks.load(std::memory_order_relaxed);
        if (cpu_watchers_.empty() || window <= 0) continue;
        const float scale = 100.0f / static_cast<float>(window);
        // A watcher whose panel has gone leaves the list while it hears the figures.
        const std::vector<cpu_load_watcher*> watchers = cpu_watchers_;
        window_engine_ = master;
        for (cpu_load_watcher* w : watchers)
            if (std::find(cpu_watchers_.begin(), cpu_watchers_.end(), w) != cpu_watchers_.end())
                w->add_sample(scale);
        window_engine_ = nullptr;
        master->metering_state.store(2, std::memory_order_release);
    }
}

UPlug* engine_graph_link::engine_plug(CPlug2& plug) const {
    CUG* owner = plug.GetOwner();
    if (owner == nullptr) return nullptr;
    ug_base* ug = as_ug(owner->GetDspObject());
    if (ug == nullptr) return nullptr;
    const int index = engine_plug_index(*ug, owner->GetDspPlugIndex(&plug));
    return index >= 0 ? ug->plugs[static_cast<size_t>(index)].get() : nullptr;
}

int engine_graph_link::engine_plug_index(const ug_base& twin, int dsp_index) const {
    if (dsp_index < 0) return -1;
    int index = dsp_index;
    {
        const std::lock_guard lock(tables_);
        auto it = twins_.find(&twin);
        if (it != twins_.end() && !it->second.engine_index.empty()) {
            const std::vector<int32_t>& map = it->second.engine_index;
            index = static_cast<size_t>(dsp_index) < map.size() ? map[static_cast<size_t>(dsp_index)] : -1;
        }
    }
    return index >= 0 && index < static_cast<int>(twin.plugs.size()) ? index : -1;
}

CUG* engine_graph_link::document_module(const editor_twin& twin) const noexcept {
    const auto* editor = dynamic_cast<const cug_editor_twin*>(&twin);
    return editor != nullptr ? editor->module() : nullptr;
}

// --- container_graph_link ------------------------------------------------------------------------

ug_container* engine_graph_link::AsEngineContainer(engine_module& twin) {
    return dynamic_cast<ug_container*>(&twin);
}

void engine_graph_link::MakeProgramDomain(ug_container& twin) {
    twin.program_domain = &twin;
}

void engine_graph_link::AddContainerTwin(ug_container& target, ug_container* domain, CContainer& module,
                                         std::unique_ptr<engine_module> twin) {
    std::unique_ptr<ug_base> ug = take_ug(std::move(twin));
    if (!ug) {
        module.CUG::ClearDspObject();
        return;
    }
    ug->program_domain = domain;
    target.add_module(std::move(ug));
}

void engine_graph_link::CopyPlugValues(CUG& module) {
    ug_base* ug = as_ug(module.GetDspObject());
    if (ug == nullptr) return;
    const std::vector<CPlug2*> plugs = module.GetPlugs();
    const std::vector<int> dsp_indices = module.GetDspPlugIndices();
    for (size_t i = 0; i < plugs.size(); ++i) {
        CPlug2* plug = plugs[i];
        // Wall plugs carry what their other side carries.
        if (plug->GetPartner() != nullptr || plug->GetDatatype() == DT_MIDI) continue;
        const int direction = plug->GetDirection();
        if (direction == DR_OUT) {
            if ((plug->GetFlags() & IO_SETABLE_OUTPUT) == 0) continue;
        } else if (plug->CountActiveConnections() > 0) {
            continue; // a wire sets it
        }
        const int index = engine_plug_index(*ug, dsp_indices[i]);
        if (index >= 0)
            ug->plugs[static_cast<size_t>(index)]->set_default_from_text(engine_start_text(*plug));
    }
}

void engine_graph_link::ConnectPlugs(CPlug2& from, CPlug2& to) {
    UPlug* output = engine_plug(from);
    UPlug* input = engine_plug(to);
    if (output == nullptr || input == nullptr) return;
    try {
        connect_plugs(output, input);
    } catch (...) {
        // A wire the engine core cannot take (no adder for a second wire) or no memory for it:
        // refuse names the wire.
        refuse("The wire from " + plug_name(from) + " to " + plug_name(to) + " cannot be made");
    }
}

void engine_graph_link::RefuseNestedNoteSources(CContainer& container) {
    throw KvException(KvException::nested_note_allocators, as_ug(container.GetDspObject()));
}

void engine_graph_link::AddHiddenMidiRoutes(ug_container& own_twin, ug_container& target) {
    auto* midi_out = dynamic_cast<ug_base*>(own_twin.automation_out);
    if (midi_out == nullptr) return;
    ug_base* midi_in = own_twin.automation_in;
    std::vector<ug_base*> modules;
    for (const auto& m : target.voice_at(0).modules) modules.push_back(m.get());
    for (ug_base* m : modules) {
        if (m == midi_out || m == midi_in) continue;
        auto* control = dynamic_cast<controller_client*>(m);
        CUG* document =
            m->get_editor_module() != nullptr ? document_module(*m->get_editor_module()) : nullptr;
        if (control != nullptr && document != nullptr && document->TakesMidiAutomation() &&
            control->get_midi_controller() >= 0) {
            connect_named(midi_in, "Hidden Output", m, "MIDI In");
            connect_named(m, "MIDI Out", midi_out, "Hidden Input");
        }
        if ((m->flags & UGF_AUTOMATION_IN) != 0) connect_named(midi_in, "Hidden Output", m, "MIDI In");
        if ((m->flags & UGF_AUTOMATION_OUT) != 0) connect_named(m, "MIDI Out", midi_out, "Hidden Input");
    }
}

void engine_graph_link::BuildPatchManagerTwin(CContainer& container, ug_container& domain) {
    if (const patch_manager_twin_maker make = patch_manager_twins) make(container, domain);
}

void engine_graph_link::FeedUnsourcedInputs(ug_base& module) {
    if (auto* container = dynamic_cast<ug_container*>(&module)) {
        // Hidden sources join voice 0 while it is walked: the walk takes the list first.
        std::vector<ug_base*> inner;
        for (const auto& voice : container->voices)
            for (const auto& m : voice->modules) inner.push_back(m.get());
        for (ug_base* m : inner) FeedUnsourcedInputs(*m);
    }
    // The top container's plugs face the program, not a wire of the patch.
    if (module.parent == nullptr) return;
    CUG* document =
        module.get_editor_module() != nullptr ? document_module(*module.get_editor_module()) : nullptr;
    if (document == nullptr || document->GetDspObject() != &module) return;
    const std::vector<CPlug2*> plugs = document->GetPlugs();
    const std::vector<int> dsp_indices = document->GetDspPlugIndices();
    for (size_t i = 0; i < plugs.size(); ++i) {
        const int index = engine_plug_index(module, dsp_indices[i]);
        if (index < 0) continue;
        UPlug& input = *module.plugs[static_cast<size_t>(index)];
        // What the engine plug is decides, not what a damaged document says it is. An unwired
        // MIDI input hears nothing anyway; a wall plug with nothing on its far side leaves the I/O
        // module's own block, silent, in place.
        if (input.direction == DR_OUT || input.datatype == DT_MIDI || input.partner != nullptr ||
            plugs[i]->GetPartner() != nullptr || input.is_connected())
            continue;
        // The document wires this input, but from a source that has no engine side: an unknown
        // or damaged type, a plug the engine does not build. Left alone the input would have no
        // sample block and no state; a hidden source gives it what an unwired input has, with
        // silence for samples.
        input.set_default_from_text(input.datatype == DT_FSAMPLE ? std::string("0")
                                                                 : engine_start_text(*plugs[i]));
    }
    // Plugs the engine made for what the document lacks read what an unwired input reads: the
    // value their description starts from.
    std::vector<std::pair<int32_t, std::string>> made;
    {
        const std::lock_guard lock(tables_);
        auto it = twins_.find(&module);
        if (it != twins_.end()) made = it->second.engine_made;
    }
    for (const auto& [index, text] : made) {
        if (index < 0 || index >= static_cast<int>(module.plugs.size())) continue;
        UPlug& input = *module.plugs[static_cast<size_t>(index)];
        if (input.direction != DR_OUT && input.datatype != DT_MIDI && input.partner == nullptr &&
            !input.is_connected())
            input.set_default_from_text(text);
    }
}

void engine_graph_link::RestartVoices(ug_container& top) {
    FeedUnsourcedInputs(top);
    top.bypass_io_plugs();
    top.sort_modules();
    top.create_voices();
}

engine_graph_link& get_engine_graph_link() {
    static engine_graph_link link;
    return link;
}

lock_free_fifo* engine_graph_link::GetUiToDspQueue(int32_t handle) {
    KvAudioMaster* master = this_thread_build.master;
    if (master == nullptr) {
        std::unique_lock lock(tables_);
        const auto it = receivers_.find(handle);
        if (it != receivers_.end()) {
            master = it->second;
        } else {
            lock.unlock();
            master = current_master();
        }
    }
    return master != nullptr ? &master->queue_from_editor() : nullptr;
}

void engine_graph_link::CreateDspPatchManager(int32_t handle, ug_container& container) {
    KvAudioMaster* master = current_master();
    if (master == nullptr) return;
    std::vector<dsp_patch_manager*>& patch_managers = this_thread_build.patch_managers;
    patch_managers.reserve(patch_managers.size() + 1);
    {
        const std::lock_guard lock(tables_);
        receivers_[handle] = master;
    }
    auto* manager = new dsp_patch_manager(*master, handle, &container);
    container.set_patch_manager(patch_manager_ptr(manager, &delete_dsp_patch_manager));
    patch_managers.push_back(manager);
}

void engine_graph_link::PublishSnapshotRoom(ug_base& top) {
    for (dsp_patch_manager* manager : this_thread_build.patch_managers)
        for (const auto& parameter : manager->get_parameters()) parameter->publish_room();
    snapshot_store* store = top.master != nullptr ? top.master->queue_from_editor().snapshots() : nullptr;
    if (store == nullptr) return;
    // A module and its voice copies share one handle; the room asked under it is the largest.
    std::unordered_map<int32_t, int32_t> rooms;
    const auto walk = [&rooms](const auto& self, ug_base& module) -> void {
        if (module.handle != 0) {
            int32_t& room = rooms[module.handle];
            room = std::max(room, module.text_room());
        }
        if (auto* container = dynamic_cast<ug_container*>(&module))
            for (const auto& voice : container->voices)
                for (const auto& inner : voice->modules) self(self, *inner);
    };
    walk(walk, top);
    for (const auto& [handle, room] : rooms)
        if (room > 0) store->set_room(handle, room);
}

void install_engine_graph_link() {
    engine_graph_link& link = get_engine_graph_link();
    program_model_services().engine_twins = &link;
    program_model_services().patch_engines = &link;
    // A container owning a patch manager gives it an engine twin in its program domain.
    patch_manager_twins = [](CContainer& container, ug_container& domain) {
        if (patch_manager_base* manager = container.GetOwnPatchManager())
            if (CPatchManager* own = manager->AsPatchManager()) own->CreateDspObject(domain);
    };
}

// --- document_graph_builder ----------------------------------------------------------------------

document_graph_builder::~document_graph_builder() {
    delete_engine_graph();
}

ug_base* document_graph_builder::build(KvAudioMaster& master) {
    delete_engine_graph();
    engine_graph_link& link = get_engine_graph_link();
    // The link knows the engine while the graph lives: patch parameters edited during the run
    // reach their twins through its queue.
    link.begin_build(master);
    master_ = &master;
    struct build_end {
        engine_graph_link& link;
        ~build_end() { link.end_build(); }
    } const ending{link};
    // Errors the steps above have not placed in a module are the patch's as a whole.
    const auto whole_patch = [this] { return "The patch " + patch_name(container_) + " cannot be built"; };
    std::unique_ptr<engine_module> twin;
    try {
        twin = container_.CreateDspObject();
    } catch (...) {
        // Errors no module step has claimed belong to the patch as a whole; refuse sorts them.
        refuse(whole_patch());
    }
    if (!twin) return nullptr;
    graph_ = take_ug(std::move(twin));
    if (!graph_ || dynamic_cast<ug_container*>(graph_.get()) == nullptr) {
        delete_engine_graph();
        throw KvException(whole_patch() + ": its main container made no engine container.");
    }
    // The top container runs last and is kept whatever RestartDspVoices throws.
    try {
        container_.RestartDspVoices();
    } catch (...) {
        // Errors no module step has claimed belong to the patch as a whole; refuse sorts them.
        refuse(whole_patch());
    }
    link.PublishSnapshotRoom(*graph_);
    return graph_.get();
}

void document_graph_builder::delete_engine_graph() noexcept {
    container_.ClearDspObject();
    graph_.reset();
    if (master_ == nullptr) return;
    get_engine_graph_link().forget_graph(std::exchange(master_, nullptr));
}

bool document_graph_builder::highlight_wires_to(editor_twin& to, editor_twin& from) {
    engine_graph_link& link = get_engine_graph_link();
    CUG* target = link.document_module(to);
    CUG* source = link.document_module(from);
    return target != nullptr && source != nullptr && source->HighlightWiresTo(target);
}

std::string document_graph_builder::container_title(editor_twin& module) {
    CUG* document = get_engine_graph_link().document_module(module);
    auto* parent = document != nullptr ? dynamic_cast<CUG*>(document->GetParent()) : nullptr;
    return parent != nullptr ? parent->GetTitle() : std::string();
}

} // namespace kv
