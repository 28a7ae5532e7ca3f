#pragma once
// Saving a patch as a VST 2 plug-in:
// - dlg_SaveVST ("Settings"): the plug-in's identifier, file name, product, programs, options and
//   information text; options that do not apply to the synth container are unchecked and
//   disabled.
// - dlg_save_vst_files ("Embedded Files"): the files that go into the plug-in with the patch.
// - CSaveAsVst: the export. It works on a copy of the document cut down to the synth container,
//   so the open document (its patch, modified flag, path, undo history) and a running engine stay
//   as they were. The plug-in is two files in the VST folder: "<name>.so", the runtime template
//   copied byte for byte, and "<name>.dat", the patch with its skins and embedded files. Before
//   the patch is written the copy's synth container shows its panel without a window, so that
//   the images it draws are in use and the skins it and the containers inside it use (and no
//   others) go into the patch, and so that it keeps its panel window's size.
//
// GUI thread.

#include "platform/gui/property_sheet.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class CContainer;
class CKorvantisDocBase;
class file_browser;

class dlg_SaveVST final : public platform::PageHandler {
  public:
    enum : int {
        IDC_PROGRAMS = 1019,
        IDC_FILENAME = 1044,
        IDC_ID = 1045,
        IDC_PRODUCT = 1046,
        IDC_INFO = 1048,
        IDC_MONO = 1052,
        IDC_SYNTH = 1053,
        IDC_STEREO = 1054,
        IDC_EXPLANATION = 1021,
    };
    static constexpr size_t product_limit = 31;
    static constexpr size_t file_name_limit = 40;
    static constexpr size_t identifier_limit = 4;
    static constexpr size_t info_limit = 1000;
    static constexpr const char* missing_id_text = "Enter A 4 Char ID\n";
    static constexpr const char* help_topic = "Save_VST.htm#q2";
    // The usual program counts, offered in the programs field, which also takes any typed text.
    static constexpr const char* program_choices[] = {"1", "8", "16", "32", "64", "128"};

    // synth: the container whose plugs decide which options apply (not owned; may be null).
    dlg_SaveVST(CContainer* synth, std::string identifier, std::string file_name);

    static platform::PageTemplate Layout();
    void OnInitDialog(platform::PageControls& controls) override;
    void OnCommand(platform::PageControls& controls, int id) override;
    // Reads every field with its limit; an empty identifier is refused with missing_id_text.
    bool OnApply(platform::PageControls& controls) override;

    std::string product;
    std::string file_name;
    std::string identifier;
    std::string programs;
    bool is_synth = false;
    bool mono_use = false;
    bool stereo_pairs = false;
    std::string info;

  private:
    CContainer* synth_;
};

class dlg_save_vst_files final : public platform::PageHandler {
  public:
    enum : int { IDC_FILE_LIST = 1061, IDC_REMOVE = 1062, IDC_ADD = 1063 };

    // Asks the user for one file; nothing when cancelled.
    using browse_fn = std::function<std::optional<std::string>()>;

    // list_text: paths joined by ","; trusted_folders: where embedded files are expected to come
    // from (the user's and the program's folders); a file from elsewhere is added only after a
    // warning the user confirms.
    dlg_save_vst_files(std::string list_text, browse_fn browse, std::vector<std::string> trusted_folders);

    static platform::PageTemplate Layout();
    void OnInitDialog(platform::PageControls& controls) override;
    void OnCommand(platform::PageControls& controls, int id) override;
    bool OnApply(platform::PageControls& controls) override;

    const std::string& list_text() const noexcept { return list_text_; }

  private:
    void rebuild(platform::PageControls& controls);
    void add(platform::PageControls& controls);

    std::string list_text_;
    browse_fn browse_;
    std::vector<std::string> trusted_folders_;
};

// The entries of an embedded-file list text, in order (empty entries skipped).
std::vector<std::string> split_embedded_list(const std::string& list_text);
// True when path lies inside one of the folders (after resolving "." and "..").
bool path_is_inside(const std::string& path, const std::vector<std::string>& folders);
// Why a plug-in file name cannot be used; empty when it can: a bare name, no folder parts.
std::string vst_output_name_problem(const std::string& name);

class CSaveAsVst {
  public:
    static constexpr const char* many_containers_text =
        "Many Containers in main window, please remove/mute all except your Synth.";
    static constexpr const char* no_container_text = "To save as a VST, your patch should be in a Container.";
    static constexpr const char* save_first_text = "Save File First?...";
    static constexpr const char* no_template_text = "Error, can't find plugin template file .. ";
    static constexpr const char* no_output_text =
        "Error, can't open output file, check it's not in use , check folder exists... ";
    static constexpr const char* saved_text = "Saved OK. ( two files: .so, .dat).";

    struct setup {
        std::string template_path; // the runtime template ("kv_vst.dat")
        std::string vst_folder;    // where the plug-in goes
        std::vector<std::string> trusted_folders;
        // Shows the sheet; true when it ended with OK. The program shows "Save as VST".
        std::function<bool(dlg_SaveVST&, dlg_save_vst_files&)> show_sheet;
        // The "Add..." file dialog of the Embedded Files page.
        dlg_save_vst_files::browse_fn browse;
        // Saves the document (Yes at "Save File First?..."); true when it is saved.
        std::function<bool()> save_document;
    };

    CSaveAsVst(CKorvantisDocBase& document, setup s);

    // The whole export; every outcome is told in a message box. True when the plug-in was
    // written.
    bool Run();

    // The two files written by the last Run that succeeded.
    const std::string& library_path() const noexcept { return library_path_; }
    const std::string& patch_path() const noexcept { return patch_path_; }

  private:
    // The patch as the plug-in reads it: a copy of the document cut to the synth container, with
    // its skins and the embedded files; nothing when the user cancelled or it failed (told).
    std::optional<std::vector<uint8_t>> make_patch(size_t synth_index);

    CKorvantisDocBase& document_;
    setup setup_;
    std::string library_path_;
    std::string patch_path_;
};

// File > Save As VST... of the program: the export of the open document with the "Save as VST"
// sheet, the template installed with the program and the VST folder of the settings. document:
// the open one (none: nothing happens); browser: the application's file dialog; save_document:
// the application's File > Save, offered when the document has changes.
bool OnFileSaveAsVst(CKorvantisDocBase* document, file_browser& browser, std::function<bool()> save_document);

} // namespace kv
