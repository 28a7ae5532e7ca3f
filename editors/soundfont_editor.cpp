/*
 * Keeps a SoundFont's file name and sixteen bank, program and enabled choices in step between the
 * patch's settings text, the "Bank" and "Patch" plugs and the engine twin. A new text enters
 * through ReloadCurrentValue, which loads the file first and then applies the settings; a menu
 * pick or plug edit enters through ChooseFromMenu, which changes the channel record, then plug and
 * text, then notifies the twin. Refresh brings engine choices back the same way. The flags
 * updating_, taking_back_ and initialising_ keep a write made here from being taken for a fresh
 * edit. The two derived classes supply the calls that need their twin's type.
 */
#include "editors/soundfont_editor.h"
#include "common/helpers.h"

#include "model/catalogue/builtin_records.h"
#include "model/catalogue/file_kinds.h"
#include "model/catalogue/module_factory.h"
#include "model/document/objects/plug.h"
#include "modules/control/soundfont_player.h"
#include "modules/sound/soundfont_bank.h"
#include "modules/sound/soundfont_osc.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kv {

KV_IMPLEMENT_SERIAL(Ctl_Soundfont_base, Ctl_SelfDrawing, 1);
KV_IMPLEMENT_SERIAL(Ctl_SamplePlay2, Ctl_Soundfont_base, 1);
KV_IMPLEMENT_SERIAL(Cosc_sf, Ctl_Soundfont_base, 1);

namespace {

constexpr const char* sf_text_style = "tty";
// Red sits in the lowest byte, so the hex digits read blue, green, red: 0x3250DC is blue 0x32
// (50), green 0x50 (80), red 0xDC (220).
constexpr owner_drawn_colour sf_off_colour = 0x3250DC;     // RGB(220, 80, 50)
constexpr owner_drawn_colour sf_warning_colour = 0x0000F0; // RGB(240, 0, 0)
constexpr owner_drawn_colour sf_arrow_pen = 0x00FF00;      // the "tty" style's green
constexpr int code_choices_changed = 1;
constexpr int code_new_bank = 9;
// A complete part is 16 items of 10 characters and a closing comma, 161 in all, so it passes; a
// shorter remnant below 128 is treated as no settings.
constexpr size_t settings_worth_reading = 128; // characters, the leading comma included
// Top edges of the arrows, in picture coordinates. Hit testing uses all three, while painting
// starts from one and steps by 12, so the rows must stay 12 apart.
constexpr int row_channel = 3;
constexpr int row_bank = 15;
constexpr int row_program = 27;

// The integer in up to `width` characters at `at` (blanks allowed in front); 0 when none.
int field_at(std::string_view text, size_t at, size_t width) {
    // substr throws when the start lies beyond the end, which a cut-off text could cause.
    if (at >= text.size()) return 0;
    std::string_view field = text.substr(at, width);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    // from_chars leaves value untouched when it finds no digits, so the 0 set here is the result
    // for a blank or unreadable field.
    int value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

// Cuts the result at 95 characters instead of overrunning. Both arguments are passed every time; a
// format with a single %d ignores the string.
std::string format_text(const char* format, int a, const std::string& s = {}) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, s.c_str());
    return text;
}

platform::PopupMenuItem menu_item(int id, std::string text) {
    platform::PopupMenuItem item;
    item.id = id;
    item.text = std::move(text);
    return item;
}

} // namespace

// --- Settings text ---------------------------------------------------------------------------------

