/*
 * Implements the three pages of the preferences sheet and the host that connects them to the
 * running program. Each page loads its controls from the host when it opens, notes changes as they
 * are made, and writes them back only when applied; a page that finds a bad entry refuses and
 * keeps the sheet open. The audio page suspends the engine while it changes devices, and may
 * briefly open an idle driver to learn its rate. Folder scans asked for by the file page are
 * collected and run after the sheet has closed.
 */
#include "shell/preferences.h"

#include "common/app_services.h"
#include "engine/audio_driver.h"
#include "engine/bridge/engine_host.h"
#include "engine/driver_pcm.h"
#include "engine/ug_wave_modules.h"
#include "hosting/vst_plugin_module.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/document.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "panels/multi_line.h"
#include "platform/framework/user_services.h"
#include "platform/gui/desktop_services.h"
#include "platform/midi/midi_devices.h"
#include "platform/settings/profile.h"
#include "shell/audio_drivers.h"
#include "shell/string_table.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace {

using platform::PageControlKind;

constexpr const char* no_device_text = "<none>";
constexpr const char* jack_midi_in_text = "JACK port \"midi_in\"";
constexpr const char* jack_midi_out_text = "JACK port \"midi_out\"";

// The hz value becomes the list item's data, so the text is for display only and can change
// without touching the stored rate.
struct rate_item {
    const char* text;
    int hz;
};
// 33000, not 32000: files of that rate come from older hardware.
constexpr rate_item sample_rates[] = {{"11k", 11025}, {"22k", 22050}, {"33k", 33000}, {"44k", 44100},
                                      {"48k", 48000}, {"88k", 88200}, {"96k", 96000}};

template <class T>
intptr_t item_data_of(const T* object) {
    // The list keeps only the address, so the object must live as long as the list shows it;
    // selected_device casts it back.
    return reinterpret_cast<intptr_t>(object);
}

// Selects item 0, then the lowest item from 1 up whose data matches: index 0 is never tested,
// so it stays selected only when nothing else matches.
template <class Match>
void select_matching_item(platform::PageControls& controls, int id, Match matches) {
    controls.SetCurSel(id, 0);
    // Counting down lets the last hit win: with matches at 5 and 2, item 5 is selected first and
    // then item 2.
    for (int i = controls.GetCount(id) - 1; i >= 1; --i)
        if (matches(controls.GetItemData(id, i))) controls.SetCurSel(id, i);
}

void fill_midi_list(platform::PageControls& controls, int id, const std::vector<std::string>& names) {
    controls.ResetContent(id);
    // The placeholder takes index 0 just as a real first device would, so callers must look at the
    // device count and not at the selection to tell them apart.
    if (names.empty()) controls.AddString(id, no_device_text, 0);
    for (size_t i = 0; i < names.size(); ++i) controls.AddString(id, names[i], static_cast<intptr_t>(i));
}

int shown_midi_number(int number, int count) {
    // A stored number may be -1 or belong to a device since unplugged; with two devices, 1 stays 1
    // while 3 and -1 both show the first.
    return number < 0 || number >= count ? 0 : number;
}

} // namespace

// --- language names ----------------------------------------------------------------------------

std::string language_name(int language_id) {
    static constexpr std::pair<int, const char*> names[] = {
        {0x01, "Arabic"},    {0x04, "Chinese"},   {0x05, "Czech"},     {0x06, "Danish"},
        {0x07, "German"},    {0x08, "Greek"},     {0x09, "English"},   {0x0A, "Spanish"},
        {0x0B, "Finnish"},   {0x0C, "French"},    {0x0D, "Hebrew"},    {0x0E, "Hungarian"},
        {0x0F, "Icelandic"}, {0x10, "Italian"},   {0x11, "Japanese"},  {0x12, "Korean"},
        {0x13, "Dutch"},     {0x14, "Norwegian"}, {0x15, "Polish"},    {0x16, "Portuguese"},
        {0x18, "Romanian"},  {0x19, "Russian"},   {0x1A, "Croatian"},  {0x1B, "Slovak"},
        {0x1D, "Swedish"},   {0x1F, "Turkish"},   {0x22, "Ukrainian"}, {0x24, "Slovenian"},
        {0x25, "Estonian"},  {0x26, "Latvian"},   {0x27, "Lithuanian"}};
    // The low 10 bits of a Windows language id hold the primary language and the rest the regional
    // variant: 0x0407 becomes 0x07, "German".
    const int primary = language_id & 0x3FF;
    for (const auto& [id, name] : names)
        if (id == primary) return name;
    // An empty name marks an unknown language, and the language list leaves such files out.
    return {};
}

