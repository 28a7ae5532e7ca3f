#include "hosting/vst_wrapper.h"

#include "hosting/plugin_crash_marker.h"

#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

namespace kv {

namespace {

// What the editors of one plug-in file did with the display connections they opened (GUI thread;
// for the program's life, as the file's library stays loaded once an editor opened).
struct editor_connection_record {
    // The file's editors leave their connections open: each is ended when its editor closes.
    bool leaves_them = false;
    // Left open by editors that closed before that was known.
    std::vector<platform::display_connection> left;
};

std::map<std::string, editor_connection_record>& editor_connection_records() {
    static std::map<std::string, editor_connection_record> records;
    return records;
}

// Buffer sizes the plug-ins are told nothing about: they write up to these.
constexpr size_t k_name_buffer = 100;
constexpr size_t k_parameter_buffer = 40;
constexpr size_t k_parameter_name_limit = 20;
constexpr size_t k_text_to_plugin = 50;
constexpr size_t k_directory_buffer = 300;
constexpr size_t k_file_selector_result = 200;

// A plug-in's text from a buffer it filled: up to the first zero, and never past the buffer.
std::string plugin_text(const char* buffer, size_t size) {
    return platform::cp1252_to_utf8(std::string_view(buffer, ::strnlen(buffer, size)));
}

// A text for the plug-in as at most limit bytes including the terminator.
std::array<char, k_text_to_plugin> text_for_plugin(const std::string& text) {
    std::array<char, k_text_to_plugin> out{};
    const std::string bytes = platform::utf8_to_cp1252(text);
    std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size() - 1));
    return out;
}

// Writes a text and its terminator to a plug-in's buffer of size bytes.
void copy_to_plugin(void* ptr, const std::string& text, size_t size) {
    if (ptr == nullptr || size == 0) return;
    const std::string bytes = platform::utf8_to_cp1252(text);
    const size_t n = std::min(bytes.size(), size - 1);
    std::memcpy(ptr, bytes.data(), n);
    static_cast<char*>(ptr)[n] = '\0';
}

std::string base_name_without_extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

} // namespace

VST_Wrapper::~VST_Wrapper() {
    Unload();
}

intptr_t VST_Wrapper::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (effect_ == nullptr || effect_->dispatcher == nullptr) return 0;
    const plugin_scope inside(path_.c_str());
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

int VST_Wrapper::FailLoad(const std::string& message) {
    if (library_.is_open()) {
        library_.close();
        VST_Wrapper_List::Instance().RemoveLast(this);
    }
    copy_.remove();
    effect_ = nullptr;
    path_.clear();
    load_failure_ = message;
    platform::MessageBox(message, {}, platform::mb_ok);
    return 1;
}

int VST_Wrapper::Load(const std::string& path, const std::string& trusted_root) {
    Unload();
    refused_counts_ = false;
    load_failure_.clear();
    no_entry_ = false;
    path_.clear();
    program_names_.clear();
    needs_idle_ = false;
    editor_open_ = false;
    if (const std::string why = platform::untrusted_library_reason(trusted_root, path); !why.empty())
        return FailLoad(platform::format("Can't load VST Plugin(%s). (%s).", why.c_str(), path.c_str()));

    std::string file = path;
    if (host_.IsAutoReloadEnabled()) {
        if (!copy_.make(path))
            return FailLoad(
                platform::format("Can't load VST Plugin(%s). (%s).", copy_.error().c_str(), path.c_str()));
        file = copy_.path();
    }
    bool opened = false;
    {
        // A private copy's initialisers are the plug-in's own: they are known by its file.
        const plugin_scope inside(path.c_str());
        opened = library_.open(file);
    }
    if (!opened)
        return FailLoad(
            platform::format("Can't load VST Plugin(%s). (%s).", library_.error().c_str(), file.c_str()));
    VST_Wrapper_List::Instance().Add(this);

    auto entry = library_.function<vst2::EntryProc>(vst2::entry_name);
    if (entry == nullptr) entry = library_.function<vst2::EntryProc>(vst2::old_entry_name);
    if (entry == nullptr) {
        no_entry_ = true;
        return FailLoad(
            platform::format("Can't open VST Plugin. (Plugin Entrypoint call failed). (%s).", path.c_str()));
    }

    path_ = path;
    vst2::AEffect* effect = nullptr;
    {
        const plugin_scope inside(path_.c_str());
        effect = entry(&audio_master_callback);
    }
    if (effect == nullptr || effect->magic != vst2::effect_magic)
        return FailLoad(platform::format("Can't open VST Plugin. (not a vst plugin). (%s).", path.c_str()));
    // Lists, plugs and buffers are sized from the counts: a plug-in that states more than any
    // real one needs is refused before anything is made from them. They are checked as the entry
    // left them and again after opening, where a plug-in may still raise them; the second reading
    // is the one used from then on.
    const std::string name = base_name_without_extension(path);
    const auto refuse = [&](const std::string& why, bool opened) {
        refused_counts_ = true;
        // Let it free what it made; it is never called again.
        if (effect->dispatcher != nullptr) {
            const plugin_scope inside(path_.c_str());
            effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
        }
        effect_ = nullptr;
        return FailLoad(platform::format("Can't open VST Plugin %s. (%s%s). (%s).", name.c_str(),
                                         opened ? "once opened, " : "", why.c_str(), path.c_str()));
    };
    if (const std::string why = CountsPastLimits(*effect); !why.empty()) return refuse(why, false);
    effect_ = effect;
    dispatch(vst2::effOpen);
    if (const std::string why = CountsPastLimits(*effect); !why.empty()) return refuse(why, true);
    counts_ = {std::max(0, effect->numParams), std::max(0, effect->numPrograms),
               std::max(0, effect->numInputs), std::max(0, effect->numOutputs)};
    InitAfterLoad();
    return 0;
}

