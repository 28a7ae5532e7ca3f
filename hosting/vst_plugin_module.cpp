/*
 * Holds a hosted VST 2 plug-in as a module of the document: loads its library, fits plugs and
 * parameter table to it, stores its programs and answers the calls it makes to its host. While no
 * engine twin exists, edits go straight to wrapper_; once CreateDspObject has made one, they
 * travel as "vprm" messages through its queue and the twin's answers come back to on_message.
 * Because a playing plug-in must not be switched between programs, program_values_ then keeps a
 * copy of the values for storing, with sent_program_ and reported_program_ telling which program a
 * value belongs to. ClearDspObject delivers what is still queued and drops the copy. Serialize
 * reads and writes one fixed sequence of fields, with branches for older revisions.
 */
#include "hosting/vst_plugin_module.h"

#include "common/interface_object.h"
#include "engine/scheduler.h"
#include "hosting/hosting_services.h"
#include "hosting/plugin.h"
#include "hosting/plugin_crash_marker.h"
#include "hosting/plugin_record.h"
#include "hosting/plugin_scan.h"
#include "hosting/vst_engine.h"
#include "model/base/file_revisions.h"
#include "model/base/iterator.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/plug.h"
#include "model/document/storage/program_file.h"
#include "model/patches/patch_manager.h"
#include "platform/dynlib/guarded_buffers.h"
#include "platform/framework/audio_thread.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/runtime_class.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"
#include "platform/vst/library_copy.h"
#include "platform/vst/program_records.h"
#include "protocol/codec.h"
#include "protocol/lock_free_fifo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <optional>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_VST_Plugin, CUG_with_patches, 1);

namespace {
// The plug-in module's stored state by the revision that brought each part (the first written the
// newer way).
constexpr int32_t rev_bank_chunk = 39;         // one chunk for the bank; before, one for each program
constexpr int32_t rev_midi_table = 42;         // a word per parameter for its MIDI controller and NRPN
constexpr int32_t rev_title_and_fixes = 43;    // older modules are set up afresh once the plug-in loads
constexpr int32_t rev_unique_id = 55;          // before, the whole path and no id
constexpr int32_t rev_midi_table_numbers = 64; // older tables are read and left unused
} // namespace

namespace {

// GetTimeInfo hands the engine's record to the plug-in by casting its address, so the two
// structures must agree in layout. A field added to or moved in only one of them has to stop the
// build here.
static_assert(sizeof(engine_time_info) == sizeof(vst2::VstTimeInfo));
static_assert(offsetof(engine_time_info, tempo) == offsetof(vst2::VstTimeInfo, tempo));
static_assert(offsetof(engine_time_info, flags) == offsetof(vst2::VstTimeInfo, flags));

constexpr const char* k_signal_in = "Signal in";
constexpr const char* k_signal_out = "Signal Out";

// Plug-ins known to need the alignment work-around, by effect name.
bool needs_alignment_fix(const std::string& name) {
    // One name is matched by its beginning, so longer variants of it count too. The others must be
    // equal, letter case included.
    return name == "Model-E" || name.starts_with("Pro-52") || name == "Native Instruments B4" ||
           name == "Mono One" || name == "SampleTank" || name == "MetroGnome";
}

// Splits at both kinds of separator, because found paths use backslashes and disk paths use
// slashes. A name without either comes back whole, and a path ending in a separator gives an empty
// name.
std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last extension goes: "a.b.so" becomes "a.b", and a name without a dot is returned
// unchanged.
std::string without_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string plugin_folder() {
    return vst_plugin_folder();
}

constexpr const char* k_not_compatible = "This file not compatible\n";

} // namespace

Ctl_VST_Plugin::Ctl_VST_Plugin(Module_Info* record) : CUG_with_patches(record) {}

Ctl_VST_Plugin::~Ctl_VST_Plugin() {
    // Views of this module close first, and with them an editor pane: its editor is closed and
    // its window goes while the plug-in is still loaded.
    NotifyAllAndDetach(NOTIFY_ENDING);
    // Off the idle list before the library goes, so that OnIdle does not call into a plug-in that
    // is being unloaded. SetPluginFile keeps the same order.
    StopIdle();
    wrapper_.Unload();
}

// Null while the module has no engine object, or one of another class. The rest of the code takes
// a non-null answer to mean that the plug-in may be playing and must not be switched to another
// program.
ug_vst_plugin* Ctl_VST_Plugin::Twin() const noexcept {
    return dynamic_cast<ug_vst_plugin*>(GetDspObject());
}

// --- loading -------------------------------------------------------------------------------------

std::string vst_found_path_to_full(const std::string& found_path) {
    // Turns a path as the module list keeps it into one on disk. With the plug-in folder "/plug",
    // a leading backslash and the VST_SUB_PATH part are cut off, the remaining "synths\a.so"
    // becomes "synths/a.so", and the result is "/plug/synths/a.so". The leading backslash has to
    // go first, or the prefix would not match.
    std::string relative = found_path;
    if (!relative.empty() && relative.front() == '\\') relative.erase(0, 1);
    const std::string prefix = std::string(VST_SUB_PATH) + '\\';
    if (relative.starts_with(prefix)) relative.erase(0, prefix.size());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string folder = plugin_folder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + relative;
}

std::string find_vst_plugin_file(const std::string& file_name) {
    // Folder and extension of the wanted name are dropped, so a module stored with another path or
    // extension still finds its library. The comparison ignores letter case, and the first match
    // in the list wins.
    const std::string wanted = without_extension(file_name_of(file_name));
    if (wanted.empty()) return {};
    for (const std::string& found : ModuleFactory::Instance().GetFoundPaths()) {
        const std::string name = file_name_of(found);
        const size_t dot = name.rfind('.');
        // Entries of other kinds share the list, so a file with the right name but another
        // extension is passed over.
        if (dot == std::string::npos || name.substr(dot + 1) != KIND_PLUGIN_LIBRARY) continue;
        if (platform::equal_no_case(without_extension(name), wanted)) return vst_found_path_to_full(found);
    }
    return {};
}

// Gives a module its plug-in for the first time: after loading, OnPluginLoaded also sets title and
// switches, which SetPluginFile alone leaves as they are. Modules of other classes are ignored.
void set_vst_plugin_file(CUG& module, const std::string& found_path) {
    if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(&module)) {
        vst->SetPluginFile(vst_found_path_to_full(found_path));
        vst->OnPluginLoaded();
    }
}

