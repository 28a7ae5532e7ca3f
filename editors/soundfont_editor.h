#pragma once
// The editors of the two SoundFont modules: "Soundfont Player" (Ctl_SamplePlay2, 16 MIDI channels,
// one setting for every program) and "Soundfont Oscillator" (Cosc_sf, channel 0 only, a setting
// per program).
//
// The editor loads the bank file itself and keeps, for each channel, the bank, program and
// enabled flag chosen. Its value, per patch, is a settings text: the file name, then for each of
// the 16 channels ",bbb ppp e" (bank, program, enabled), then a final ",". A text of the file name
// alone (or with a settings part of 127 characters or less) starts every channel on bank 0,
// program 0, enabled, with channel 10 (9 counted from 0) on the percussion bank 128. The small
// display shows the channel (player only) with its on/off switch, the bank and the program; its
// arrows open menus of the channels, of the banks that reach a sample and of the playable presets
// of the channel's bank; "[LOAD]" browses for a file.
//
// Hand-over to the engine: the bank object is shared by reference count. The editor holds one
// reference; it offers the bank to its twin's share (soundfont_bank_share::offer), which takes a
// reference of its own and releases it only on the GUI thread, and tells the twin to take it
// (notification 9). Choices made while a twin exists are written into the twin's choice table (the
// player) and announced with notification 1; the twin applies them on the engine thread, and on
// its refresh the editor reads back what the engine chose (MIDI program changes). Without a twin
// the editor sets the bank object's channels itself.
//
// GUI thread only.

#include "editors/self_drawing.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class CSoundFont;
class ModuleFactory;

struct soundfont_channel {
    int program = 0; // 0 .. 127
    int bank = 0;    // 0 .. 255
    bool enabled = true;
    bool operator==(const soundfont_channel&) const = default;
};
using soundfont_channels = std::array<soundfont_channel, 16>;

namespace soundfont_settings {
// The settings text of a file and the channels.
std::string format(const std::string& file_name, const soundfont_channels& channels);
// The text split at its first comma: the file name, and the rest from that comma on (empty when
// there is none).
std::pair<std::string, std::string> split(const std::string& text);
// The channels a settings part gives; a part of 127 characters or less gives the defaults. Values
// a damaged part lacks are carried over from the channel before.
soundfont_channels parse(std::string_view settings_part);
} // namespace soundfont_settings

class Ctl_Soundfont_base : public Ctl_SelfDrawing {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    enum : int { ID_UNLOAD = 34924, ID_FIRST_CHOICE = 34927, ID_LAST_CHOICE = 35126 };
    enum dropdown : int { drop_channel = 0, drop_bank = 1, drop_program = 2 };
    static constexpr int percussion_channel = 9;
    static constexpr int percussion_bank = 128;

    explicit Ctl_Soundfont_base(Module_Info* record = nullptr, bool sixteen_channels = false);
    ~Ctl_Soundfont_base() override;

    // --- module ---
    void Initialise(bool loaded) override;
    // The current patch's file is loaded (when it names another) and its settings applied.
    void ReloadCurrentValue(bool from_edit) override;
    // The twin is offered the loaded bank and the choices before it opens.
    std::unique_ptr<engine_module> CreateDspObject() override;
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    void OnMenuCommand(int view_kind, int command_id) override;
    // "Bank" and "Patch" choose for the current channel as the menus do.
    void OnPlugValueChanged(CPlug2* plug) override;
    // The engine's refresh: its status, and the programs and banks it chose.
    void Refresh() override;
    virtual void TakeBackEngineChoices();

    // --- lists ---
    // "Bank %3d=%d" for every bank that reaches a sample; "<none>" without a bank or text.
    std::string BankListText();
    // "Bank" and "Patch" offer the loaded bank's lists.
    std::string ExpandPlugList(CPlug2& plug, const std::string& list_text) override;
    // "%3d - %s" for every playable preset of the current channel's bank, "=n" where a gap in
    // the numbers would otherwise shift the values; "<none>" when there is none.
    std::string PatchListText();

    // --- picture ---
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    platform::Size GetOwnerDrawnSize() override { return {100, 56}; }

    // --- state ---
    const CSoundFont* GetBank() const noexcept { return bank_; }
    const std::string& GetLoadedFile() const noexcept { return loaded_file_; }
    const soundfont_channels& GetChannels() const noexcept { return channels_; }
    int GetCurrentChannel() const noexcept { return current_channel_; }
    int GetEngineStatus() const noexcept { return engine_status_; }
    bool HasSixteenChannels() const noexcept { return sixteen_; }
    // A choice from the menu last opened (command ids 34927 + i).
    void ChooseFromMenu(int dropdown, int index);
    void Unload();

  protected:
    // Sends the choices to the twin as notifications; nothing without a twin. Only the engine
    // thread selects in a bank a twin plays, and the editor never does: the bank it loaded is
    // offered as read, and each twin applies its choices when it takes it.
    virtual void SendChoicesToEngine();
    // A twin just made, before it belongs to an engine, starts with the choices.
    virtual void GiveChoicesToNewTwin() {}
    virtual void OfferBankToEngine();
    // The twin's status word: 0 normal, other values only ROM samples.
    virtual int ReadEngineStatus() { return 0; }

  private:
    void LoadFile(const std::string& name);
    void ApplySettings(const std::string& settings_part);
    void WriteSettingsText();
    void UpdatePlug(const char* name);
    void ReleaseBank();
    void ShowMenu(owner_drawn_host& host, int row_y);

    CSoundFont* bank_ = nullptr; // holds one reference
    int engine_status_ = 0;
    int current_channel_ = 0;
    int open_dropdown_ = drop_channel;
    std::string loaded_file_;
    std::string applied_settings_;
    soundfont_channels channels_{};
    bool sixteen_ = false;
    bool initialising_ = false;
    bool updating_ = false; // a plug or the settings text is being written from here
    // The plugs are being set to what the engine chose: the twin has it already.
    bool taking_back_ = false;
};

class Ctl_SamplePlay2 : public Ctl_Soundfont_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Ctl_SamplePlay2(Module_Info* record = nullptr);
    // Files before revision 76 hold the control's values as integers, then the settings text.
    void Serialize(platform::Archive& ar) override;

  protected:
    void SendChoicesToEngine() override;
    void GiveChoicesToNewTwin() override;
    void OfferBankToEngine() override;
    int ReadEngineStatus() override;
};

class Cosc_sf : public Ctl_Soundfont_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit Cosc_sf(Module_Info* record = nullptr);
    // Files up to revision 94729 hold the module's block alone: the oscillator had no settings.
    void Serialize(platform::Archive& ar) override;
    // A settings text per program whatever "Ignore Program Change" says: that setting only
    // decides whether the oscillator's engine side hears program changes.
    int32_t GetPatchCount() override { return max_patches; }

  protected:
    void SendChoicesToEngine() override;
    void OfferBankToEngine() override;
    int ReadEngineStatus() override;
};

// Lets documents holding SoundFont editors be read and gives "Soundfont Player" and "Soundfont
// Oscillator" their editors. Runs after the sound and control modules have registered their
// engine factories.
void register_soundfont_editors(ModuleFactory& catalogue);

} // namespace kv