std::string VST_Wrapper::CountsPastLimits(const vst2::AEffect& effect) {
    // A negative count reads as 0.
    for (const auto& [count, limit, what] : {std::tuple{effect.numParams, k_max_parameters, "parameters"},
                                             std::tuple{effect.numPrograms, k_max_programs, "programs"},
                                             std::tuple{effect.numInputs, k_max_channels, "inputs"},
                                             std::tuple{effect.numOutputs, k_max_channels, "outputs"}})
        if (count > limit)
            return platform::format("it states %d %s; at most %d are accepted", static_cast<int>(count), what,
                                    static_cast<int>(limit));
    return {};
}

std::string VST_Wrapper::CountsChanged() const {
    if (effect_ == nullptr) return {};
    for (const auto& [now, was, what] :
         {std::tuple{std::max(0, effect_->numParams), counts_.params, "parameters"},
          std::tuple{std::max(0, effect_->numPrograms), counts_.programs, "programs"},
          std::tuple{std::max(0, effect_->numInputs), counts_.inputs, "inputs"},
          std::tuple{std::max(0, effect_->numOutputs), counts_.outputs, "outputs"}})
        if (now != was)
            return platform::format("%d %s instead of %d", static_cast<int>(now), what,
                                    static_cast<int>(was));
    return {};
}

void VST_Wrapper::InitAfterLoad() {
    const int32_t n = counts_.programs;
    const auto current = static_cast<int32_t>(dispatch(vst2::effGetProgram));
    const intptr_t version = dispatch(vst2::effGetVstVersion);
    program_names_.assign(static_cast<size_t>(n), std::string());
    for (int32_t i = 0; i < n; ++i) {
        std::array<char, k_name_buffer> name{};
        if (version <= 1 || dispatch(vst2::effGetProgramNameIndexed, i, -1, name.data()) != 1) {
            name[0] = '\0';
            dispatch(vst2::effSetProgram, 0, i);
            dispatch(vst2::effGetProgramName, 0, 0, name.data());
        }
        program_names_[static_cast<size_t>(i)] = plugin_text(name.data(), name.size());
    }
    dispatch(vst2::effSetProgram, 0, current);
}

void VST_Wrapper::Unload() {
    if (effect_ == nullptr) return;
    // A plug-in may ask for idle calls while it is being closed; its host is often on its way out
    // too, so nothing it asks for from here on starts them again.
    closing_ = true;
    host_.StopIdle();
    // The plug-in is told its editor went before it is closed itself.
    if (editor_open_) {
        editor_open_ = false;
        dispatch(vst2::effEditClose);
        EditorClosed();
    }
    dispatch(vst2::effClose);
    VST_Wrapper_List::Instance().Remove(this);
    effect_ = nullptr;
    library_.close();
    copy_.remove();
    path_.clear();
    program_names_.clear();
    counts_ = {};
    needs_idle_ = false;
    editor_open_ = false;
    closing_ = false;
}

void VST_Wrapper::SetSampleRate(float rate) {
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, rate);
}

void VST_Wrapper::SetBlockSize(int32_t n) {
    dispatch(vst2::effSetBlockSize, 0, n);
}

void VST_Wrapper::Resume() {
    dispatch(vst2::effMainsChanged, 0, 1);
}

