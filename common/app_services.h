#pragma once
// What the document model and the engine call of subsystems built above them. Each higher
// subsystem implements its interface and installs it at start-up; until then (and in headless
// programs such as the tests or an exported plug-in) defaults answer from the per-user profile and
// the standard folders, so neither ever needs a display or an application object.
//
// Message boxes and string-table texts go through platform/framework/user_services.h directly.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// The application core (subsystem 8): its settings and folders.
class app_services {
  public:
    virtual ~app_services() = default;

    // Text of a per-user setting of section "KORVANTIS"; empty when it is not set.
    virtual std::string GetProfileSetting(const std::string& key);
    // The folder for the program's writable data, ending in '/': $KORVANTIS_HOME, else
    // $XDG_DATA_HOME/Korvantis, else ~/.local/share/Korvantis.
    virtual std::string get_program_folder();
};

// The installed application core, or the profile-backed default.
app_services& application();

// The first-start folders of start-up, the part that needs no window. Makes the program folder
// (application().get_program_folder()) and its audio/, midi/, VstPlugins/, modules/, prefabs/ and
// skins/ wherever they are missing. On the first start ("VstPath" unset) it writes "AudioPath",
// "MidiPath" and "VstPath" as those folders and copies the skins/ and prefabs/ below
// defaults_folder (the read-only defaults installed with the program; none when it does not
// exist) into the program folder, never over a file the user has; "ModulePath" is written whenever it is
// unset. Returns the folders that could not be made, for start-up to report.
std::vector<std::string> create_first_start_folders(const std::string& defaults_folder);
// Installs an implementation (not owned; it must outlive its use); nullptr restores the default.
void set_application(app_services* services);

// What the catalogue needs of a view-side visual object that a record's visual factory makes. The
// panels' visual-object base implements it.
class visual_object {
  public:
    // Sets (on) or clears bits of the visual's flag word; 0x100 marks a child owned by its parent.
    virtual void SetFlags(int32_t bits, bool on) = 0;

  protected:
    ~visual_object() = default;
};

} // namespace kv
