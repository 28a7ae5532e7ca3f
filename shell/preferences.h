#pragma once
// The "Preferences" sheet and its three pages: "Audio && MIDI" (the output device of the three
// sound drivers, MIDI in and out, the sample rate and the play-ahead time), "File Locations" (the
// MIDI, audio, plug-in and module folders) and "General" (reopening the last document, high
// quality graphics, the language, the wave players' file errors, auto-reloading module
// plug-ins). Each page is a page handler over platform/gui/property_sheet.h, made with what it
// needs of the application (preferences_host), so tests drive the pages with the controls in
// memory and a recording host.
//
// A page reads the application when it is first shown and changes it only when it is applied;
// each apply decides by itself what it writes, and a page never shown writes nothing.
//
// GUI thread only.

#include "platform/gui/property_sheet.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv {

class IO_base;
class IO_output_info;
class CKorvantisAppBase;
class CKorvantisDocBase;
class app_services;
class audio_drivers;

// What the pages need of the application. The window program's is made by ShowPreferences.
class preferences_host {
  public:
    virtual ~preferences_host() = default;

    // --- audio and MIDI ---
    // Every output device of the sound drivers (the driver serving each is the device's own).
    virtual std::vector<const IO_output_info*> OutputDevices() = 0;
    virtual std::string GetAudioOutId() = 0;
    // Stores the chosen device id and writes "Audio Out GUID".
    virtual void SetAudioOutId(const std::string& id) = 0;
    virtual float GetSampleRate() = 0;
    // Sets the rate of the next engine and writes "SRATE".
    virtual void SetSampleRate(float rate) = 0;
    virtual bool IsAudioRunning() = 0;
    // Stops a running engine (true when it was running) and starts it again.
    virtual bool SuspendEngine() = 0;
    virtual void ResumeEngine() = 0;
    // The driver's output latency for the next open, in ms (the ALSA driver writes "Latency").
    virtual void SetLatency(IO_base& driver, int ms) = 0;
    virtual std::vector<std::string> MidiInputNames() = 0;
    virtual std::vector<std::string> MidiOutputNames() = 0;
    virtual int GetMidiInDevice() = 0;
    virtual int GetMidiOutDevice() = 0;
    // Store the number and write "CurrentMidiInDev" or "CurrentMidiOutDev".
    virtual void SetMidiInDevice(int number) = 0;
    virtual void SetMidiOutDevice(int number) = 0;
    // Waits while a probed driver lets its device go.
    virtual void Pause(int ms) = 0;

    // --- folders ---
    // The folder the catalogue takes files of the kind from.
    virtual std::string GetFolderForKind(const std::string& kind) = 0;
    virtual void WriteProfileSetting(const std::string& key, const std::string& text) = 0;
    virtual void RescanFilesOfKind(const std::string& kind) = 0;
    // The folder picker; nothing when cancelled.
    virtual std::optional<std::string> PickFolder(const std::string& title, const std::string& start) = 0;

    // --- general ---
    virtual bool GetAutoReload() = 0;
    virtual void SetAutoReload(bool on) = 0;
    // Reloads the plug-in libraries the open document uses.
    virtual void ReloadPlugins() = 0;
    virtual int GetLoadLastFile() = 0;
    // Stores the value and writes "LoadLastFile".
    virtual void SetLoadLastFile(int value) = 0;
    // Whether anti-aliased drawing can be had here.
    virtual bool HighQualityAvailable() = 0;
    virtual bool GetHighQuality() = 0;
    // Sets the flag and writes "HiQualityGraphics".
    virtual void SetHighQuality(bool on) = 0;
    virtual int GetLanguageId() = 0;
    virtual void LoadLanguage(int language_id) = 0;
    // The names of the entries of the program folder.
    virtual std::vector<std::string> ProgramFolderEntries() = 0;
    // The address of the translation information page ("TranslationPageAddress"); empty when
    // none is set.
    virtual std::string GetTranslationPageAddress() = 0;
    virtual void OpenWebPage(const std::string& address) = 0;
};

// The name of a language by its id (the primary language, low 10 bits); empty for one we do not
// name.
std::string language_name(int language_id);
// The language id a language file's name gives ("res" then hexadecimal digits, up to the first
// other character); nothing when the name is no language file's.
std::optional<int> language_id_of_file(const std::string& file_name);