intptr_t VST_Wrapper::Suspend() {
    return dispatch(vst2::effMainsChanged, 0, 0);
}

int32_t VST_Wrapper::GetNumInputs() const noexcept {
    return effect_ != nullptr ? counts_.inputs : 0;
}

int32_t VST_Wrapper::GetNumOutputs() const noexcept {
    return effect_ != nullptr ? counts_.outputs : 0;
}

int32_t VST_Wrapper::GetFlags() const noexcept {
    return effect_ != nullptr ? effect_->flags : 0;
}

bool VST_Wrapper::CanReplacing() const noexcept {
    return (GetFlags() & vst2::eff_flags_can_replacing) != 0;
}

int32_t VST_Wrapper::GetNumPrograms() const noexcept {
    return effect_ != nullptr ? counts_.programs : 0;
}

int32_t VST_Wrapper::GetNumParams() {
    if (effect_ == nullptr) return 0;
    // Two plug-ins known to state their parameter count wrongly.
    const std::string name = GetEffectName();
    if (name == "GakStoar Delta") return 1000;
    if (name == "SampleTank") return 0;
    return counts_.params;
}

int32_t VST_Wrapper::GetUniqueId() const noexcept {
    return effect_ != nullptr ? effect_->uniqueID : 0;
}

int32_t VST_Wrapper::GetVersion() const noexcept {
    return effect_ != nullptr ? effect_->version : 0;
}

void VST_Wrapper::SetProgram(int32_t n) {
    dispatch(vst2::effSetProgram, 0, n);
}

int32_t VST_Wrapper::GetProgram() {
    return static_cast<int32_t>(dispatch(vst2::effGetProgram));
}

std::string VST_Wrapper::GetCurrentProgramName() {
    if (effect_ == nullptr) return {};
    std::array<char, k_name_buffer> name{};
    dispatch(vst2::effGetProgramName, 0, 0, name.data());
    return plugin_text(name.data(), name.size());
}

std::string VST_Wrapper::GetProgramName(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= program_names_.size()) return {};
    return program_names_[static_cast<size_t>(index)];
}

void VST_Wrapper::SetProgramName(const std::string& text) {
    if (effect_ == nullptr) return;
    if (!program_names_.empty()) {
        const int32_t current = GetProgram();
        // The cache holds what the plug-in can hold: its name buffer is 50 bytes.
        if (current >= 0 && static_cast<size_t>(current) < program_names_.size())
            program_names_[static_cast<size_t>(current)] =
                plugin_text(text_for_plugin(text).data(), k_text_to_plugin);
    }
    std::array<char, k_text_to_plugin> bytes = text_for_plugin(text);
    dispatch(vst2::effSetProgramName, 0, 0, bytes.data());
}

int32_t VST_Wrapper::GetVstVersion() {
    return static_cast<int32_t>(dispatch(vst2::effGetVstVersion));
}

intptr_t VST_Wrapper::CopyProgram(int32_t index) {
    return dispatch(vst2::effCopyProgram, index);
}

std::string VST_Wrapper::GetEffectName() {
    if (effect_ == nullptr) return {};
    std::string name;
    if (GetVstVersion() > 1) {
        std::array<char, k_name_buffer> buffer{};
        dispatch(vst2::effGetEffectName, 0, 0, buffer.data());
        name = plugin_text(buffer.data(), buffer.size());
    }
    return name.empty() ? base_name_without_extension(path_) : name;
}

std::string VST_Wrapper::GetParameterName(int32_t index) {
    if (effect_ == nullptr) return {};
    std::array<char, k_parameter_buffer> buffer{};
    dispatch(vst2::effGetParamName, index, 0, buffer.data());
    size_t n = 0;
    while (n < k_parameter_name_limit && buffer[n] != '\0' && static_cast<unsigned char>(buffer[n]) < 0x80)
        ++n;
    return std::string(buffer.data(), n);
}

std::string VST_Wrapper::GetParameterDisplay(int32_t index) {
    if (effect_ == nullptr) return {};
    std::array<char, k_parameter_buffer> buffer{};
    dispatch(vst2::effGetParamDisplay, index, 0, buffer.data());
    return plugin_text(buffer.data(), buffer.size());
}

std::string VST_Wrapper::GetParameterLabel(int32_t index) {
    if (effect_ == nullptr) return {};
    std::array<char, k_parameter_buffer> buffer{};
    dispatch(vst2::effGetParamLabel, index, 0, buffer.data());
    return plugin_text(buffer.data(), buffer.size());
}

bool VST_Wrapper::CanBeAutomated(int32_t index) {
    return dispatch(vst2::effCanBeAutomated, index) == 1;
}