void Ctl_VST_Plugin::SetPluginFile(const std::string& name_or_path) {
    StopIdle();
    wrapper_.Unload();
    // The entries were made for the old plug-in's parameters, and listed_ holds bare pointers into
    // table_, so the two are emptied together.
    table_.clear();
    listed_.clear();
    file_name_ = file_name_of(name_or_path);
    path_.clear();
    if (file_name_.empty()) return;
    // A path is used as it stands only when it contains a slash and the file exists. Otherwise the
    // bare file name is looked up among the found plug-ins, which lets a document from another
    // machine or folder still load.
    std::string path = name_or_path.find('/') != std::string::npos && platform::DiskFile::exists(name_or_path)
                           ? name_or_path
                           : find_vst_plugin_file(file_name_);
    if (path.empty()) return; // not found: the module stays muted and shows its load error
    // Set before loading, so the path stays known even when LoadPlugin fails.
    path_ = path;
    LoadPlugin(path);
}

bool Ctl_VST_Plugin::LoadPlugin(const std::string& path) {
    try {
        // Read before the library is loaded: if the file is replaced in between, the remembered
        // time is the older one and the next ReloadIfChanged sees the difference.
        last_write_time_ = platform::DiskFile::last_write_time(path);
    } catch (const platform::FileException&) {
        last_write_time_ = 0;
    }
    if (wrapper_.Load(path, plugin_folder()) != 0) return false;
    // Changed only after a successful load. Until then the id read from the document stays, and
    // Serialize writes it back for a plug-in that is not there.
    unique_id_ = wrapper_.GetUniqueId();
    BuildParameterTable();
    return true;
}

void Ctl_VST_Plugin::BuildParameterTable() {
    table_.clear();
    const int n = wrapper_.GetNumParams();
    // The slot number is the parameter index, so skipped parameters leave an empty slot instead of
    // moving the later ones. With 10 parameters, slots 0 to 9 are theirs, 10 is the program and 11
    // the program name. Code that walks the table has to expect null slots.
    table_.resize(static_cast<size_t>(n) + 2);
    for (int i = 0; i < n; ++i) {
        const std::string name = wrapper_.GetParameterName(i);
        if (name == "invalid index") continue;
        // A parameter without a name still gets an entry up to index 32. From 33 on, only named
        // ones do.
        if (!name.empty() || i <= 32)
            table_[static_cast<size_t>(i)] = std::make_unique<parameter_vst>(*this, i);
    }
    table_[static_cast<size_t>(n)] = std::make_unique<parameter_vst_xtra>(*this, parameter_vst_xtra::program);
    table_[static_cast<size_t>(n) + 1] =
        std::make_unique<parameter_vst_xtra>(*this, parameter_vst_xtra::program_name);
    // A list without the empty slots, for GetParameterIterator. Its pointers belong to table_ and
    // are good only until the table is rebuilt or cleared.
    listed_.clear();
    for (const auto& p : table_)
        if (p) listed_.push_back(p.get());
}

// The set-up for a newly given plug-in, and for documents older than rev_title_and_fixes.
// ReloadIfChanged does not come through here, so a rebuilt plug-in keeps the module's title and
// switch settings.
void Ctl_VST_Plugin::OnPluginLoaded() {
    if (!wrapper_.IsLoaded()) return;
    Initialise(true);
    SetTitle(wrapper_.GetEffectName());
    // The trial run is made only for a plug-in that claims to support replacing. Both switches are
    // only ever turned on here, so one that is already on stays on.
    if (wrapper_.CanReplacing() && ReplacingIsBroken()) SetSwitch("ProcessReplacing Fix", "1");
    if (needs_alignment_fix(wrapper_.GetEffectName())) SetSwitch("Data Alignment Fix", "1");
}

void Ctl_VST_Plugin::SetSwitch(const char* plug_name, const std::string& text) {
    if (CPlug2* plug = FindPlug(plug_name)) plug->SetValueText(text);
}

// Finds out whether processReplacing really overwrites its outputs. The output is filled with a
// huge value and eight samples are run: a routine that replaces leaves something ordinary such as
// 0.2, one that adds leaves about 124000000, and anything above 100 counts as broken. It resumes
// and suspends the plug-in, so it must not run while the engine plays it.
bool Ctl_VST_Plugin::ReplacingIsBroken() {
    vst2::AEffect* effect = wrapper_.GetEffect();
    const int32_t inputs = std::max(0, wrapper_.GetNumInputs());
    const int32_t outputs = std::max(0, wrapper_.GetNumOutputs());
    // With no output or no routine there is nothing to try, and the answer is that replacing is
    // not broken.
    if (effect == nullptr || outputs == 0 || effect->processReplacing == nullptr) return false;
    // Buffers with guard room behind them: a plug-in that writes past the eight samples harms
    // nothing here, and the engine names and mutes it at its first block.
    platform::guarded_buffers in;
    platform::guarded_buffers out;
    if (!in.make(1, 8) || !out.make(1, 8)) return false;
    std::fill_n(out[0], 8, 124000000.0f);
    // The inputs share one buffer and the outputs another, however many the plug-in has, so two
    // buffers are enough. Only the first output sample is looked at afterwards.
    std::vector<float*> in_pointers(static_cast<size_t>(inputs), in[0]);
    std::vector<float*> out_pointers(static_cast<size_t>(outputs), out[0]);
    wrapper_.SetSampleRate(44100.0f);
    // The block size equals the length of the buffers and of the call below. The three eights have
    // to change together.
    wrapper_.SetBlockSize(8);
    wrapper_.Resume();
    wrapper_.SetSampleRate(44100.0f);
    wrapper_.SetBlockSize(8);
    {
        const plugin_scope inside(wrapper_.GetPath().c_str());
        effect->processReplacing(effect, in_pointers.data(), out_pointers.data(), 8);
    }
    wrapper_.Suspend();
    return out[0][0] > 100.0f;
}

void Ctl_VST_Plugin::Initialise(bool loaded) {
    CUG_with_patches::Initialise(loaded);
    // Without a loaded plug-in there are no counts to fit to, so the plugs stay as they are.
    if (loaded && wrapper_.IsLoaded()) FitPlugs();
}