namespace soundfont_settings {

std::string format(const std::string& file_name, const soundfont_channels& channels) {
    std::string text = file_name;
    for (const soundfont_channel& c : channels) {
        char item[32];
        // The fixed widths are a contract with parse, which reads by offset: bank 128, program 5,
        // enabled gives ",128   5 1". A value of more than three digits would shift the fields
        // behind it.
        std::snprintf(item, sizeof item, ",%3d %3d %1d", c.bank, c.program, c.enabled ? 1 : 0);
        text += item;
    }
    return text + ",";
}

std::pair<std::string, std::string> split(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return {text, {}};
    // The comma stays with the second half, since parse starts at offset 1 and the 128-character
    // limit counts it.
    return {text.substr(0, comma), text.substr(comma)};
}

soundfont_channels parse(std::string_view part) {
    soundfont_channels channels{};
    if (part.size() < settings_worth_reading) return channels;
    // Holds the last values read. Once the text runs out, the remaining channels repeat them;
    // before any item is read they are bank 0, program 0, enabled.
    soundfont_channel carried{};
    size_t at = 1; // just after the leading comma
    for (soundfont_channel& c : channels) {
        if (at < part.size()) {
            // In ",128   5 1," with at = 1 the bank is read from offset 1, the program from offset
            // 5 and the flag from offset 9. The clamps keep damaged numbers within the ranges the
            // rest of the class relies on.
            carried.bank = std::clamp(field_at(part, at, 3), 0, 255);
            carried.program = std::clamp(field_at(part, at + 4, 3), 0, 127);
            const size_t next = part.find(',', at);
            // The flag is read when the item reaches at least to its position; in a shorter item
            // that character would belong to the next one, so the earlier channel's flag stands.
            if (next != std::string_view::npos && next >= at + 8 && at + 8 < part.size())
                carried.enabled = part[at + 8] != '0';
            // With no further comma, at moves to the end and the remaining rounds of the loop just
            // copy what was carried.
            at = next == std::string_view::npos ? part.size() : next + 1;
        }
        c = carried;
    }
    return channels;
}

} // namespace soundfont_settings

namespace {
constexpr int last_integer_settings_revision = 75;
constexpr int last_plain_oscillator_revision = 94729;
} // namespace

// --- Module ----------------------------------------------------------------------------------------

Ctl_Soundfont_base::Ctl_Soundfont_base(Module_Info* record, bool sixteen_channels)
    : Ctl_SelfDrawing(record), sixteen_(sixteen_channels) {
    // The value is one text holding file name and settings, so the base class must store and load
    // it as text.
    SetValueDatatype(dt_text);
}

Ctl_Soundfont_base::~Ctl_Soundfont_base() {
    ReleaseBank();
}

void Ctl_Soundfont_base::ReleaseBank() {
    // Gives back the editor's own reference only; a twin still playing the bank holds another.
    // Clearing the pointer makes a second call harmless and marks the editor as having nothing
    // loaded.
    if (bank_ != nullptr) bank_->release();
    bank_ = nullptr;
}

void Ctl_Soundfont_base::Initialise(bool loaded) {
    // While this is set, ApplySettings fills the channels without touching plugs or text, so
    // opening a document does not rewrite its stored value.
    initialising_ = true;
    Ctl_SelfDrawing::Initialise(loaded);
    if (loaded) ReloadCurrentValue(false);
    initialising_ = false;
}

void Ctl_Soundfont_base::ReloadCurrentValue(bool from_edit) {
    Ctl_SelfDrawing::ReloadCurrentValue(from_edit);
    // A text written by this editor itself ends here; reading it back would start another round of
    // loading and plug updates.
    if (updating_) return;
    const auto [file, settings] = soundfont_settings::split(GetPatchValueText(-1));
    if (file.empty()) return;
    // The file comes first: ApplySettings does nothing without a bank, and a newly loaded file
    // resets the record of which settings were applied.
    LoadFile(file);
    ApplySettings(settings);
}

void Ctl_Soundfont_base::LoadFile(const std::string& name) {
    // Patches that share a file switch without reading it again; only their settings differ.
    if (name == loaded_file_) return;
    // Cleared before the attempt, so that after a failure the same name is tried again at the next
    // reload.
    loaded_file_.clear();
    // A settings part is empty or begins with a comma, so "x" matches none and the next
    // ApplySettings is certain to run.
    applied_settings_ = "x";
    ReleaseBank();
    auto* bank = new CSoundFont();
    // The editor's one reference: it passes to bank_ on success and is released on failure.
    bank->add_ref();
    // Why it did not load: the system's reason for the file, else what the bank's reader refused.
    std::string why;
    std::unique_ptr<platform::DiskFile> file;
    try {
        file = std::make_unique<platform::DiskFile>(CompleteFilePath(name, "sf2"),
                                                    platform::DiskFile::Mode::read);
    } catch (const platform::FileException& e) {
        why = e.what();
        // The message below names the file already, so a leading path is stripped from the
        // system's reason.
        if (const std::string head = e.path() + ": "; why.compare(0, head.size(), head) == 0)
            why.erase(0, head.size());
    }
    if (file == nullptr || bank->Load(*file) != 0) {
        // Must be read before the release, which may destroy the bank.
        if (why.empty()) why = bank->load_error();
        bank->release();
        // The player stays silent: a headless run fails on it.
        platform::MessageBox(GetTitle() + ": Can't load file: " + name + (why.empty() ? "" : ": " + why), {},
                             platform::mb_icon_information | platform::mb_part_lost);
    } else {
        bank_ = bank;
        loaded_file_ = name;
    }
    // The offer comes before the notification that tells the twin to take it. Both also happen
    // after a failed load, with a null bank, because the previous bank has been given up by then.
    OfferBankToEngine();
    SendToDspClones(code_new_bank, 0);
    RequestOwnerDrawnRepaint();
}

