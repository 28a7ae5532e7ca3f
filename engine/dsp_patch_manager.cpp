#include "engine/dsp_patch_manager.h"

#include "engine/engine_interfaces.h"
#include "engine/scheduler.h"
#include "protocol/codec.h"

#include <algorithm>
#include <cstdio>

namespace kv {

dsp_patch_manager::dsp_patch_manager(KvAudioMaster& master, int32_t editor_handle,
                                     engine_container* container)
    : patch_param_owner(master), container_(container) {
    master.register_target(this, editor_handle);
}

dsp_patch_manager::~dsp_patch_manager() {
    learn_pending_ = nullptr;
    controller_map_.clear();
    parameters_.clear();
}

void dsp_patch_manager::on_message(int32_t id, my_input_stream& stream) noexcept {
    if (id != msg_init) return;
    init_header header;
    if (!read_init_header(stream, header)) return;
    try {
        std::unique_ptr<dsp_patch_parameter_base> p = create_dsp_patch_parameter(header.type_id);
        if (!p) {
            // Nothing after this frame's class id can be trusted, and a parameter that never came
            // would leave its plug without its values: the patch cannot play.
            char reason[96];
            std::snprintf(reason, sizeof reason, "a patch parameter has an unknown type (%d).",
                          static_cast<int>(header.type_id));
            refuse_start(reason);
            return;
        }
        p->manager = this;
        // Room for filing every parameter, made here so that filing never allocates later.
        controller_map_.reserve(parameters_.size() + 1);
        parameters_.push_back(std::move(p));
        parameters_.back()->on_init(header, stream);
    } catch (...) {
        // Making a parameter and reading its set-up only allocate; a receiver of the
        // editor-to-engine queue is noexcept, so the failure becomes a refused start.
        refuse_start("a patch parameter could not be made (out of memory).");
    }
}

void dsp_patch_manager::refuse_start(const char* reason) noexcept {
    get_master().message_box("Can't start the sound engine: ", reason, 0);
    if (get_master().launched.load() || get_master().running.load())
        get_master().request_stop();
    else
        get_master().start_refused.store(true);
}

void dsp_patch_manager::file_controller(dsp_patch_parameter_base* p, int32_t code) noexcept {
    const auto filed = std::find_if(controller_map_.begin(), controller_map_.end(),
                                    [p](const filing& f) { return f.parameter == p; });
    if (filed != controller_map_.end()) controller_map_.erase(filed);
    if (learn_pending_ == p) learn_pending_ = nullptr;
    if (code >= 0) {
        // After the parameters already filed under the same code.
        const auto at = std::upper_bound(controller_map_.begin(), controller_map_.end(), code,
                                         [](int32_t c, const filing& f) { return c < f.code; });
        controller_map_.insert(at, filing{code, p});
    } else if (code == -2) {
        learn_pending_ = p;
    }
}

void dsp_patch_manager::on_midi_controller(sample_time time, int32_t code, float x) noexcept {
    if (dsp_patch_parameter_base* learner = learn_pending_) {
        file_controller(learner, code);
        if (engine_host* app = get_master().get_app()) {
            my_msg_que_output_stream s(app->queue_to_editor(), learner->handle, msg_lern);
            write_controller(s, code);
            s.send();
        }
    }
    const auto first = std::lower_bound(controller_map_.begin(), controller_map_.end(), code,
                                        [](const filing& f, int32_t c) { return f.code < c; });
    for (auto it = first; it != controller_map_.end() && it->code == code; ++it)
        it->parameter->on_controller_value(time, x);
}

std::vector<dsp_patch_parameter_base*> dsp_patch_manager::filed_under(int32_t code) const {
    std::vector<dsp_patch_parameter_base*> out;
    for (const filing& f : controller_map_)
        if (f.code == code) out.push_back(f.parameter);
    return out;
}

void delete_dsp_patch_manager(dsp_patch_manager* manager) noexcept {
    delete manager;
}

} // namespace kv