// Makes the number of signal plugs match the plug-in. Existing plugs are kept from the front: with
// two outputs in the module, a plug-in with four gets two more, and one with a single output loses
// the second.
void Ctl_VST_Plugin::FitPlugs() {
    Module_Info* record = GetRecord();
    if (record == nullptr) return;
    const InterfaceObjectArray& descriptors = record->GetPlugs();
    for (const auto& [name, wanted] : {std::pair<const char*, int>{k_signal_in, wrapper_.GetNumInputs()},
                                       std::pair<const char*, int>{k_signal_out, wrapper_.GetNumOutputs()}}) {
        int index = -1;
        for (size_t i = 0; i < descriptors.size(); ++i)
            if (descriptors[i].get_name() == name) index = static_cast<int>(i);
        if (index < 0) continue;
        int have = 0;
        for (CPlug2* plug : GetPlugs()) {
            // Repeated plugs share their descriptor's index, so the index tells inputs from
            // outputs whatever the plugs are called by now.
            if (plug->GetIndex() != index) continue;
            if (have < wanted)
                ++have;
            else
                RemovePlug(plug);
        }
        // Here have is the number of plugs kept, so only the missing ones are created, from the
        // same descriptor as the others.
        for (; have < wanted; ++have)
            AddPlugNotify(CreatePlugFromDescriptor(index, descriptors[static_cast<size_t>(index)]));
    }
    // The plug is hidden, not removed, when the plug-in does not send MIDI, so a reloaded version
    // that does send it can show it again.
    if (CPlug2* midi_out = FindPlug("MIDI Out")) midi_out->SetHidden(!wrapper_.CanDo("sendVstMidiEvent"));
}

void Ctl_VST_Plugin::ReloadIfChanged() {
    if (!wrapper_.IsLoaded() || path_.empty()) return;
    int64_t now = 0;
    try {
        // A file that is missing or unreadable, perhaps in the middle of a rebuild, leaves the
        // loaded plug-in in place. The next check tries again.
        now = platform::DiskFile::last_write_time(path_);
    } catch (const platform::FileException&) {
        return;
    }
    // Any difference counts, so putting back an older file reloads as well.
    if (now == last_write_time_) return;
    // The file time is in nanoseconds. Hour and minute are kept for the "CREATED" line that
    // OnOwnerDrawnPaint draws.
    const std::time_t seconds = static_cast<std::time_t>(now / 1000000000);
    std::tm local{};
    if (::localtime_r(&seconds, &local) != nullptr) {
        reload_hour_ = local.tm_hour;
        reload_minute_ = local.tm_min;
    }
    if (GetParent() != nullptr)
        if (CKorvantisDocBase* document = GetDocument()) document->UpdateAllViews(nullptr, 40, this);
    // The engine twin holds a pointer to wrapper_, so the engine has to stand still until the new
    // library is loaded and the plugs are fitted. The guard lasts to the end of the function.
    const EngineSuspendGuard suspend;
    StopIdle();
    // The bare name has no slash, so SetPluginFile looks the file up among the found plug-ins
    // again and does not reuse path_.
    const std::string name = file_name_;
    SetPluginFile(name);
    // The rebuilt plug-in may have other input and output counts, so the plugs are fitted again
    // before the engine goes on.
    Initialise(true);
}

void vi_OnFileUpdate::Visit(CDocOb* object) {
    if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(object)) vst->ReloadIfChanged();
}

void vi_ReloadDlls::Visit(CDocOb* object) {
    // A hosted plug-in reloads only when its file time changed, while the CPlugin modules below
    // are asked to reload on each walk.
    if (auto* vst = dynamic_cast<Ctl_VST_Plugin*>(object)) vst->ReloadIfChanged();
    if (auto* module = dynamic_cast<CPlugin*>(object)) module->ReloadDll();
}

void reload_dlls(CKorvantisDocBase& document) {
    CContainer* top = document.GetMainContainer();
    if (top == nullptr) return;
    vi_ReloadDlls visitor;
    top->AcceptVisitor(visitor);
}

// --- document object ------------------------------------------------------------------------------

bool Ctl_VST_Plugin::IsMuted() {
    // A plug-in that failed to load, or that CreateDspObject refused and unloaded, counts as muted
    // whatever the user's own mute setting says.
    return !wrapper_.IsLoaded() || CUG_with_patches::IsMuted();
}

std::unique_ptr<engine_module> Ctl_VST_Plugin::CreateDspObject() {
    // Everything of the module was sized from the counts read at opening; a plug-in that states
    // others since then cannot be trusted with buffers made from either.
    if (const std::string changed = wrapper_.CountsChanged(); !changed.empty()) {
        // Path and reason are put together before Unload, because the record of the refusal and
        // the message below still need them.
        const std::string path = wrapper_.GetPath();
        const std::string why = "since it was opened it states " + changed;
        StopIdle();
        wrapper_.Unload();
        refuse_plugin(path, why);
        platform::MessageBox(platform::format("Can't run VST Plugin %s. (%s). It stays muted. (%s).",
                                              GetTitle().c_str(), why.c_str(), path.c_str()));
    }
    std::unique_ptr<engine_module> twin = CUG_with_patches::CreateDspObject();
    if (auto* vst = dynamic_cast<ug_vst_plugin*>(twin.get())) {
        // The twin's own record: the plug-in's parameters only (the two program entries have no
        // controller the engine files).
        const size_t n = static_cast<size_t>(std::max(0, wrapper_.GetNumParams()));
        // The smaller of the two counts, so that indexing table_ stays in range even if the
        // plug-in's count and the table differ. Empty slots keep the default entry, marked as not
        // present.
        std::vector<hosted_parameter_setup> setup(std::min(n, table_.size()));
        for (size_t i = 0; i < setup.size(); ++i) {
            parameter_vst* p = table_[i].get();
            if (p == nullptr) continue;
            setup[i].present = true;
            setup[i].controller = p->get_midi_controller();
            setup[i].nrpn = p->get_midi_nrpn();
        }
        // The entries are copied by the twin, so this vector may go. The wrapper is only pointed
        // to and has to outlive the twin.
        vst->set_plugin(&wrapper_, setup);
        // The last moment this thread is the plug-in's only caller: what its programs hold now is
        // what storing it reads until the engine stops.
        program_values_.clear();
        // The row width of program_values_, fixed for the whole run because RecordedValue computes
        // positions from it.
        record_params_ = static_cast<size_t>(std::max(0, wrapper_.GetNumParams()));
        // Reading the values switches through the programs, which is possible only now, before the
        // engine runs. A plug-in that stores chunks gets no record, since its bank is read from it
        // in one piece.
        if (!StoresProgramsAsChunk()) program_values_ = ReadProgramValues();
        // Both start at the program the plug-in holds. sent_program_ then moves as soon as the
        // editor asks for another, reported_program_ when the twin says the plug-in has switched.
        sent_program_ = reported_program_ = wrapper_.GetProgram();
    }
    return twin;
}