void Ctl_Soundfont_base::ApplySettings(const std::string& settings_part) {
    if (bank_ == nullptr || settings_part == applied_settings_) return;
    applied_settings_ = settings_part;
    channels_ = soundfont_settings::parse(settings_part);
    // A bare file name gives defaults from parse; channel 10, index 9, then moves to bank 128
    // while the other fifteen stay on bank 0.
    if (settings_part.size() < settings_worth_reading)
        channels_[static_cast<size_t>(percussion_channel)].bank = percussion_bank;
    SendChoicesToEngine();
    // UpdatePlug also writes the settings text, so a value holding just a file name grows into the
    // full form here.
    if (!initialising_) {
        UpdatePlug("Bank");
        UpdatePlug("Patch");
    }
}

void Ctl_Soundfont_base::WriteSettingsText() {
    const std::string file = soundfont_settings::split(GetPatchValueText(-1)).first;
    // With no file there is nothing to attach settings to. Unload relies on this: it empties the
    // text and then updates the plugs without the text coming back.
    if (file.empty()) return;
    // The old state is restored rather than false, so a write nested inside another does not lift
    // the outer one's guard.
    const bool was = updating_;
    updating_ = true;
    const std::string text = soundfont_settings::format(file, channels_);
    // What is written is what is applied: reading it back changes nothing.
    applied_settings_ = soundfont_settings::split(text).second;
    SetPatchValueText(-1, text);
    updating_ = was;
}

void Ctl_Soundfont_base::UpdatePlug(const char* name) {
    CPlug2* plug = FindPlug(name);
    if (plug != nullptr) {
        // Any name other than "Bank" yields the program. The settings text is written even when
        // the module has no such plug.
        const soundfont_channel& c = channels_[static_cast<size_t>(current_channel_)];
        const bool was = updating_;
        // Under this flag OnPlugValueChanged still lets the base class handle the change but does
        // not treat it as a new choice.
        updating_ = true;
        plug->SetValueText(std::to_string(std::string_view(name) == "Bank" ? c.bank : c.program));
        updating_ = was;
    }
    WriteSettingsText();
}

std::unique_ptr<engine_module> Ctl_Soundfont_base::CreateDspObject() {
    std::unique_ptr<engine_module> twin = Ctl_SelfDrawing::CreateDspObject();
    if (twin) {
        // A ROM sample warning from an earlier twin must not carry over to the new one.
        engine_status_ = 0;
        // Both calls find the twin through GetDspObject, so they have to follow the base class's
        // creation. The choices go in ahead of the bank they will be applied to.
        GiveChoicesToNewTwin();
        OfferBankToEngine();
    }
    return twin;
}

void Ctl_Soundfont_base::SendChoicesToEngine() {
    // Tells the twin that its choices are complete. The derived classes send the values first and
    // call this last.
    SendToDspClones(code_choices_changed, 0);
}

void Ctl_Soundfont_base::OfferBankToEngine() {}

void Ctl_Soundfont_base::AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) {
    Ctl_SelfDrawing::AddContextMenuItems(menu, x, y, view_kind);
    if (bank_ != nullptr) menu.push_back({ID_UNLOAD, "Unload Soundfont", false, true, {}});
}

void Ctl_Soundfont_base::OnMenuCommand(int view_kind, int command_id) {
    // Menu ids carry the real number, not the position in the menu: 34927 + 128 = 35055 means bank
    // 128 when the bank menu was opened last. open_dropdown_ must therefore be set before the
    // command arrives.
    if (command_id >= ID_FIRST_CHOICE && command_id <= ID_LAST_CHOICE) {
        ChooseFromMenu(open_dropdown_, command_id - ID_FIRST_CHOICE);
        return;
    }
    if (command_id == ID_UNLOAD) {
        Unload();
        return;
    }
    Ctl_SelfDrawing::OnMenuCommand(view_kind, command_id);
}

