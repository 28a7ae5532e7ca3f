#include "model/document/objects/cpu_history_parameter.h"

#include "model/parameters/param_services.h"
#include "platform/framework/text.h"

#include <limits>

namespace kv {

// --- parameter_cpu_history -----------------------------------------------------------------------

parameter_cpu_history::~parameter_cpu_history() {
    unregister();
}

CVisualOb* parameter_cpu_history::create_panel_control() {
    // Whatever the copies spent before the panel opened is not this history's: the answer only
    // clears the counters and brings the states.
    ask_engine();
    sample_serial_ = 0;
    ring_ = std::make_unique<std::array<float, history_length>>();
    PanelWidgetFactory* f = get_panel_widget_factory();
    CVisualOb* window = f != nullptr ? f->make_owner_drawn(*this, panel_width, panel_height) : nullptr;
    if (window != nullptr) f->set_flags(window, VISUAL_OWNED, true);
    if (!registered_) {
        get_engine_link().AddCpuWatcher(*this);
        registered_ = true;
    }
    return window;
}

void parameter_cpu_history::add_sample(float scale) {
    if (GetObserverCount() == 0 || !ring_) {
        unregister();
        return;
    }
    // The twin answers at the start of the engine's next span. Pieces of the next window that the
    // engine runs before then count in this sample rather than the next: a shift the average
    // does not see.
    if (ask_engine()) {
        sample_serial_ = last_serial_;
        sample_scale_ = scale;
        return;
    }
    sample_serial_ = 0;
    push_sample(0.0f);
}

void parameter_cpu_history::TakeCpuReport(const cpu_report& report) {
    copies_ = report;
    reported_twin_ = twin_;
    // The states show with the next sample, which repaints the panel.
    if (ring_ && sample_serial_ != 0 && report.serial == sample_serial_) {
        sample_serial_ = 0;
        push_sample(sample_scale_ * static_cast<float>(report.ticks));
    }
}

std::span<const uint8_t> parameter_cpu_history::GetCopyStates() const noexcept {
    if (reported_twin_ == nullptr || reported_twin_ != twin_) return {};
    return {copies_.states, static_cast<size_t>(copies_.copies)};
}

bool parameter_cpu_history::ask_engine() {
    // 0 stands for no ask.
    last_serial_ = last_serial_ == std::numeric_limits<int32_t>::max() ? 1 : last_serial_ + 1;
    return get_engine_link().AskCpuReport(module_, last_serial_);
}

void parameter_cpu_history::push_sample(float percent) {
    newest_ = (newest_ + 1) % history_length;
    std::array<float, history_length>& ring = *ring_;
    ring[static_cast<size_t>(newest_)] = percent;
    average_ = (percent + 3.0f * average_) / 4.0f;
    Notify(NOTIFY_PROGRAMS_CHANGED, 0);
}

std::array<float, parameter_cpu_history::history_length> parameter_cpu_history::GetHistory() const {
    std::array<float, history_length> oldest_first{};
    if (!ring_) return oldest_first;
    for (int i = 0; i < history_length; ++i)
        oldest_first[static_cast<size_t>(i)] =
            (*ring_)[static_cast<size_t>((newest_ + 1 + i) % history_length)];
    return oldest_first;
}

std::string parameter_cpu_history::GetAverageText() const {
    return platform::format("%0.3f %%", static_cast<double>(average_));
}

void parameter_cpu_history::unregister() {
    if (!registered_) return;
    registered_ = false;
    get_engine_link().RemoveCpuWatcher(*this);
}

} // namespace kv