float VST_Wrapper::GetParameter(int32_t index) {
    if (effect_ == nullptr || effect_->getParameter == nullptr) return 0.0f;
    const plugin_scope inside(path_.c_str());
    return effect_->getParameter(effect_, index);
}

void VST_Wrapper::SetParameter(int32_t index, float value) {
    if (effect_ == nullptr || effect_->setParameter == nullptr) return;
    const plugin_scope inside(path_.c_str());
    effect_->setParameter(effect_, index, value);
}

bool VST_Wrapper::CanDo(const std::string& text) {
    if (effect_ == nullptr) return false;
    // A plug-in that sends MIDI without saying so when asked.
    if (text == "sendVstMidiEvent" && effect_->uniqueID == vst2::fourcc('R', 'N', 'B', 'W')) return true;
    std::array<char, k_text_to_plugin> bytes = text_for_plugin(text);
    return dispatch(vst2::effCanDo, 0, 0, bytes.data()) == 1;
}

int32_t VST_Wrapper::GetChunk(void** data, bool is_program) {
    if (data != nullptr) *data = nullptr;
    const intptr_t size = dispatch(vst2::effGetChunk, is_program ? 1 : 0, 0, data);
    // A size that is no size, or bytes without an address, give nothing.
    if (size <= 0 || size > INT32_MAX || data == nullptr || *data == nullptr) {
        if (data != nullptr) *data = nullptr;
        return 0;
    }
    return static_cast<int32_t>(size);
}

intptr_t VST_Wrapper::SetChunk(void* data, int32_t size, bool is_program) {
    if (data == nullptr || size <= 0) return dispatch(vst2::effSetChunk, is_program ? 1 : 0, 0, nullptr);
    // Plug-ins that keep their state as text read it up to a zero byte: one always follows the
    // bytes, so such a reader stays inside what it was given.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    bytes.push_back(0);
    return dispatch(vst2::effSetChunk, is_program ? 1 : 0, size, bytes.data());
}

EditorRect VST_Wrapper::GetEditorRect() {
    vst2::ERect* rect = nullptr;
    dispatch(vst2::effEditGetRect, 0, 0, &rect);
    if (rect == nullptr) return {0, 0, 20, 20};
    return {rect->left, rect->top, rect->right, rect->bottom};
}

void VST_Wrapper::OpenEditor(void* parent_window) {
    if (effect_ == nullptr) return;
    // An editor starts the plug-in's windowing toolkit, which leaves event sources, types and
    // threads in the program that cannot be taken back: unmapping the library after that crashes
    // the program's main loop at its next turn. Such a library stays until the program ends.
    library_.keep_loaded();
    const std::vector<platform::display_connection> before = platform::display_connections();
    dispatch(vst2::effEditOpen, 0, 0, parent_window);
    editor_connections_.clear();
    for (const platform::display_connection& c : platform::display_connections())
        if (std::find(before.begin(), before.end(), c) == before.end()) editor_connections_.push_back(c);
    editor_connection_record& record = editor_connection_records()[path_];
    if (editor_connections_.empty()) {
        // This editor draws through a connection the plug-in keeps, which may be one an earlier
        // editor opened: none of those is ended.
        record.left.clear();
    } else if (!record.left.empty()) {
        record.leaves_them = true;
        for (const platform::display_connection& c : record.left) platform::end_display_connection(c);
        record.left.clear();
    }
    host_.StartIdle();
    editor_open_ = true;
}

void VST_Wrapper::CloseEditor() {
    if (effect_ == nullptr) return;
    editor_open_ = false;
    if (!needs_idle_) host_.StopIdle();
    dispatch(vst2::effEditClose);
    EditorClosed();
}

void VST_Wrapper::EditorClosed() {
    if (editor_connections_.empty()) return;
    const std::vector<platform::display_connection> live = platform::display_connections();
    editor_connection_record& record = editor_connection_records()[path_];
    for (const platform::display_connection& c : editor_connections_) {
        if (std::find(live.begin(), live.end(), c) == live.end()) continue;
        if (record.leaves_them)
            platform::end_display_connection(c);
        else
            record.left.push_back(c);
    }
    editor_connections_.clear();
}

void VST_Wrapper::EditorTop() {
    dispatch(vst2::effEditTop);
}

void VST_Wrapper::EditorSleep() {
    dispatch(vst2::effEditSleep);
}

bool VST_Wrapper::Idle() {
    if (effect_ == nullptr) return true;
    if (editor_open_) dispatch(vst2::effEditIdle);
    if (needs_idle_ && dispatch(vst2::effIdle) != 1) needs_idle_ = false;
    return true;
}