void Ctl_Soundfont_base::OnPlugValueChanged(CPlug2* plug) {
    // The base class is skipped while engine choices are being taken back, so they are not sent to
    // the twin again.
    if (!taking_back_) Ctl_SelfDrawing::OnPlugValueChanged(plug);
    if (updating_ || plug == nullptr) return;
    const std::string name = plug->get_name();
    if (name != "Bank" && name != "Patch") return;
    // Text that does not start with a number chooses 0.
    int value = 0;
    const std::string text = plug->GetValueText();
    std::from_chars(text.data(), text.data() + text.size(), value);
    open_dropdown_ = name == "Bank" ? drop_bank : drop_program;
    ChooseFromMenu(open_dropdown_, value);
}

void Ctl_Soundfont_base::ChooseFromMenu(int dropdown, int index) {
    open_dropdown_ = dropdown;
    if (dropdown == drop_channel) {
        // The oscillator is held to channel 0. The channel shown is not part of the settings text,
        // so nothing is written for it.
        current_channel_ = std::clamp(index, 0, sixteen_ ? 15 : 0);
        SendChoicesToEngine();
        RequestOwnerDrawnRepaint();
        return;
    }
    soundfont_channel& c = channels_[static_cast<size_t>(current_channel_)];
    int program = index;
    if (dropdown == drop_bank) {
        const int bank = std::clamp(index, 0, 255);
        program = c.program;
        if (c.bank != bank) {
            c.bank = bank;
            UpdatePlug("Bank");
            // State 0 means playable. If the new bank lacks the current program, its first
            // playable one is taken: program 40, moved to a bank whose lowest preset is 8, becomes
            // 8. A bank with none keeps the old number.
            if (bank_ != nullptr && bank_->GetPresetState(bank, c.program) != 0) {
                for (int p = 0; p < 128; ++p)
                    if (bank_->GetPresetState(bank, p) == 0) {
                        program = p;
                        break;
                    }
            }
        }
    }
    program = std::clamp(program, 0, 127);
    if (c.program != program) {
        c.program = program;
        UpdatePlug("Patch");
    }
    SendChoicesToEngine();
    RequestOwnerDrawnRepaint();
}

void Ctl_Soundfont_base::Unload() {
    const bool was = updating_;
    // Emptying the text must not come back through ReloadCurrentValue as an edit.
    updating_ = true;
    SetPatchValueText(-1, "");
    updating_ = was;
    ReleaseBank();
    // Forgetting the name lets the same file be loaded again afterwards.
    loaded_file_.clear();
    OfferBankToEngine();
    SendToDspClones(code_new_bank, 0);
    RequestOwnerDrawnRepaint();
    UpdatePlug("Bank");
    UpdatePlug("Patch");
}

void Ctl_Soundfont_base::TakeBackEngineChoices() {
    if (bank_ == nullptr) return;
    soundfont_channel& shown = channels_[static_cast<size_t>(current_channel_)];
    // Compared before the loop, because shown refers to an entry that the loop overwrites.
    const bool bank_differs = bank_->bank(current_channel_) != shown.bank;
    const bool program_differs = bank_->program(current_channel_) != shown.program;
    for (int ch = 0; ch < 16; ++ch) {
        soundfont_channel& c = channels_[static_cast<size_t>(ch)];
        // A channel with no program chosen keeps its record.
        if (bank_->program(ch) != CSoundFont::no_program) c.program = bank_->program(ch);
        c.bank = bank_->bank(ch);
    }
    // Sent back, the value would reach the twin at an instant set by this thread's timing, not by
    // the song, and could undo a later choice: the same song would render differently each time.
    const bool was = taking_back_;
    taking_back_ = true;
    if (bank_differs) UpdatePlug("Bank");
    if (program_differs) UpdatePlug("Patch");
    taking_back_ = was;
}

void Ctl_Soundfont_base::Refresh() {
    if (GetDspObject() == nullptr) return;
    RequestOwnerDrawnRepaint();
    engine_status_ = ReadEngineStatus();
    TakeBackEngineChoices();
}

// --- Lists -----------------------------------------------------------------------------------------