void Ctl_VST_Plugin::ClearDspObject() {
    ug_vst_plugin* twin = Twin();
    // Has to come before the base class lets go of the engine object: the messages still queued
    // are delivered through the twin's master. After the base call, twin is only compared with
    // null.
    if (twin != nullptr && twin->master != nullptr) ug_vst_plugin::deliver_after_run(*twin->master);
    CUG_with_patches::ClearDspObject();
    if (twin == nullptr) return;
    // With the record empty RecordedValue answers null, so later changes go only to the plug-in
    // itself.
    program_values_.clear();
    program_values_.shrink_to_fit();
    // Nothing is on its way to the plug-in any more: it holds the values.
    for (const auto& p : table_) {
        if (p == nullptr) continue;
        p->ForgetValue();
        p->notify_value_changed();
    }
}

// Selects each program in turn for the callback and the original one at the end. A plug-in without
// programs still gets one call, for program 0. Use it only while the plug-in does not play, since
// the switching would be heard.
void Ctl_VST_Plugin::WalkPrograms(const std::function<void(int32_t program)>& each) {
    const int32_t programs = std::max(1, wrapper_.GetNumPrograms());
    const int32_t current = wrapper_.GetProgram();
    for (int32_t k = 0; k < programs; ++k) {
        wrapper_.SetProgram(k);
        // Some plug-ins bring their values up to date only when idle.
        wrapper_.Idle();
        each(k);
    }
    wrapper_.SetProgram(current);
}

// Gives the values program after program, each row holding one value per parameter. RecordedValue
// depends on this order.
std::vector<float> Ctl_VST_Plugin::ReadProgramValues() {
    const int32_t params = std::max(0, wrapper_.GetNumParams());
    std::vector<float> values;
    values.reserve(static_cast<size_t>(std::max(1, wrapper_.GetNumPrograms())) * static_cast<size_t>(params));
    WalkPrograms([&](int32_t /*program*/) {
        for (int32_t j = 0; j < params; ++j) values.push_back(wrapper_.GetParameter(j));
    });
    return values;
}

float* Ctl_VST_Plugin::RecordedValue(int32_t program, int32_t index) {
    // The index needs its own check: with 4 parameters, index 4 of program 0 would otherwise land
    // on the first value of program 1.
    if (program < 0 || index < 0 || static_cast<size_t>(index) >= record_params_) return nullptr;
    // With 4 parameters, program 2 and index 1 give position 2 x 4 + 1 = 9. A position past the
    // end gives null, which is also the answer for a plug-in stored as a chunk, whose record is
    // empty.
    const size_t at = static_cast<size_t>(program) * record_params_ + static_cast<size_t>(index);
    return at < program_values_.size() ? &program_values_[at] : nullptr;
}

// Brings the record up to date before a playing plug-in is stored. Only the program the plug-in
// holds can be read without switching it, so the other rows keep what they had.
void Ctl_VST_Plugin::CatchUpWithPlugin() {
    if (Twin() == nullptr || !wrapper_.IsLoaded()) return;
    // Something the editor sent has not reached the plug-in yet: the record, which holds it
    // already, is the latest word.
    if (const lock_free_fifo* queue = TwinQueue(); queue != nullptr && !queue->empty()) return;
    const int32_t held = wrapper_.GetProgram();
    // A program number outside the plug-in's own range would match no row, so record and program
    // numbers stay as they are.
    if (held < 0 || held >= std::max(1, wrapper_.GetNumPrograms())) return;
    // Its own preset browser may have switched it, or changed a value, without telling the host.
    sent_program_ = reported_program_ = held;
    // For a plug-in stored as a chunk only the program numbers are followed.
    if (program_values_.empty()) return;
    for (int32_t j = 0; j < static_cast<int32_t>(record_params_); ++j)
        if (float* recorded = RecordedValue(held, j)) *recorded = wrapper_.GetParameter(j);
}

void Ctl_VST_Plugin::CollectEmbeddedFiles(CKorvantisDocBase* document) {
    // A plug-in that was found but could not be loaded still has its path here, so its file is
    // collected too.
    if (document != nullptr && !path_.empty()) document->AddImbeddedFile(path_);
}

void Ctl_VST_Plugin::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    CUG_with_patches::AddContextMenuItems(menu, x, y, view_kind);
    if (!wrapper_.IsLoaded()) return;
    menu.push_back({ID_VST_PANEL_EDIT, "Panel Edit...", false, true, {}});
    menu.push_back({});
    menu.push_back({ID_LOAD_BANK, "Load Bank", false, true, {}});
    menu.push_back({ID_SAVE_BANK, "Save Bank", false, true, {}});
    menu.push_back({ID_LOAD_PROGRAM, "Load Inst", false, true, {}});
    menu.push_back({ID_SAVE_PROGRAM, "Save Inst", false, true, {}});
    menu.push_back({ID_UG_AUTOMATION, "Automation...", false, true, {}});
}

// Only the panel command is dealt with here. The bank, instrument and automation commands that
// AddContextMenuItems offers go on to the base class.
void Ctl_VST_Plugin::OnMenuCommand(int view_kind, int command_id) {
    if (command_id == ID_VST_PANEL_EDIT)
        OpenPanelWindow();
    else
        CUG_with_patches::OnMenuCommand(view_kind, command_id);
}

void Ctl_VST_Plugin::OpenPanelWindow() {
    if (wrapper_.IsLoaded()) CUG_with_patches::OpenPanelWindow();
}

bool Ctl_VST_Plugin::OnIdle() {
    return wrapper_.Idle();
}

std::unique_ptr<GenericIterator<generic_parameter>> Ctl_VST_Plugin::GetParameterIterator() {
    return std::make_unique<DualIterator<generic_parameter>>(std::make_unique<it_parameter_list>(listed_),
                                                             CUG_with_patches::GetParameterIterator());
}

// Takes the twin's answers. They arrive in the order the engine sent them, so a value that comes
// before a program change belongs to the old program and one after it to the new.
void Ctl_VST_Plugin::on_message(int32_t id, my_input_stream& stream) {
    if (id != msg_vprm) {
        CUG_with_patches::on_message(id, stream);
        return;
    }
    hosted_parameter_change change;
    if (!read_hosted_parameter(stream, change)) return;
    if (change.kind == hosted_parameter_change::program_change) {
        // The plug-in now holds the program's values. The selection forgot the old program's;
        // a value set since then is the new program's and stands.
        reported_program_ = change.program;
        NotifyPatchesChanged();
        for (const auto& p : table_)
            if (p != nullptr) p->notify_value_changed();
        return;
    }
    if (change.kind != hosted_parameter_change::value || change.index < 0 ||
        static_cast<size_t>(change.index) >= table_.size())
        return;
    // Filed under the program the twin last reported, not the one last asked for. If the editor
    // has just chosen program 5 while the plug-in still holds 2, a value learned from MIDI before
    // the switch goes into row 2.
    if (float* recorded = RecordedValue(reported_program_, change.index)) *recorded = change.normalised;
    if (parameter_vst* p = table_[static_cast<size_t>(change.index)].get()) p->TakeValue(change.normalised);
}

