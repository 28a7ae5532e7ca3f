#include "model/document/parameter_adapters.h"

#include "common/helpers.h"
#include "common/interface_object.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/skin_block.h"
#include "model/parameters/param_services.h"
#include "platform/framework/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {

namespace {
constexpr int program_count = 128;
} // namespace

std::vector<std::string> skin_name_list::GetSkinNames() {
    std::vector<std::string> names = {"default"};
    for (const auto& skin : skin_block_list::Instance().GetSkins())
        if (!platform::equal_no_case(skin->name, "default")) names.push_back(skin->name);
    return names;
}

skin_name_list& get_skin_name_list() {
    return installed_or_default(program_model_services().skin_names);
}

std::string enum_item_text(std::string text) {
    std::replace(text.begin(), text.end(), ',', ';');
    std::replace(text.begin(), text.end(), '=', ':');
    return text;
}

std::string adapter_double_text(double value) {
    return double_to_short_text(value);
}

float adapter_text_to_float(const std::string& text) {
    const double value = cstring_to_double(text);
    if (std::isnan(value)) return 0.0f;
    return static_cast<float>(std::clamp(value, -3.4e38, 3.4e38));
}

int adapter_text_to_int(const std::string& text) {
    return cstring_to_int(text, 10);
}

// --- parameter_cug_xtra -----------------------------------------------------------------------

std::string parameter_cug_xtra::get_name() {
    switch (kind_) {
    case skin:
        return "Skin";
    case program:
        return "Program";
    case program_name:
        return "Program Name";
    default:
        return "error";
    }
}

int parameter_cug_xtra::get_datatype() {
    return kind_ == skin ? DT_ENUM : DT_TEXT;
}

std::string parameter_cug_xtra::get_value_text() {
    switch (kind_) {
    case skin: {
        const std::vector<std::string> names = get_skin_name_list().GetSkinNames();
        for (size_t i = 0; i < names.size(); ++i)
            if (platform::equal_no_case(names[i], container_.GetSkin()))
                return int_to_string(static_cast<int>(i));
        return int_to_string(0);
    }
    case program:
        return int_to_string(container_.GetCurrentPatch());
    case program_name:
        return container_.GetProgramName();
    default:
        return "error";
    }
}

void parameter_cug_xtra::set_value_text(const std::string& text) {
    switch (kind_) {
    case skin: {
        const std::vector<std::string> names = get_skin_name_list().GetSkinNames();
        const int index = cstring_to_int(text, 10);
        // An index past the list chooses the default skin.
        container_.SetSkin(index >= 0 && static_cast<size_t>(index) < names.size()
                               ? names[static_cast<size_t>(index)]
                               : std::string("default"));
        break;
    }
    case program:
        container_.SelectPatch(std::clamp(cstring_to_int(text, 10), 0, program_count - 1));
        break;
    case program_name:
        container_.SetProgramName(text);
        break;
    default:
        break;
    }
}

std::string parameter_cug_xtra::get_metadata_text() {
    std::string list;
    if (kind_ == skin) {
        for (const std::string& name : get_skin_name_list().GetSkinNames()) {
            if (!list.empty()) list += ",";
            list += enum_item_text(name);
        }
    } else if (kind_ == program_name) {
        list = enum_item_text(container_.GetPatchName(0)) + "=0";
        for (int i = 1; i < program_count; ++i) {
            // Two appends: GCC 12 warns falsely (-Wrestrict) about "," put before a temporary string.
            list += ',';
            list += enum_item_text(container_.GetPatchName(i));
        }
    }
    return list;
}

int parameter_cug_xtra::get_max_value() {
    if (kind_ == skin) return static_cast<int>(get_skin_name_list().GetSkinNames().size()) - 1;
    return program_count - 1;
}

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
    reported_twin_ = module_.GetDspObject();
    // The states show with the next sample, which repaints the panel.
    if (ring_ && sample_serial_ != 0 && report.serial == sample_serial_) {
        sample_serial_ = 0;
        push_sample(sample_scale_ * static_cast<float>(report.ticks));
    }
}

std::span<const uint8_t> parameter_cpu_history::GetCopyStates() const noexcept {
    if (reported_twin_ == nullptr || reported_twin_ != module_.GetDspObject()) return {};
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