std::string Ctl_Soundfont_base::ExpandPlugList(CPlug2& plug, const std::string& list_text) {
    const std::string name = plug.get_name();
    if (name == "Bank") return BankListText();
    if (name == "Patch") return PatchListText();
    return Ctl_SelfDrawing::ExpandPlugList(plug, list_text);
}

std::string Ctl_Soundfont_base::BankListText() {
    // The text is checked too, since a patch with an empty value can be current while another
    // patch's bank is still loaded.
    if (bank_ == nullptr || GetPatchValueText(-1).empty()) return "<none>";
    std::string list;
    // Runs through 128 inclusive to reach the percussion bank. Every item carries its number, as
    // banks are usually sparse: "Bank   0=0,Bank 128=128".
    for (int i = 0; i <= 128; ++i) {
        if (bank_->IsBankEmpty(i)) continue;
        if (!list.empty()) list += ",";
        char item[32];
        std::snprintf(item, sizeof item, "Bank %3d=%d", i, i);
        list += item;
    }
    return list.empty() ? "Bank 0" : list;
}

std::string Ctl_Soundfont_base::PatchListText() {
    if (bank_ == nullptr || GetPatchValueText(-1).empty()) return "<none>";
    const int bank = channels_[static_cast<size_t>(current_channel_)].bank;
    std::string list;
    // The value an item gets without "=n", one more than the item before. For presets 0, 1, 5 and
    // 6 only the third needs a number, "=5"; the fourth then counts on to 6 by itself.
    int count = 0;
    for (int i = 0; i < 128; ++i) {
        if (bank_->GetPresetState(bank, i) != 0) continue;
        // A "," or "=" in a name would split the item.
        std::string name = bank_->GetPresetName(bank, i);
        std::ranges::replace(name, ',', ';');
        std::ranges::replace(name, '=', ':');
        if (!list.empty()) list += ",";
        char item[64];
        if (i == count)
            std::snprintf(item, sizeof item, "%3d - %s", i + 1, name.c_str());
        else
            std::snprintf(item, sizeof item, "%3d - %s=%d", i + 1, name.c_str(), i);
        list += item;
        count = i + 1;
    }
    return list.empty() ? "<none>" : list;
}

// --- Picture ---------------------------------------------------------------------------------------

void Ctl_Soundfont_base::OnOwnerDrawnLButtonDown(owner_drawn_host&, unsigned, int, int) {}

void Ctl_Soundfont_base::OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned, int x, int y) {
    // "[LOAD]" is tested before the check for a bank, as it is the way to get the first one.
    if (x >= 0 && x <= 32 && y >= 44 && y <= 54) {
        platform::FileDialogRequest request;
        request.filter = "SoundFont (*.sf2)|*.sf2|";
        // The dialog starts among the SoundFonts (the kind's folder, or the stored bank's), not
        // wherever the last dialog of the program was.
        const std::string stored = soundfont_settings::split(GetPatchValueText(-1)).first;
        const std::string folder = ModuleFactory::Instance().GetFolderForExtension("sf2");
        request.default_name = stored.empty()          ? join_path(folder, "")
                               : stored.front() == '/' ? stored
                                                       : join_path(folder, stored);
        // The path is stored without settings, so applying it puts the channels back on their
        // defaults, even when the file is the one already loaded.
        if (std::optional<std::string> chosen = platform::file_dialog(request))
            SetPatchValueText(-1, *chosen);
        return;
    }
    if (bank_ == nullptr) return;
    if (sixteen_ && x >= 40 && x <= 61 && y >= 0 && y <= 11) {
        soundfont_channel& c = channels_[static_cast<size_t>(current_channel_)];
        c.enabled = !c.enabled;
        SendChoicesToEngine();
        // The enabled flag has no plug, so the text is written directly instead of through
        // UpdatePlug.
        WriteSettingsText();
        RequestOwnerDrawnRepaint();
        return;
    }
    if (x < 91 || x > 100) return;
    for (const auto& [row, kind] : {std::pair{row_channel, drop_channel}, std::pair{row_bank, drop_bank},
                                    std::pair{row_program, drop_program}}) {
        if (kind == drop_channel && !sixteen_) continue;
        // The target is a little larger than the drawn arrow: the bank arrow spans 15 to 19 and
        // accepts 14 to 21. The rows' targets do not overlap.
        if (y >= row - 1 && y <= row + 6) {
            open_dropdown_ = kind;
            ShowMenu(host, row);
            return;
        }
    }
}