// Null without a twin, which SetParameter and SelectProgram take as the sign to call the plug-in
// directly.
lock_free_fifo* Ctl_VST_Plugin::TwinQueue() {
    if (Twin() == nullptr) return nullptr;
    return get_patch_engine_link().GetUiToDspQueue(get_handle());
}

void Ctl_VST_Plugin::SendToTwin(const hosted_parameter_change& change) {
    lock_free_fifo* queue = TwinQueue();
    if (queue == nullptr) return;
    // The message becomes complete with send(), so the change has to be written in full before it.
    my_msg_que_output_stream out(*queue, get_handle(), msg_vprm);
    write_hosted_parameter(out, change);
    out.send();
}

void Ctl_VST_Plugin::SetParameter(int index, float value) {
    // Filed under the program last asked for: the value is queued behind that program change and
    // so reaches the plug-in after the switch. Storing the document finds it in the record even
    // before it has been delivered.
    if (float* recorded = RecordedValue(sent_program_, index)) *recorded = value;
    if (TwinQueue() == nullptr) {
        wrapper_.SetParameter(index, value);
        return;
    }
    hosted_parameter_change change;
    change.index = index;
    change.normalised = value;
    SendToTwin(change);
}

// --- programs ------------------------------------------------------------------------------------

bool Ctl_VST_Plugin::StoresProgramsAsChunk() {
    // Decides how the programs are kept: as one opaque block from the plug-in, or value by value.
    // It also decides whether CreateDspObject makes a record and whether stored data fits in
    // Serialize.
    return (wrapper_.GetFlags() & vst2::eff_flags_program_chunks) != 0;
}

void Ctl_VST_Plugin::OnProgramsChanged() {
    NotifyPatchesChanged();
    for (const auto& p : table_) {
        if (p == nullptr) continue;
        // The value is forgotten before the listeners are told, so that they do not pick up the
        // old program's value again.
        p->ForgetValue();
        p->notify_value_changed();
    }
}

void Ctl_VST_Plugin::SetProgramName(const std::string& name) {
    wrapper_.SetProgramName(name);
    NotifyPatchesChanged();
}

void Ctl_VST_Plugin::SelectProgram(int program) {
    // Only a program the plug-in has is noted, because later values are filed under this number.
    // The note is made before sending, so a SetParameter that follows uses the new row.
    if (Twin() != nullptr && program >= 0 && program < std::max(1, wrapper_.GetNumPrograms()))
        sent_program_ = program;
    if (TwinQueue() != nullptr) {
        // In order with the values sent before it; the twin answers once the plug-in switched.
        hosted_parameter_change change;
        change.kind = hosted_parameter_change::program_change;
        change.program = program;
        SendToTwin(change);
    } else {
        // Without a twin nothing can be playing, so the plug-in switches at once.
        wrapper_.SetProgram(program);
    }
    SetModified();
    NotifyPatchesChanged();
    // While the engine runs the plug-in may not have switched yet. The entries forget the old
    // values now, and on_message tells the listeners again when the twin reports the new program.
    OnProgramsChanged();
}

int32_t Ctl_VST_Plugin::GetChunk(void** data, bool program_only) {
    return wrapper_.GetChunk(data, program_only);
}

// Fails only when no plug-in is loaded.
int Ctl_VST_Plugin::SetChunk(void* data, int32_t size, bool program_only) {
    if (!wrapper_.IsLoaded()) return -1;
    // A plug-in's answer to a chunk tells nothing reliable: it took it.
    wrapper_.SetChunk(data, size, program_only);
    return 0;
}

// Copies the selected program to the programs from first to last, both included. Copying "Bass" to
// 3 through 5 names them "(Copy 1) Bass", "(Copy 2) Bass" and "(Copy 3) Bass". With last below
// first nothing is copied.
void Ctl_VST_Plugin::CopyCurrentPatchTo(int first, int last) {
    if (!wrapper_.IsLoaded()) return;
    // The copies are made by selecting programs, which only a plug-in that does not play may see.
    const EngineSuspendGuard suspend;
    const int32_t source = wrapper_.GetProgram();
    // Taken once before the loop: if the source lies in the range it is renamed on the way, and
    // later copies would otherwise carry "(Copy ...)" twice.
    const std::string source_name = wrapper_.GetProgramName(source);
    const bool can_copy = wrapper_.GetVstVersion() > 1;
    int n = 1;
    for (int target = first; target <= last; ++target, ++n) {
        const std::string copy_name = platform::format("(Copy %d) %s", n, source_name.c_str());
        const int32_t current = wrapper_.GetProgram();
        // The plug-in's own copying is tried first. An older plug-in, or one that answers 0, takes
        // the way through a file.
        if (!can_copy || wrapper_.CopyProgram(target) == 0) {
            // Through a program file of the user's own that nobody else can see or replace.
            platform::private_temp_file file("kv.tmp");
            if (file.path().empty()) return;
            // Saving has to come before the target is selected, because both calls work on the
            // program selected at that moment. Without a temporary file the copying ends here, and
            // the copies already made stay.
            SavePrograms(true, file.path());
            wrapper_.SetProgram(target);
            LoadPrograms(true, file.path());
        }
        wrapper_.SetProgram(target);
        wrapper_.SetProgramName(copy_name);
        // Back to the source after each copy, since the next round copies whatever program is
        // selected then.
        SelectProgram(current);
    }
}

void Ctl_VST_Plugin::OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) {
    surface.SelectTextStyle("tty");
    if (wrapper_.IsLoaded()) {
        DrawProgramBox(host, surface);
    } else {
        surface.SetTextColour(0x0028FF); // red 255, green 40 (the lowest byte is red)
        surface.DrawText(0, 20, "LOAD ERROR");
    }
    // Both fields are set by ReloadIfChanged, and a file time of five past nine shows as "CREATED
    // 9:05".
    if (reload_hour_ >= 0 && reload_minute_ >= 0)
        surface.DrawText(2, 30, platform::format("CREATED %d:%02d", reload_hour_, reload_minute_));
}

void Ctl_VST_Plugin::OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned /*flags*/, int x, int y) {
    if (wrapper_.IsLoaded()) OnOwnerDrawnClick(host, x, y);
}