// "Audio && MIDI".
class dlg_audio_prop final : public platform::PageHandler {
  public:
    enum : int {
        IDC_SAMPLE_RATE = 1011,
        IDC_AUDIO_OUT = 1012,
        IDC_MIDI_OUT = 1020,
        IDC_MIDI_IN = 1021,
        IDC_PLAY_AHEAD = 1022,
        IDC_LATENCY_READOUT = 1050,
        IDC_SCALE_LABEL = 1063,
        IDC_SETUP = 4,
        IDC_DIRECT_GROUP = 1064,
        IDC_ASIO_GROUP = 1066,
    };
    static constexpr int slider_min = 1, slider_max = 500;

    explicit dlg_audio_prop(preferences_host& host) : host_(host) {}
    static const platform::PageTemplate& Template();

    void OnInitDialog(platform::PageControls& controls) override;
    void OnCommand(platform::PageControls& controls, int id) override;
    bool OnApply(platform::PageControls& controls) override;

    int latency() const noexcept { return latency_; }
    bool changed() const noexcept { return changed_; }

  private:
    void OnOutputChanged(platform::PageControls& controls);
    // Fills the two MIDI lists: the system's devices, or, while a JACK device is chosen, the
    // ports of the program's own JACK client that carry its MIDI instead.
    void FillMidiLists(platform::PageControls& controls, bool driver_ports);
    void OnDriverSetup(platform::PageControls& controls);
    const IO_output_info* selected_device(platform::PageControls& controls);

    preferences_host& host_;
    std::vector<const IO_output_info*> devices_; // item data points into this list
    int midi_in_count_ = 0;
    int midi_out_count_ = 0;
    bool driver_midi_ = false; // the MIDI lists show the JACK client's ports
    int latency_ = 0;
    bool changed_ = false;
};

// "File Locations".
class dlg_file_paths final : public platform::PageHandler {
  public:
    enum : int {
        IDC_MIDI_FOLDER = 1025,
        IDC_AUDIO_FOLDER = 1026,
        IDC_MIDI_BROWSE = 1027,
        IDC_AUDIO_BROWSE = 1028,
        IDC_VST_FOLDER = 1029,
        IDC_VST_BROWSE = 1030,
        IDC_MODULE_FOLDER = 1031,
        IDC_MODULE_BROWSE = 1032,
    };

    explicit dlg_file_paths(preferences_host& host) : host_(host) {}
    static const platform::PageTemplate& Template();

    void OnInitDialog(platform::PageControls& controls) override;
    void OnCommand(platform::PageControls& controls, int id) override;
    // A folder typed into a field must name an existing folder by its full path; one that does
    // not is named in a message, its field takes the focus and nothing is written.
    bool OnApply(platform::PageControls& controls) override;

  private:
    preferences_host& host_;
    std::set<int> typed_; // the fields typed into since they were last filled
};

// "General".
class dlg_global_settings final : public platform::PageHandler {
  public:
    enum : int {
        IDC_LANGUAGE = 1019,
        IDC_LOAD_LAST = 1039,
        IDC_AUTO_RELOAD = 1041,
        IDC_HIGH_QUALITY = 1042,
        IDC_SUPPRESS_WAVE_ERRORS = 1043,
        IDC_TRANSLATION_PAGE = 1071,
    };

    explicit dlg_global_settings(preferences_host& host) : host_(host) {}
    static const platform::PageTemplate& Template();

    void OnInitDialog(platform::PageControls& controls) override;
    void OnCommand(platform::PageControls& controls, int id) override;
    bool OnApply(platform::PageControls& controls) override;

  private:
    preferences_host& host_;
};

// What the window program's host reads and changes of the application object beyond its engine
// side and its services; the application object answers it.
class preferences_app {
  public:
    // The application as the engine's host (device, sample rate, MIDI devices) and as the
    // program's services (folders, settings, scans): the same object.
    virtual CKorvantisAppBase& EngineSide() = 0;
    virtual app_services& Services() = 0;
    virtual audio_drivers& GetAudioDrivers() = 0;
    // The ALSA output's latency for the next start, in ms.
    virtual void SetLatency(int ms) = 0;
    // The open document; null when none.
    virtual CKorvantisDocBase* GetDocument() const = 0;
    virtual int GetLoadLastFile() const = 0;
    virtual void SetLoadLastFile(int value) = 0;
    virtual int GetLanguageId() const = 0;
    virtual bool LoadLanguage(int language_id) = 0;
    // A scan of the catalogue's files of the kind, with its progress window.
    virtual void RescanFilesOfKind(const std::string& kind) = 0;

  protected:
    ~preferences_app() = default;
};

// The window program's host: the application's settings, drivers, folders and language.
std::unique_ptr<preferences_host> make_app_preferences_host(preferences_app& app);

// The sheet captioned "Preferences" over the three pages, modal, with the page `first_page` in
// front, on the window program's application.
void ShowPreferences(preferences_app& app, int first_page = 0);

} // namespace kv