// The caller must have set open_dropdown_ and made sure a bank is loaded; the bank and program
// menus use bank_ unchecked.
void Ctl_Soundfont_base::ShowMenu(owner_drawn_host& host, int row_y) {
    std::vector<platform::PopupMenuItem> items;
    if (open_dropdown_ == drop_channel) {
        for (int c = 0; c < 16; ++c)
            items.push_back(menu_item(ID_FIRST_CHOICE + c, format_text("Chan %2d", c + 1)));
    } else if (open_dropdown_ == drop_bank) {
        for (int b = 0; b <= 128; ++b)
            if (!bank_->IsBankEmpty(b))
                items.push_back(menu_item(ID_FIRST_CHOICE + b, format_text("Bank %3d", b)));
    } else {
        const int bank = channels_[static_cast<size_t>(current_channel_)].bank;
        for (int p = 0; p < 128; ++p)
            if (bank_->GetPresetState(bank, p) == 0)
                items.push_back(menu_item(ID_FIRST_CHOICE + p,
                                          format_text("%3d - %s", p + 1, bank_->GetPresetName(bank, p))));
    }
    (void)host.LocalToWindow({96, row_y});
    const int chosen = platform::popup_menu(items);
    // A result outside the choice range, such as a menu closed without a pick, changes nothing.
    if (chosen >= ID_FIRST_CHOICE && chosen <= ID_LAST_CHOICE) OnMenuCommand(host.GetViewType(), chosen);
}

void Ctl_Soundfont_base::OnOwnerDrawnPaint(owner_drawn_host&, owner_drawn_surface& surface) {
    surface.SelectTextStyle(sf_text_style);
    if (bank_ != nullptr) {
        const soundfont_channel& c = channels_[static_cast<size_t>(current_channel_)];
        if (sixteen_) {
            surface.DrawText(0, 0, format_text("CH %2d", current_channel_ + 1));
            if (c.enabled) {
                surface.DrawText(40, 0, "[ON ]");
            } else {
                surface.SetTextColour(sf_off_colour);
                surface.DrawText(40, 0, "[OFF]");
                // Selecting the style again brings back its own colour for the text that follows.
                surface.SelectTextStyle(sf_text_style);
            }
        }
        surface.DrawText(0, 12, format_text("BNK %3d", c.bank));
        // State 1 is shown as empty and 2 as a ROM sample that is not available; otherwise the
        // preset's name appears. Programs count from 1 on the display but from 0 in the record.
        const int state = bank_->GetPresetState(c.bank, c.program);
        const std::string what = state == 1   ? std::string("EMPTY")
                                 : state == 2 ? std::string("ROM SAMPLE NA")
                                              : bank_->GetPresetName(c.bank, c.program);
        surface.DrawText(0, 24, format_text("%d - ", c.program + 1) + what);
        if (engine_status_ != 0) {
            surface.SetTextColour(sf_warning_colour);
            surface.DrawText(50, 12, "ROM SAMPLE");
            surface.SelectTextStyle(sf_text_style);
        }
    } else {
        surface.DrawText(0, 0, "NOT LOADED");
    }
    surface.DrawText(1, 44, "[LOAD]");
    // Gives y = 3, 15, 27 for the player and 15, 27 for the oscillator, which has no channel row.
    for (int y = sixteen_ ? row_channel : row_bank; y < 30; y += 12) {
        const platform::Point arrow[] = {{92, y}, {100, y}, {96, y + 4}, {92, y}};
        surface.Polyline(arrow, sf_arrow_pen, 1);
    }
}

// --- The two modules -------------------------------------------------------------------------------

Ctl_SamplePlay2::Ctl_SamplePlay2(Module_Info* record) : Ctl_Soundfont_base(record, true) {}

void Ctl_SamplePlay2::Serialize(platform::Archive& ar) {
    if (ar.IsStoring() || FileVersion(ar) > last_integer_settings_revision) {
        Ctl_SelfDrawing::Serialize(ar);
        return;
    }
    // The base class reads values by the current datatype, so it is switched to integers for the
    // old block and back to text before the settings text is stored as patch 0.
    SetValueDatatype(dt_int);
    Ctl_SelfDrawing::Serialize(ar);
    SetValueDatatype(dt_text);
    SetPatchValueRaw(0, ar.ReadText());
}