void Ctl_VST_Plugin::CreateScrollFrame(CVisualOb* host) {
    if (host == nullptr) return;
    const int kind = get_pane_factory().GetViewType(*host);
    vst_panel_factory* panels = program_hosting_services().vst_panels;
    // Properties and automation panes show the module like any other, so they go to the base
    // class, as does every pane when the program provides no panel factory.
    if (kind == VIEW_PROPERTIES || kind == VIEW_AUTOMATION || panels == nullptr) {
        CUG_with_patches::CreateScrollFrame(host);
        return;
    }
    // The plug-in has a single editor, so a second panel is refused while one is open.
    if (wrapper_.IsEditorOpen()) {
        platform::MessageBox("Can't open VST Panel twice");
        return;
    }
    panels->BuildPanel(*host, *this);
}

void Ctl_VST_Plugin::OnEditorActivated(bool active) {
    if (active)
        wrapper_.EditorTop();
    else
        wrapper_.EditorSleep();
}

void Ctl_VST_Plugin::SaveProgramsOwn(bool program_only, const std::string& path) {
    if (!wrapper_.IsLoaded()) return;
    // An empty answer means no file was chosen, and nothing is saved. CopyCurrentPatchTo passes a
    // path of its own.
    const std::optional<std::string> target = choose_program_file_path(path, program_only, false);
    if (!target) return;
    const int32_t params = wrapper_.GetNumParams();
    const int32_t current = wrapper_.GetProgram();
    vst2::program_file_image image;
    image.unique_id = GetUniqueId();
    image.version = GetVersion();
    // Adds a record with the name and values of the program selected at that moment, so the caller
    // has to select it first.
    const auto take = [&] {
        vst2::program_record& record = image.programs.emplace_back();
        record.name = wrapper_.GetCurrentProgramName();
        for (int32_t j = 0; j < params; ++j) record.values.push_back(wrapper_.GetParameter(j));
    };
    if (Twin() != nullptr) {
        // The plug-in plays: its programs come from the record, with the names it gave.
        CatchUpWithPlugin();
        // The end is exclusive: for a single program with sent_program_ at 5, the loop runs from 5
        // to 6 and takes one.
        const int32_t first = program_only ? sent_program_ : 0;
        const int32_t end = program_only ? sent_program_ + 1 : wrapper_.GetNumPrograms();
        for (int32_t p = first; p < end; ++p) {
            vst2::program_record& record = image.programs.emplace_back();
            record.name = wrapper_.GetProgramName(p);
            for (int32_t j = 0; j < params; ++j) {
                const float* recorded = RecordedValue(p, j);
                // Where the record has no value a 0 is stored, so that each program still has one
                // value per parameter.
                record.values.push_back(recorded != nullptr ? *recorded : 0.0f);
            }
        }
    } else if (program_only) {
        take();
    } else {
        for (int32_t p = 0; p < wrapper_.GetNumPrograms(); ++p) {
            wrapper_.SetProgram(p);
            take();
        }
        wrapper_.SetProgram(current);
    }
    try {
        // The whole image is gathered before the file is touched, and the plug-in is back on its
        // own program by then, so a failed write changes nothing in it.
        platform::write_file_safely(*target, vst2::write_program_records(image, program_only));
    } catch (const platform::FileException& e) {
        platform::MessageBox(cannot_save_message(program_only) + e.what());
    }
}

void Ctl_VST_Plugin::LoadProgramsOwn(bool program_only, const std::string& path) {
    if (!wrapper_.IsLoaded()) return;
    const std::optional<std::string> source = choose_program_file_path(path, program_only, true);
    if (!source) return;
    std::vector<uint8_t> bytes;
    try {
        platform::DiskFile file(*source, platform::DiskFile::Mode::read);
        bytes.resize(static_cast<size_t>(file.GetLength()));
        // The file is read completely before the engine is suspended or a value is set. A file
        // that cannot be read, or ends early, leaves the plug-in as it was.
        if (!bytes.empty() && file.Read(bytes.data(), bytes.size()) != bytes.size())
            throw platform::FileException(platform::FileException::Cause::end_of_file, *source,
                                          "the file ended early");
    } catch (const platform::FileException& e) {
        platform::MessageBox(std::string(MSG_CANNOT_OPEN_FILE) + e.what());
        return;
    }
    // The values go in program by program, which only a plug-in that does not play may see.
    const EngineSuspendGuard suspend;
    const int32_t current = wrapper_.GetProgram();
    // A single program goes into the one selected now, whichever it was saved from. A bank fills
    // the programs from 0 up.
    const int32_t first = program_only ? current : 0;
    const vst2::program_records_read read = vst2::read_program_records(
        bytes, program_only, GetUniqueId(), wrapper_.GetNumPrograms(), wrapper_.GetNumParams());
    // Programs read before a record of another plug-in keep their new values.
    int32_t p = first;
    // After the loop, p is the number of the program that follows the last one read: three records
    // of a bank leave it at 3, which is where the not-compatible case below stays.
    for (const vst2::program_record& record : read.programs) {
        wrapper_.SetProgram(p++);
        wrapper_.SetProgramName(record.name);
        for (size_t j = 0; j < record.values.size(); ++j)
            wrapper_.SetParameter(static_cast<int32_t>(j), record.values[j]);
    }
    switch (read.result) {
    case vst2::program_records_read::outcome::not_compatible:
        // The program whose record did not fit stays selected.
        wrapper_.SetProgram(p);
        platform::MessageBox(std::string(k_not_compatible) + *source);
        return;
    case vst2::program_records_read::outcome::damaged:
        // Nothing was taken from it.
        platform::MessageBox(std::string(MSG_FILE_DAMAGED) + "\n" + *source + ": " + read.problem + ".");
        break;
    case vst2::program_records_read::outcome::complete:
        break;
    }
    // Reached after a complete or a damaged file. Loading a bank has left the last program
    // selected, so the user's choice is put back.
    wrapper_.SetProgram(current);
}

// --- storing -------------------------------------------------------------------------------------