intptr_t VST_Wrapper::HostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case vst2::audioMasterAutomate:
        host_.OnAutomate(index, opt);
        return 0;
    case vst2::audioMasterVersion:
        return 2200;
    case vst2::audioMasterIdle:
        if (!closing_) host_.StartIdle();
        return 0;
    case vst2::audioMasterWantMidi:
        return 1;
    case vst2::audioMasterGetTime:
        return reinterpret_cast<intptr_t>(host_.GetTimeInfo(static_cast<int32_t>(value)));
    case vst2::audioMasterProcessEvents:
        host_.ProcessEvents(static_cast<vst2::VstEvents*>(ptr));
        return 0;
    case vst2::audioMasterSetTime:
        host_.SetTime(static_cast<vst2::VstTimeInfo*>(ptr));
        return 1;
    case vst2::audioMasterTempoAt:
        return 1200000; // 120 beats per minute, times 10000
    case vst2::audioMasterGetParameterQuantization:
        return 1;
    case vst2::audioMasterNeedIdle:
        if (closing_) return 0;
        needs_idle_ = true;
        host_.StartIdle();
        return 0;
    case vst2::audioMasterGetSampleRate:
        return host_.GetSampleRate();
    case vst2::audioMasterGetBlockSize:
        return host_.GetBlockSize();
    case vst2::audioMasterGetVendorString:
        // The interface gives the plug-in's buffer no size; these fit every buffer it ever had.
        copy_to_plugin(ptr, "Wexmoor", 64);
        return 0;
    case vst2::audioMasterGetProductString:
        copy_to_plugin(ptr, "Korvantis", 64);
        return 0;
    case vst2::audioMasterGetVendorVersion:
    case vst2::audioMasterGetLanguage:
        return 1;
    case vst2::audioMasterGetDirectory: {
        // One buffer per thread: a plug-in asking from its own thread cannot overwrite the answer
        // another thread is reading.
        thread_local std::array<char, k_directory_buffer> directory{};
        copy_to_plugin(directory.data(), path_, directory.size());
        return reinterpret_cast<intptr_t>(directory.data());
    }
    case vst2::audioMasterUpdateDisplay:
        host_.UpdateDisplay();
        return 0;
    case vst2::audioMasterOpenFileSelector: {
        std::string result;
        host_.OpenFileSelector(1, std::string(), result);
        copy_to_plugin(ptr, result, k_file_selector_result);
        return 0;
    }
    default:
        return 0;
    }
}

// --- the list ------------------------------------------------------------------------------------

VST_Wrapper_List& VST_Wrapper_List::Instance() {
    static VST_Wrapper_List list;
    return list;
}

void VST_Wrapper_List::Add(VST_Wrapper* wrapper) {
    wrappers_.push_back(wrapper);
}

void VST_Wrapper_List::Remove(VST_Wrapper* wrapper) {
    const auto it = std::find(wrappers_.begin(), wrappers_.end(), wrapper);
    if (it != wrappers_.end()) wrappers_.erase(it);
}

void VST_Wrapper_List::RemoveLast(VST_Wrapper* wrapper) {
    if (!wrappers_.empty() && wrappers_.back() == wrapper) wrappers_.pop_back();
}

intptr_t VST_Wrapper_List::DispatchHostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index,
                                                intptr_t value, void* ptr, float opt) noexcept {
    VST_Wrapper* answering = nullptr;
    for (VST_Wrapper* w : wrappers_)
        if (effect != nullptr && w->effect_ == effect) {
            answering = w;
            break;
        }
    // A plug-in calling from inside its entry point, before its record is known.
    if (answering == nullptr)
        for (VST_Wrapper* w : wrappers_)
            if (w->effect_ == nullptr) {
                answering = w;
                break;
            }
    if (answering == nullptr) return 0;
    try {
        return answering->HostCallback(opcode, index, value, ptr, opt);
    } catch (...) {
        // The module behind the wrapper answers with the document: an automated value told to
        // its patch parameter and editors, a file dialog, the patches shown anew. Any of it may
        // throw (a full memory, a model error of its own); whatever it is must not unwind through
        // the plug-in's C frames: the plug-in hears 0.
        return 0;
    }
}

intptr_t audio_master_callback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                               void* ptr, float opt) {
    // A dialog the plug-in asked for takes the user's time, not the plug-in's.
    const platform::plugin_answer_scope answering;
    return VST_Wrapper_List::Instance().DispatchHostCallback(effect, opcode, index, value, ptr, opt);
}

} // namespace kv