namespace {
soundfont_choice choice_of(const soundfont_channels& channels, int channel) {
    const soundfont_channel& c = channels[static_cast<size_t>(channel)];
    return {channel, c.bank, c.program, c.enabled};
}
} // namespace

void Ctl_SamplePlay2::SendChoicesToEngine() {
    if (GetDspObject() == nullptr) return;
    // The sixteen choices and the current channel go out ahead of the base class's closing
    // notification, which has the twin apply them.
    for (int c = 0; c < 16; ++c)
        SendToDspClones(soundfont_choice::notification, choice_of(GetChannels(), c).word());
    SendToDspClones(ug_sample_player2::notify_current_channel, GetCurrentChannel());
    Ctl_Soundfont_base::SendChoicesToEngine();
}

void Ctl_SamplePlay2::GiveChoicesToNewTwin() {
    auto* twin = dynamic_cast<ug_sample_player2*>(GetDspObject());
    if (twin == nullptr) return;
    std::array<soundfont_choice, 16> choices{};
    for (int c = 0; c < 16; ++c) choices[static_cast<size_t>(c)] = choice_of(GetChannels(), c);
    // The table can be set directly because the new twin is not yet running; later changes go
    // through notifications.
    twin->start_with_choices(choices, GetCurrentChannel());
}

void Ctl_SamplePlay2::OfferBankToEngine() {
    // The cast is needed because selecting presets modifies the bank, which happens on the
    // engine's side; the editor itself sees it as const.
    if (auto* twin = dynamic_cast<ug_sample_player2*>(GetDspObject()))
        twin->offer_bank(const_cast<CSoundFont*>(GetBank()));
}

int Ctl_SamplePlay2::ReadEngineStatus() {
    auto* twin = dynamic_cast<ug_sample_player2*>(GetDspObject());
    return twin != nullptr ? twin->rom_flag() : 0;
}

Cosc_sf::Cosc_sf(Module_Info* record) : Ctl_Soundfont_base(record, false) {}

void Cosc_sf::Serialize(platform::Archive& ar) {
    if (!ar.IsStoring() && FileVersion(ar) <= last_plain_oscillator_revision) {
        // Skips the control's own reader on purpose: these files hold no control values, and
        // trying to read them would consume the bytes of whatever follows.
        CUG::Serialize(ar); // NOLINT(bugprone-parent-virtual-call)
        return;
    }
    Ctl_SelfDrawing::Serialize(ar);
}

void Cosc_sf::SendChoicesToEngine() {
    // The twin plays channel 0; a new twin takes the choice from its "Bank" and "Patch" plugs.
    if (GetDspObject() == nullptr) return;
    // The record at index 0 is also the one shown, since ChooseFromMenu holds the oscillator's
    // current channel at 0.
    const soundfont_channel& c = GetChannels()[0];
    SendToDspClones(soundfont_choice::notification, soundfont_choice{0, c.bank, c.program, c.enabled}.word());
    Ctl_Soundfont_base::SendChoicesToEngine();
}

void Cosc_sf::OfferBankToEngine() {
    if (auto* twin = dynamic_cast<ug_osc_sf*>(GetDspObject()))
        twin->offer_bank(const_cast<CSoundFont*>(GetBank()));
}

int Cosc_sf::ReadEngineStatus() {
    auto* twin = dynamic_cast<ug_osc_sf*>(GetDspObject());
    return twin != nullptr ? twin->rom_flag() : 0;
}

// --- Registration ----------------------------------------------------------------------------------

void register_soundfont_editors(ModuleFactory& catalogue) {
    // The shared base class is registered along with the two editors that the rows below hand out.
    for (const platform::RuntimeClass* c :
         {&Ctl_Soundfont_base::runtime_class, &Ctl_SamplePlay2::runtime_class, &Cosc_sf::runtime_class})
        platform::RegisterRuntimeClass(*c);
    static constexpr module_row rows[] = {{"Soundfont Player", nullptr, editor_factory<Ctl_SamplePlay2>()},
                                          {"Soundfont Oscillator", nullptr, editor_factory<Cosc_sf>()}};
    register_module_rows(catalogue, rows);
}

} // namespace kv