void Ctl_VST_Plugin::Serialize(platform::Archive& ar) {
    if (!ar.IsStoring() && FileVersion(ar) < rev_container_programs) {
        // Files before revision 50 kept the module part in an older layout: the module, a count
        // of words nobody reads any more, a rectangle and, from revision 46 on, two more words.
        CUG::Serialize(ar);
        const int32_t words = ar.ReadInt32();
        if (words < 0) throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, "");
        // The count comes from the file, so it is checked against the bytes left before the loop
        // trusts it.
        ar.CheckAvailable(static_cast<uint64_t>(words) * 4);
        for (int32_t i = 0; i < words; ++i) ar.ReadInt32();
        ar.ReadRect();
        if (FileVersion(ar) >= rev_drawn_control_words) {
            ar.ReadInt32();
            ar.ReadInt32();
        }
    } else {
        CUG_with_patches::Serialize(ar);
    }
    const bool loaded = wrapper_.IsLoaded();
    if (ar.IsStoring()) {
        const bool chunks = loaded && StoresProgramsAsChunk();
        // A plug-in that is not loaded is written as one program, number 0, without parameters.
        // The reading side needs these fields in any case to stay in step.
        const int32_t params = loaded ? wrapper_.GetNumParams() : 0;
        const int32_t programs = loaded ? std::max(1, wrapper_.GetNumPrograms()) : 1;
        // A plug-in that plays is never switched to another program: its values come from the
        // record, and its program is the one it holds once the twin has taken what was sent. The
        // program it holds is read from it first, as its chunk is.
        const bool playing = loaded && Twin() != nullptr;
        if (playing) CatchUpWithPlugin();
        const int32_t current = playing ? sent_program_ : loaded ? wrapper_.GetProgram() : 0;
        // The reading part below takes these fields in this very order, so a change here needs a
        // new revision and a branch there.
        ar.WriteText(file_name_);
        ar.WriteInt32(loaded ? wrapper_.GetUniqueId() : unique_id_);
        ar.WriteInt32(chunks ? 1 : 0);
        ar.WriteInt32(params);
        ar.WriteInt32(programs);
        ar.WriteInt32(current);
        if (chunks) {
            void* data = nullptr;
            const int32_t size = wrapper_.GetChunk(&data, false);
            // Without data the size is written as 0, which the reader takes as an empty block and
            // does not pass on.
            ar.WriteInt32(data != nullptr ? size : 0);
            if (data != nullptr && size > 0) ar.WriteBytes(data, static_cast<size_t>(size));
        }
        if (!loaded || chunks) {
            // A bank chunk holds the values but the names are stored beside it, so this branch
            // writes names alone.
            for (int32_t k = 0; k < programs; ++k) ar.WriteText(wrapper_.GetProgramName(k));
        } else if (playing) {
            for (int32_t k = 0; k < programs; ++k) {
                ar.WriteText(wrapper_.GetProgramName(k));
                for (int32_t j = 0; j < params; ++j) {
                    const float* recorded = RecordedValue(k, j);
                    ar.WriteFloat(recorded != nullptr ? *recorded : 0.0f);
                }
            }
        } else {
            // Nothing plays here, so the plug-in can be taken through its programs and asked for
            // the values directly.
            WalkPrograms([&](int32_t k) {
                ar.WriteText(wrapper_.GetProgramName(k));
                for (int32_t j = 0; j < params; ++j) ar.WriteFloat(wrapper_.GetParameter(j));
            });
        }
        // Counts the empty slots and the two program entries as well, so a word's position in the
        // file is its slot in table_.
        ar.WriteInt32(static_cast<int32_t>(table_.size()));
        // The controller goes into the upper 16 bits and the NRPN into the lower 16. Controller 7
        // with NRPN 5 gives 0x00070005, and no controller (-1) with NRPN 0 gives 0xFFFF0000. An
        // empty slot writes 0.
        for (const auto& p : table_)
            ar.WriteUInt32(p ? (static_cast<uint32_t>(p->get_midi_controller()) << 16) |
                                   (static_cast<uint32_t>(p->get_midi_nrpn()) & 0xFFFF)
                             : 0);
        // The walk over the programs selected the current one again already.
        if (loaded && chunks && !playing) wrapper_.SetProgram(current);
        return;
    }

    const int revision = FileVersion(ar);
    std::string name = ar.ReadText();
    if (revision >= rev_unique_id)
        unique_id_ = ar.ReadInt32();
    else
        name = file_name_of(name); // older files hold the whole path
    // The plug-in is loaded in the middle of reading, because the programs that follow are put
    // straight into it.
    SetPluginFile(name);
    const bool loaded_now = wrapper_.IsLoaded();
    const bool chunks = ar.ReadInt32() != 0;
    const int32_t params = ar.ReadInt32();
    const int32_t programs = ar.ReadInt32();
    const int32_t current = ar.ReadInt32();
    if (params < 0 || programs < 0)
        throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, "");
    // A plug-in without programs was stored with one.
    const bool fits = loaded_now && programs >= 1 && programs == std::max(1, wrapper_.GetNumPrograms()) &&
                      chunks == StoresProgramsAsChunk() && params == wrapper_.GetNumParams();
    // The block is read whether or not it fits the plug-in, so the archive stays in step. It is
    // handed over only when counts and storage kind match, and an empty one never is.
    if (revision >= rev_bank_chunk && chunks) {
        const auto size = static_cast<uint32_t>(ar.ReadInt32());
        std::vector<uint8_t> chunk = ar.ReadBlock(size);
        if (fits && !chunk.empty())
            wrapper_.SetChunk(chunk.data(), static_cast<int32_t>(chunk.size()), false);
    }
    // Each program needs at least its name's count byte: a count past the bytes left is damage.
    ar.CheckAvailable(static_cast<uint64_t>(programs));
    for (int32_t k = 0; k < programs; ++k) {
        const std::string program_name = ar.ReadText();
        // Names are restored as long as the plug-in has such a program, even if the values do not
        // fit. The selection also decides which program the values or the program chunk below go
        // into.
        if (loaded_now && k < wrapper_.GetNumPrograms()) {
            wrapper_.SetProgram(k);
            wrapper_.SetProgramName(program_name);
        }
        if (!chunks) {
            ar.CheckAvailable(static_cast<uint64_t>(params) * 4);
            for (int32_t j = 0; j < params; ++j) {
                const float value = ar.ReadFloat();
                // The value is read in any case and only then dropped if it does not fit, or the
                // next program's name would be read from the wrong place.
                if (fits) wrapper_.SetParameter(j, value);
            }
        } else if (revision < rev_bank_chunk) {
            const auto size = static_cast<uint32_t>(ar.ReadInt32());
            std::vector<uint8_t> chunk = ar.ReadBlock(size);
            if (fits && !chunk.empty())
                wrapper_.SetChunk(chunk.data(), static_cast<int32_t>(chunk.size()), true);
        }
    }
    if (revision >= rev_midi_table) {
        const int32_t count = ar.ReadInt32();
        if (count < 0) throw platform::ArchiveException(platform::ArchiveException::Cause::bad_count, "");
        ar.CheckAvailable(static_cast<uint64_t>(count) * 4);
        for (int32_t j = 0; j < count; ++j) {
            const uint32_t word = ar.ReadUInt32();
            // The word has been read by now, so skipping it costs nothing: older tables, words
            // past the end of the table and empty slots are passed over.
            if (revision < rev_midi_table_numbers || static_cast<size_t>(j) >= table_.size() ||
                !table_[static_cast<size_t>(j)])
                continue;
            parameter_vst& p = *table_[static_cast<size_t>(j)];
            // Going through int16_t restores the sign: an upper half of 0xFFFF becomes -1 again,
            // not 65535.
            p.set_midi_controller(static_cast<int16_t>(word >> 16));
            p.set_midi_nrpn(static_cast<int32_t>(word & 0xFFFF));
        }
    }
    if (revision < rev_title_and_fixes) OnPluginLoaded();
    // Comes last, because the loop above leaves the last stored program selected.
    if (loaded_now) wrapper_.SetProgram(current);
}