std::optional<int> language_id_of_file(const std::string& file_name) {
    // "res" + hexadecimal digits + ".lang", as language_file_name makes them.
    constexpr std::string_view suffix = ".lang";
    // The length is tested first so that prefix and suffix cannot overlap; the shortest name
    // accepted is "res.lang", which gives id 0 and so has no language name.
    if (file_name.size() < 3 + suffix.size() || file_name.compare(0, 3, "res") != 0 ||
        file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    int id = 0;
    // Reads at most eight digits and stops at the first character that is none, normally the dot
    // of the suffix.
    for (size_t i = 3; i < file_name.size() && i < 3 + 8; ++i) {
        const char c = file_name[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) break;
        // For "res407.lang" the id grows from 4 to 64 to 1031, which is 0x407.
        id = id * 16 + digit;
    }
    return id;
}

// --- "Audio && MIDI" ---------------------------------------------------------------------------

const platform::PageTemplate& dlg_audio_prop::Template() {
    static const platform::PageTemplate layout{
        "Audio && MIDI",
        {
            {IDC_AUDIO_OUT, PageControlKind::combo_box, "Audio Out", 0, 0, 3, true},
            {IDC_MIDI_IN, PageControlKind::combo_box, "MIDI In", 0, 1, 3},
            {IDC_MIDI_OUT, PageControlKind::combo_box, "MIDI Out", 0, 2, 3},
            {IDC_DIRECT_GROUP, PageControlKind::group, "ALSA", 0, 3, 3},
            {IDC_SAMPLE_RATE, PageControlKind::combo_box, "Sample Rate", 0, 4, 1, true},
            {IDC_LATENCY_READOUT, PageControlKind::read_only_edit, "Play Ahead", 1, 4},
            {IDC_PLAY_AHEAD, PageControlKind::slider, "", 0, 5, 3},
            {IDC_SCALE_LABEL, PageControlKind::label,
             "1ms      100        200       300       400        500ms", 0, 6, 3},
            {IDC_ASIO_GROUP, PageControlKind::group, "JACK", 0, 7, 3},
            {IDC_SETUP, PageControlKind::push_button, "Setup...", 0, 8},
        },
        "OK",
        "getting_started.htm#q2"};
    return layout;
}

const IO_output_info* dlg_audio_prop::selected_device(platform::PageControls& controls) {
    const int index = controls.GetCurSel(IDC_AUDIO_OUT);
    if (index < 0) return nullptr;
    return reinterpret_cast<const IO_output_info*>(controls.GetItemData(IDC_AUDIO_OUT, index));
}

// Fills the page from the host. The lists must be complete before OnOutputChanged runs, as that
// reads the chosen device and selects a sample rate.
void dlg_audio_prop::OnInitDialog(platform::PageControls& controls) {
    controls.SetRange(IDC_PLAY_AHEAD, slider_min, slider_max);
    controls.SetTicks(IDC_PLAY_AHEAD, 50);
    controls.SetPageSize(IDC_PLAY_AHEAD, 5);

    devices_ = host_.OutputDevices();
    controls.ResetContent(IDC_AUDIO_OUT);
    for (const IO_output_info* device : devices_)
        controls.AddString(IDC_AUDIO_OUT, device->get_name(), item_data_of(device));
    // With no device at all the list shows the placeholder and is disabled, as there is nothing to
    // choose.
    if (controls.GetCount(IDC_AUDIO_OUT) == 0) {
        controls.AddString(IDC_AUDIO_OUT, no_device_text, 0);
        controls.EnableWindow(IDC_AUDIO_OUT, false);
    }
    // If the stored device is no longer present, the first in the list stays selected.
    const std::string current = host_.GetAudioOutId();
    select_matching_item(controls, IDC_AUDIO_OUT, [&current](intptr_t data) {
        const auto* device = reinterpret_cast<const IO_output_info*>(data);
        return device != nullptr && device->get_id() == current;
    });

    controls.ResetContent(IDC_SAMPLE_RATE);
    for (const rate_item& rate : sample_rates) controls.AddString(IDC_SAMPLE_RATE, rate.text, rate.hz);

    // Set before FillMidiLists, which uses the counts to decide whether there is a device to
    // select; OnApply uses them again.
    midi_in_count_ = static_cast<int>(host_.MidiInputNames().size());
    midi_out_count_ = static_cast<int>(host_.MidiOutputNames().size());
    // Starts with the system's devices, which also sets driver_midi_; OnOutputChanged swaps the
    // lists if the chosen output is a JACK one.
    FillMidiLists(controls, false);

    OnOutputChanged(controls);
    controls.SetWindowText(IDC_LATENCY_READOUT, std::to_string(latency_));
    // OnOutputChanged marks the page as changed, as it does after a user's choice. Opening the
    // page is no change, so the mark is taken back here.
    changed_ = false;
    controls.SetModified(false);
}

// Fills both MIDI lists either with the system's devices or with the fixed JACK port names.
// driver_midi_ records which, so that OnApply knows whether the selections are device numbers.
void dlg_audio_prop::FillMidiLists(platform::PageControls& controls, bool driver_ports) {
    driver_midi_ = driver_ports;
    for (const int id : {IDC_MIDI_IN, IDC_MIDI_OUT}) controls.EnableWindow(id, !driver_ports);
    if (driver_ports) {
        // The JACK client's own ports carry MIDI whichever system device is chosen; the chosen
        // devices are kept for when a sound card plays again.
        fill_midi_list(controls, IDC_MIDI_IN, {jack_midi_in_text});
        fill_midi_list(controls, IDC_MIDI_OUT, {jack_midi_out_text});
        controls.SetCurSel(IDC_MIDI_IN, 0);
        controls.SetCurSel(IDC_MIDI_OUT, 0);
        return;
    }
    fill_midi_list(controls, IDC_MIDI_IN, host_.MidiInputNames());
    fill_midi_list(controls, IDC_MIDI_OUT, host_.MidiOutputNames());
    // Without devices the list holds only the placeholder, and no device number is looked up for
    // it.
    if (midi_in_count_ > 0)
        controls.SetCurSel(IDC_MIDI_IN, shown_midi_number(host_.GetMidiInDevice(), midi_in_count_));
    if (midi_out_count_ > 0)
        controls.SetCurSel(IDC_MIDI_OUT, shown_midi_number(host_.GetMidiOutDevice(), midi_out_count_));
}

// Brings the controls in line with the chosen output: MIDI lists, enabled state, latency and
// sample rate. It runs when the page opens and after each choice of a device.
void dlg_audio_prop::OnOutputChanged(platform::PageControls& controls) {
    int rate = static_cast<int>(host_.GetSampleRate());
    const IO_output_info* chosen = selected_device(controls);
    const bool jack = chosen != nullptr && chosen->get_driver()->is_asio();
    // Refilled only when the kind of driver changes, so a MIDI choice not yet applied survives a
    // switch between two sound cards. A switch to JACK and back returns to the devices the host
    // has stored.
    if (jack != driver_midi_) FillMidiLists(controls, jack);
    if (const IO_output_info* device = chosen) {
        IO_base& driver = *device->get_driver();
        const bool callback_driven = driver.is_asio();
        // A callback-driven driver sets its own rate and latency, so these controls show values
        // but cannot be changed.
        for (const int id : {IDC_PLAY_AHEAD, IDC_SCALE_LABEL, IDC_LATENCY_READOUT, IDC_SAMPLE_RATE})
            controls.EnableWindow(id, !callback_driven);
        controls.EnableWindow(IDC_SETUP, callback_driven && driver.has_setup());
        if (callback_driven) {
            // Such a driver knows the rate it runs at only once it has the device, so it is
            // asked after the probe.
            if (!host_.IsAudioRunning()) {
                driver.open(device->get_id(), false, true);
                driver.stop();
                host_.Pause(100);
                driver.dispose();
            }
            rate = driver.get_driver_sample_rate();
        }
        // Read after the probe, so that a driver which learns its latency from the device can
        // report it.
        latency_ = driver.get_latency();
        controls.SetPos(IDC_PLAY_AHEAD, latency_);
    }
    select_matching_item(controls, IDC_SAMPLE_RATE, [rate](intptr_t data) { return data == rate; });
    controls.SetWindowText(IDC_LATENCY_READOUT, std::to_string(latency_));
    changed_ = true;
    controls.SetModified(true);
}

// Shows the driver's own settings window. If audio is idle, the device is opened just for that
// time and closed again; if it is running, it stays as it is.
void dlg_audio_prop::OnDriverSetup(platform::PageControls& controls) {
    const IO_output_info* device = selected_device(controls);
    if (device == nullptr) return;
    IO_base& driver = *device->get_driver();
    if (!driver.has_setup()) return;
    const bool probe = !host_.IsAudioRunning();
    if (probe) driver.open(device->get_id(), false, true);
    driver.show_setup();
    if (probe) {
        driver.stop();
        host_.Pause(100);
        driver.dispose();
    }
}

void dlg_audio_prop::OnCommand(platform::PageControls& controls, int id) {
    switch (id) {
    case IDC_AUDIO_OUT:
        // The other controls depend on the output device, so a new choice refreshes them all; the
        // cases below only note the change.
        OnOutputChanged(controls);
        break;
    case IDC_MIDI_IN:
    case IDC_MIDI_OUT:
    case IDC_SAMPLE_RATE:
        changed_ = true;
        controls.SetModified(true);
        break;
    case IDC_PLAY_AHEAD:
        // The slider is the source here and the read-only text follows it.
        latency_ = controls.GetPos(IDC_PLAY_AHEAD);
        controls.SetWindowText(IDC_LATENCY_READOUT, std::to_string(latency_));
        changed_ = true;
        controls.SetModified(true);
        break;
    case IDC_SETUP:
        OnDriverSetup(controls);
        break;
    default:
        break;
    }
}

// Writes the page's choices to the host. The latency text is checked even if nothing was changed;
// a value outside 0 to 1000 keeps the sheet open.
bool dlg_audio_prop::OnApply(platform::PageControls& controls) {
    int readout = 0;
    if (!platform::parse_int_field(controls.GetWindowText(IDC_LATENCY_READOUT), readout) || readout < 0 ||
        readout > 1000) {
        platform::MessageBox("Please enter an integer between 0 and 1000.", {}, platform::mb_icon_warning);
        controls.SetFocus(IDC_LATENCY_READOUT);
        return false;
    }
    latency_ = readout;
    // An untouched page returns before the engine is suspended, so closing the sheet does not
    // interrupt the sound.
    if (!changed_) return true;
    // The engine stays suspended over all the settings below, so that it never runs with a mixture
    // of old and new ones.
    const bool suspended = host_.SuspendEngine();
    // While the JACK ports are shown, the selected indexes are no system device numbers, and
    // storing them would overwrite the user's real choice.
    if (!driver_midi_) {
        // -1 stands for no device. Index 0 would be wrong here, because the placeholder sits there
        // when the list is empty of devices.
        const int in = midi_in_count_ == 0 ? -1 : controls.GetCurSel(IDC_MIDI_IN);
        const int out = midi_out_count_ == 0 ? -1 : controls.GetCurSel(IDC_MIDI_OUT);
        host_.SetMidiInDevice(in);
        host_.SetMidiOutDevice(out);
    }
    if (const IO_output_info* device = selected_device(controls)) {
        host_.SetAudioOutId(device->get_id());
        host_.SetLatency(*device->get_driver(), controls.GetPos(IDC_PLAY_AHEAD));
        // The item data holds the rate in Hz, so choosing "44k" passes on 44100.
        const int rate_index = controls.GetCurSel(IDC_SAMPLE_RATE);
        if (rate_index >= 0)
            host_.SetSampleRate(static_cast<float>(controls.GetItemData(IDC_SAMPLE_RATE, rate_index)));
    }
    changed_ = false;
    controls.SetModified(false);
    // Resumed only after the last setting, so the engine starts again with all of them in place.
    if (suspended) host_.ResumeEngine();
    return true;
}

// --- "File Locations" --------------------------------------------------------------------------

namespace {

// Ties a folder's edit field to its browse button and texts. The layout, the commands and the
// check of typed folders loop over the table, but loading and saving name each field on their own,
// so a new row needs a line there as well.
struct folder_row {
    int edit;
    int browse;
    const char* label;
    const char* title;
};
constexpr folder_row folder_rows[] = {
    {dlg_file_paths::IDC_MIDI_FOLDER, dlg_file_paths::IDC_MIDI_BROWSE, "MIDI Files", "Select MIDI Folder"},
    {dlg_file_paths::IDC_AUDIO_FOLDER, dlg_file_paths::IDC_AUDIO_BROWSE, "Audio Files",
     "Select Audio Folder"},
    {dlg_file_paths::IDC_VST_FOLDER, dlg_file_paths::IDC_VST_BROWSE, "VST Plugins",
     "Select VST Plugin Folder"},
    {dlg_file_paths::IDC_MODULE_FOLDER, dlg_file_paths::IDC_MODULE_BROWSE, "Modules", "Select Module Folder"},
};

} // namespace

const platform::PageTemplate& dlg_file_paths::Template() {
    // Built once on first use; each folder takes one row, with its button in the column after the
    // edit field.
    static const platform::PageTemplate layout = [] {
        platform::PageTemplate t{"File Locations", {}};
        int row = 0;
        for (const folder_row& f : folder_rows) {
            t.controls.push_back({f.edit, PageControlKind::edit, f.label, 0, row, 3});
            t.controls.push_back({f.browse, PageControlKind::push_button, "...", 3, row});
            ++row;
        }
        return t;
    }();
    return layout;
}

// Each folder is asked for by a file kind, and the host answers with the one in use.
void dlg_file_paths::OnInitDialog(platform::PageControls& controls) {
    controls.SetWindowText(IDC_MIDI_FOLDER, host_.GetFolderForKind("mid"));
    controls.SetWindowText(IDC_AUDIO_FOLDER, host_.GetFolderForKind("wav"));
    controls.SetWindowText(IDC_VST_FOLDER, host_.GetFolderForKind(KIND_PLUGIN_LIBRARY));
    controls.SetWindowText(IDC_MODULE_FOLDER, host_.GetFolderForKind("kvp"));
}

void dlg_file_paths::OnCommand(platform::PageControls& controls, int id) {
    for (const folder_row& f : folder_rows) {
        if (f.edit == id) {
            // Remembers which fields were typed in, as only those are checked when the page is
            // applied.
            typed_.insert(id);
            controls.SetModified(true);
            return;
        }
        if (f.browse != id) continue;
        std::optional<std::string> chosen = host_.PickFolder(f.title, controls.GetWindowText(f.edit));
        // A cancelled or empty choice leaves the field and its typed mark as they were.
        if (!chosen || chosen->empty()) return;
        // A folder is kept with its closing separator, as the defaults are.
        if (chosen->back() != '/') chosen->push_back('/');
        controls.SetWindowText(f.edit, *chosen);
        // A picked folder needs no check, so an earlier typed mark is dropped. This follows the
        // setting of the text, so that a mark caused by that would go too.
        typed_.erase(f.edit);
        controls.SetModified(true);
        return;
    }
}

// Works in two passes: first all typed folders are checked and tidied, then everything is saved. A
// refusal in the first pass therefore leaves the stored settings untouched.
bool dlg_file_paths::OnApply(platform::PageControls& controls) {
    for (const folder_row& f : folder_rows) {
        // A stored folder that has since disappeared does not block closing the sheet as long as
        // nobody has typed in its field.
        if (!typed_.contains(f.edit)) continue;
        std::string folder = controls.GetWindowText(f.edit);
        const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
        while (!folder.empty() && blank(static_cast<unsigned char>(folder.back()))) folder.pop_back();
        // Blanks go from both ends: " /music " becomes "/music", and is then saved as "/music/".
        folder.erase(folder.begin(), std::find_if_not(folder.begin(), folder.end(), blank));
        std::error_code ec;
        // The first reason that applies is reported. The test for empty has to come first, because
        // front() needs at least one character. The error code form of is_directory reports a
        // failed lookup as "not a directory" and does not throw.
        const char* why = folder.empty()                               ? "no folder is given"
                          : folder.front() != '/'                      ? "it is not a full path (from /)"
                          : !std::filesystem::is_directory(folder, ec) ? "no such folder exists"
                                                                       : nullptr;
        if (why != nullptr) {
            platform::MessageBox(std::string("The folder for ") + f.label + " \"" + folder +
                                     "\" cannot be used: " + why + ".",
                                 {}, platform::mb_icon_warning);
            controls.SetFocus(f.edit);
            // typed_ is still complete at this point, so the next attempt checks all the typed
            // fields again.
            return false;
        }
        // Kept with its closing separator, as the defaults and the picked folders are.
        if (folder.back() != '/') folder.push_back('/');
        controls.SetWindowText(f.edit, folder);
    }
    typed_.clear();
    host_.WriteProfileSetting("MidiPath", controls.GetWindowText(IDC_MIDI_FOLDER));
    host_.WriteProfileSetting("AudioPath", controls.GetWindowText(IDC_AUDIO_FOLDER));
    const std::string vst = controls.GetWindowText(IDC_VST_FOLDER);
    // Plug-in and module folders are written only if they differ from the one in use, as each
    // change costs a scan. The setting is written before the scan is asked for, so that the scan
    // finds the new folder.
    if (vst != host_.GetFolderForKind(KIND_PLUGIN_LIBRARY)) {
        host_.WriteProfileSetting("VstPath", vst);
        host_.RescanFilesOfKind(KIND_PLUGIN_LIBRARY);
    }
    const std::string modules = controls.GetWindowText(IDC_MODULE_FOLDER);
    if (modules != host_.GetFolderForKind("kvp")) {
        host_.WriteProfileSetting("ModulePath", modules);
        host_.RescanFilesOfKind(KIND_MODULE_PLUGIN);
    }
    controls.SetModified(false);
    return true;
}

// --- "General" ---------------------------------------------------------------------------------

const platform::PageTemplate& dlg_global_settings::Template() {
    static const platform::PageTemplate layout{
        "General",
        {
            {IDC_LOAD_LAST, PageControlKind::check_box, "Open last project on startup", 0, 0, 2},
            {IDC_HIGH_QUALITY, PageControlKind::check_box, "Use high quality graphics", 0, 1, 2},
            {IDC_SUPPRESS_WAVE_ERRORS, PageControlKind::check_box, "Suppress Wave Player File Errors", 0, 2,
             2},
            {IDC_LANGUAGE, PageControlKind::combo_box, "Language", 0, 3, 1, true},
            {IDC_TRANSLATION_PAGE, PageControlKind::push_button, "Translation Web Page...", 1, 3},
            {1072, PageControlKind::group, "Developers Only", 0, 4, 2},
            {IDC_AUTO_RELOAD, PageControlKind::check_box, "Auto-reload SDK modules", 0, 5, 2},
        }};
    return layout;
}

void dlg_global_settings::OnInitDialog(platform::PageControls& controls) {
    controls.SetCheck(IDC_AUTO_RELOAD, host_.GetAutoReload());
    if (host_.HighQualityAvailable()) {
        controls.SetCheck(IDC_HIGH_QUALITY, host_.GetHighQuality());
    } else {
        // Where high quality is not available the box is shown unticked and disabled, and OnApply
        // leaves the stored value alone.
        controls.SetCheck(IDC_HIGH_QUALITY, false);
        controls.EnableWindow(IDC_HIGH_QUALITY, false);
    }
    controls.SetCheck(IDC_LOAD_LAST, host_.GetLoadLastFile() == 1);

    controls.ResetContent(IDC_LANGUAGE);
    // English is offered without needing a language file and is selected at first; it stays so
    // unless a file for the current language turns up below.
    controls.SetCurSel(IDC_LANGUAGE, controls.AddString(IDC_LANGUAGE, "English", language_english));
    for (const std::string& entry : host_.ProgramFolderEntries()) {
        const std::optional<int> id = language_id_of_file(entry);
        // The program folder holds other files too; names that don't fit the pattern, or have an
        // unknown language, are passed over.
        if (!id) continue;
        const std::string name = language_name(*id);
        if (name.empty()) continue;
        const int index = controls.AddString(IDC_LANGUAGE, name, *id);
        // Uses the index AddString returned, so the selection is right wherever the list put the
        // new entry.
        if (*id == host_.GetLanguageId()) controls.SetCurSel(IDC_LANGUAGE, index);
    }
    controls.SetCheck(IDC_SUPPRESS_WAVE_ERRORS, suppress_wave_file_errors());
    // Like the other web pages of the program, the address is a setting; without one the
    // button leads nowhere.
    controls.EnableWindow(IDC_TRANSLATION_PAGE, !host_.GetTranslationPageAddress().empty());
}

// The boxes and the language list only mark the page as changed; their values are read in OnApply.
// Just the web page button acts at once.
void dlg_global_settings::OnCommand(platform::PageControls& controls, int id) {
    switch (id) {
    case IDC_LOAD_LAST:
    case IDC_AUTO_RELOAD:
    case IDC_HIGH_QUALITY:
    case IDC_SUPPRESS_WAVE_ERRORS:
    case IDC_LANGUAGE:
        controls.SetModified(true);
        break;
    case IDC_TRANSLATION_PAGE:
        if (const std::string address = host_.GetTranslationPageAddress(); !address.empty())
            host_.OpenWebPage(address);
        break;
    default:
        break;
    }
}

bool dlg_global_settings::OnApply(platform::PageControls& controls) {
    const bool auto_reload = controls.GetCheck(IDC_AUTO_RELOAD);
    // Compared with the current setting, so that the plug-ins are reloaded only when the option is
    // switched on and not each time the sheet is closed.
    if (auto_reload != host_.GetAutoReload()) {
        host_.SetAutoReload(auto_reload);
        if (auto_reload) host_.ReloadPlugins();
    }
    // A stored value other than 0 or 1 shows unchecked and stays as it is until the box is
    // ticked.
    const int stored = host_.GetLoadLastFile();
    // A stored 1 with the box unticked becomes 0; a stored 2 stays 2 while unticked and becomes 1
    // when ticked.
    const int load_last = controls.GetCheck(IDC_LOAD_LAST) ? 1 : (stored == 1 ? 0 : stored);
    if (load_last != stored) host_.SetLoadLastFile(load_last);
    const bool high_quality = controls.GetCheck(IDC_HIGH_QUALITY);
    if (host_.HighQualityAvailable() && high_quality != host_.GetHighQuality())
        host_.SetHighQuality(high_quality);
    const int language = controls.GetCurSel(IDC_LANGUAGE);
    if (language >= 0) host_.LoadLanguage(static_cast<int>(controls.GetItemData(IDC_LANGUAGE, language)));
    // Kept in the shared program services and not passed through the host, which matches how
    // OnInitDialog reads it.
    program_services().wave_file_errors_suppressed = controls.GetCheck(IDC_SUPPRESS_WAVE_ERRORS);
    controls.SetModified(false);
    return true;
}

// --- the window program's sheet ----------------------------------------------------------------

namespace {

constexpr std::string_view profile = platform::profile_section;

// Connects the pages to the application object, the engine side and the stored profile. Setters
// that write to the profile also update the value in memory, so that the running program and the
// next start agree. It keeps references, so the application object must outlive it.
class app_preferences_host final : public preferences_host {
  public:
    explicit app_preferences_host(preferences_app& app) : app_(app), engine_(app.EngineSide()) {}

    std::vector<const IO_output_info*> OutputDevices() override {
        return app_.GetAudioDrivers().output_devices();
    }
    std::string GetAudioOutId() override { return engine_.audio_out_id; }
    void SetAudioOutId(const std::string& id) override {
        engine_.audio_out_id = id;
        platform::WriteProfileString(profile, "Audio Out GUID", id);
    }
    float GetSampleRate() override { return engine_.GetSampleRate(); }
    void SetSampleRate(float rate) override { engine_.SetSampleRate(rate); }
    bool IsAudioRunning() override { return engine_.IsAudioRunning(); }
    bool SuspendEngine() override {
        // The engine is suspended for as long as the guard object exists. The answer is always
        // true, so the caller always resumes.
        guard_ = std::make_unique<EngineSuspendGuard>();
        return true;
    }
    void ResumeEngine() override { guard_.reset(); }
    void SetLatency(IO_base& driver, int ms) override {
        driver.set_latency(ms);
        // The ALSA driver is given the program's latency at every start.
        if (dynamic_cast<IO_Directsound*>(&driver) != nullptr) app_.SetLatency(driver.get_latency());
    }
    std::vector<std::string> MidiInputNames() override {
        std::vector<std::string> names;
        // Without a MIDI system the list is empty, and the audio page then stores -1 as the
        // device. The order matters otherwise, since a name's position is its device number.
        if (engine_.midi_system != nullptr)
            for (const auto& device : engine_.midi_system->input_devices()) names.push_back(device.name);
        return names;
    }
    std::vector<std::string> MidiOutputNames() override {
        std::vector<std::string> names;
        if (engine_.midi_system != nullptr)
            for (const auto& device : engine_.midi_system->output_devices()) names.push_back(device.name);
        return names;
    }
    int GetMidiInDevice() override { return engine_.current_midi_in; }
    int GetMidiOutDevice() override { return engine_.current_midi_out; }
    void SetMidiInDevice(int number) override {
        engine_.current_midi_in = number;
        platform::WriteProfileInt(profile, "CurrentMidiInDev", number);
    }
    void SetMidiOutDevice(int number) override {
        engine_.current_midi_out = number;
        platform::WriteProfileInt(profile, "CurrentMidiOutDev", number);
    }
    // Blocks the calling thread, so the window does not respond for that time.
    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::string GetFolderForKind(const std::string& kind) override {
        return ModuleFactory::Instance().GetFolderForExtension(kind);
    }
    void WriteProfileSetting(const std::string& key, const std::string& text) override {
        platform::WriteProfileString(profile, key, text);
    }
    // A scan (of a new plug-in folder, the first taking many seconds) waits until the sheet has
    // closed: run from the sheet, it kept the sheet up and the main window's menus dead while
    // it lasted, where the scan's own progress window is all it should show.
    void RescanFilesOfKind(const std::string& kind) override {
        // A kind already waiting is not added again, so applying the page twice leads to one scan.
        if (std::find(pending_scans_.begin(), pending_scans_.end(), kind) == pending_scans_.end())
            pending_scans_.push_back(kind);
    }
    void RunPendingScans() {
        // The list is emptied before the first scan starts, so a kind asked for during a scan goes
        // into the fresh list and does not disturb this loop.
        for (const std::string& kind : std::exchange(pending_scans_, {})) app_.RescanFilesOfKind(kind);
    }
    std::optional<std::string> PickFolder(const std::string& title, const std::string& start) override {
        return platform::folder_dialog(title, start);
    }

    bool GetAutoReload() override { return get_document_host().GetAutoReloadSdkModules(); }
    void SetAutoReload(bool on) override { get_document_host().SetAutoReloadSdkModules(on); }
    void ReloadPlugins() override {
        // Reloading works on a document, so without an open one nothing is reloaded.
        if (CKorvantisDocBase* document = app_.GetDocument()) reload_dlls(*document);
    }
    int GetLoadLastFile() override { return app_.GetLoadLastFile(); }
    void SetLoadLastFile(int value) override { app_.SetLoadLastFile(value); }
    // Anti-aliased drawing is always at hand here.
    bool HighQualityAvailable() override { return true; }
    bool GetHighQuality() override { return high_quality_graphics(); }
    void SetHighQuality(bool on) override {
        // The value in memory takes effect for drawing from now on; the profile entry keeps it for
        // the next start.
        program_services().high_quality_graphics = on;
        platform::WriteProfileInt(profile, "HiQualityGraphics", on ? 1 : 0);
    }
    int GetLanguageId() override { return app_.GetLanguageId(); }
    void LoadLanguage(int language_id) override { app_.LoadLanguage(language_id); }
    std::vector<std::string> ProgramFolderEntries() override {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code form, a folder that cannot be opened gives an empty list and no
        // exception, and the language list then offers only English.
        for (const auto& entry :
             std::filesystem::directory_iterator(app_.Services().get_program_folder(), ec))
            if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
        return names;
    }
    std::string GetTranslationPageAddress() override {
        return app_.Services().GetProfileSetting("TranslationPageAddress");
    }
    void OpenWebPage(const std::string& address) override { platform::open_with_default_program(address); }

  private:
    preferences_app& app_;
    CKorvantisAppBase& engine_;
    std::vector<std::string> pending_scans_;
    // Holds the engine suspended between SuspendEngine and ResumeEngine, and is empty otherwise.
    // It goes with the host at the latest.
    std::unique_ptr<EngineSuspendGuard> guard_;
};

} // namespace

std::unique_ptr<preferences_host> make_app_preferences_host(preferences_app& app) {
    return std::make_unique<app_preferences_host>(app);
}

void ShowPreferences(preferences_app& app, int first_page) {
    // The host is declared first because the three pages keep references to it, and so is
    // destroyed after them.
    app_preferences_host host(app);
    dlg_audio_prop audio(host);
    dlg_file_paths paths(host);
    dlg_global_settings general(host);
    const std::vector<platform::SheetPage> pages{
        {dlg_audio_prop::Template(), &audio},
        {dlg_file_paths::Template(), &paths},
        {dlg_global_settings::Template(), &general},
    };
    platform::DoModalSheet("Preferences", pages, first_page);
    // DoModalSheet returns only once the sheet is closed, so the scans start with it out of the
    // way. If no folder was changed, the list is empty and nothing happens.
    host.RunPendingScans();
}

} // namespace kv