// --- host calls ----------------------------------------------------------------------------------

void Ctl_VST_Plugin::StartIdle() {
    AddToIdleList();
}

void Ctl_VST_Plugin::StopIdle() {
    RemoveFromIdleList();
}

void Ctl_VST_Plugin::ProcessEvents(vst2::VstEvents* events) {
    // Inside a plug-in call the audio mark is lifted; this puts it back while the engine's own
    // code runs. Without a twin the events are dropped.
    const host_answer_scope engine_answer;
    if (ug_vst_plugin* twin = Twin()) twin->OnPluginMidi(events);
}

int Ctl_VST_Plugin::SetTime(vst2::VstTimeInfo* info) {
    // Has to come before the in_audio_thread() test below, which would otherwise fail whenever the
    // plug-in asks from inside its own processing.
    const host_answer_scope engine_answer;
    ug_vst_plugin* twin = Twin();
    // The tempo belongs to the engine thread, so a request from any other thread, or without a
    // running engine, is answered with 0 for not taken.
    if (twin == nullptr || twin->master == nullptr || info == nullptr || !platform::in_audio_thread())
        return 0;
    engine_time_info copy;
    copy.sample_pos = info->samplePos;
    copy.sample_rate = info->sampleRate;
    copy.nano_seconds = info->nanoSeconds;
    copy.ppq_pos = info->ppqPos;
    copy.tempo = info->tempo;
    copy.bar_start_pos = info->barStartPos;
    copy.cycle_start_pos = info->cycleStartPos;
    copy.cycle_end_pos = info->cycleEndPos;
    copy.time_sig_numerator = info->timeSigNumerator;
    copy.time_sig_denominator = info->timeSigDenominator;
    copy.smpte_offset = info->smpteOffset;
    copy.smpte_frame_rate = info->smpteFrameRate;
    copy.samples_to_next_clock = info->samplesToNextClock;
    copy.flags = info->flags;
    return twin->master->set_host_tempo(vst2::audioMasterSetTime, copy);
}

vst2::VstTimeInfo* Ctl_VST_Plugin::GetTimeInfo(int32_t filter) {
    const host_answer_scope engine_answer;
    ug_vst_plugin* twin = Twin();
    // The engine's own record, only on the engine thread; anywhere else a copy of this thread's,
    // so a plug-in's other threads never write into what the engine hands out.
    if (twin != nullptr && twin->master != nullptr && platform::in_audio_thread()) {
        const engine_time_info& info = twin->master->get_time_info(filter);
        // The plug-in gets the address of the engine's own record, not a copy. The assertions at
        // the top watch over the layout this cast depends on.
        return reinterpret_cast<vst2::VstTimeInfo*>(const_cast<engine_time_info*>(&info));
    }
    // Being thread_local, the record is still there after the return, and two threads asking at
    // once do not share it. It is reset on each call, so what a plug-in wrote into it does not
    // last, and its flags are 0.
    thread_local vst2::VstTimeInfo idle{};
    idle = {};
    idle.sampleRate = twin != nullptr ? static_cast<double>(twin->sample_rate()) : 44100.0;
    idle.tempo = 120.0;
    return &idle;
}

int Ctl_VST_Plugin::GetSampleRate() {
    if (ug_vst_plugin* twin = Twin()) return static_cast<int>(twin->sample_rate());
    // The rate used while no engine exists, the same as in GetTimeInfo and in the trial run of
    // ReplacingIsBroken.
    return 44100;
}

int Ctl_VST_Plugin::GetBlockSize() {
    // The twin's size counts only once it has its master. Before that the plug-in is told 96.
    if (ug_vst_plugin* twin = Twin(); twin != nullptr && twin->master != nullptr) return twin->block_size();
    return 96;
}

int Ctl_VST_Plugin::OpenFileSelector(int /*kind*/, const std::string& filter, std::string& result) {
    platform::FileDialogRequest request;
    request.filter = filter;
    const std::optional<std::string> chosen = platform::file_dialog(request);
    // When the user cancels, result is left untouched and the answer is 0.
    if (!chosen) return 0;
    result = CompleteFilePath(*chosen, filter);
    return 1;
}

void Ctl_VST_Plugin::OnAutomate(int index, float value) {
    const host_answer_scope engine_answer;
    // The same call comes from two places: from the plug-in's processing on the engine thread, and
    // from its editor. The scope above makes this test recognise the first.
    if (platform::in_audio_thread()) {
        // Never a document object from here: the twin tells the editor, carrying the value.
        if (ug_vst_plugin* twin = Twin()) twin->OnPluginAutomate(index, value);
        return;
    }
    // Its editor changed the program the plug-in holds at this moment.
    if (!program_values_.empty())
        if (float* recorded = RecordedValue(wrapper_.GetProgram(), index)) *recorded = value;
    // The index comes from the plug-in, so it is checked against the table, and a parameter
    // without an entry is passed over.
    if (index < 0 || static_cast<size_t>(index) >= table_.size() || !table_[static_cast<size_t>(index)])
        return;
    parameter_vst& p = *table_[static_cast<size_t>(index)];
    p.ForgetValue(); // the plug-in holds the value its editor set
    p.notify_value_changed();
}

bool Ctl_VST_Plugin::IsAutoReloadEnabled() {
    return get_document_host().GetAutoReloadSdkModules();
}

void Ctl_VST_Plugin::UpdateDisplay() {
    NotifyPatchesChanged();
    OnProgramsChanged();
}

// Reaches only a running twin. Without one nothing is sent and nothing is lost, because
// CreateDspObject reads the mappings from the table when it makes the next twin.
void Ctl_VST_Plugin::SendMidiMapping(int index, int controller, int nrpn) {
    hosted_parameter_change change;
    change.kind = hosted_parameter_change::mapping;
    change.index = index;
    change.controller = controller;
    change.nrpn = nrpn;
    SendToTwin(change);
}

void register_vst_module_class() {
    platform::RegisterRuntimeClass(Ctl_VST_Plugin::runtime_class);
}

} // namespace kv
