/*
 * Exports one unmuted container of the open document as a plug-in: a copy of a template library
 * plus, beside it, a .dat file holding the patch cut down to that container. OnFileSaveAsVst fills
 * in paths and callbacks and starts CSaveAsVst::Run, which shows two pages, stores their values in
 * the document, offers a save, and has make_patch build the patch before it writes either file.
 * make_patch deletes and measures in a second document read from the first one's stream. The list
 * of extra files passes between document, page and patch as one comma-separated string. Skin marks
 * are global, so they are cleared before and after use.
 */
#include "shell/save_as_vst.h"

#include "common/app_services.h"
#include "common/interface_object.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/doc_services.h"
#include "model/document/objects/line.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "panels/param_controls.h"
#include "panels/skin.h"
#include "panels/wnd_ob.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/safe_write.h"
#include "platform/framework/user_services.h"
#include "shell/installed_files.h"
#include "shell/my_view.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace kv {

namespace {

using platform::PageControl;
using platform::PageControlKind;
using platform::PageControls;

// The first n characters of a UTF-8 text (never a part of one).
std::string limit_text(const std::string& text, size_t n) {
    // Counts the bytes that start a character and cuts just before the start of character n + 1,
    // so the continuation bytes of character n stay with it. "aéb" with n = 2: 'a' is byte 0, 'é'
    // bytes 1 and 2, and at byte 3 the count is already 2, so bytes 0 to 2 remain, "aé". A text of
    // n characters or fewer reaches the end and comes back whole.
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue; // continues a character
        if (characters == n) return text.substr(0, i);
        ++characters;
    }
    return text;
}

// Keeps an edit within its limit while the user types.
void hold_to_limit(PageControls& controls, int id, size_t limit) {
    const std::string text = controls.GetWindowText(id);
    const std::string held = limit_text(text, limit);
    // A text within the limit is not written back, so ordinary typing leaves the control alone. A
    // cut text passes unchanged the next time, so a command raised by this write would not start
    // another one.
    if (held != text) controls.SetWindowText(id, held);
}

// A null object, an object that is no CUG and a module without a record all answer false. A true
// answer therefore also proves that the object is a CUG, which Run's static_cast relies on.
bool is_module_of(const CDocOb* object, const char* id) {
    const auto* module = dynamic_cast<const CUG*>(object);
    return module != nullptr && module->GetRecord() != nullptr && module->GetRecord()->GetId() == id;
}

// The name without its extension (from the last dot after the last folder separator).
std::string without_extension(const std::string& name) {
    // A dot before the last separator belongs to a folder name: "a.b/c" has its slash at 3 and its
    // dot at 1 and comes back whole. Only the last extension goes, so "Lead.v2.so" gives
    // "Lead.v2".
    const size_t slash = name.find_last_of("\\/");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

// Opening at the end makes tellg give the size, and seekg goes back before the read. A file that
// can't be opened or comes up short gives nullopt; an empty file gives an empty vector, which
// counts as read.
std::optional<std::vector<uint8_t>> read_all(const std::string& path) {
    // One sized read: the template is tens of megabytes in a sanitised build, and a character
    // at a time through the stream took most of an export's time.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    // tellg answers -1 on failure, which the cast below would turn into an enormous size.
    if (size < 0) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

// The overload with an error code doesn't throw: a missing or unreadable path is simply false.
// Symbolic links are followed, so a link to a plain file passes.
bool is_regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A container's front panel as its panel window shows it, built in a window that is never shown:
// the images it draws are loaded and held while it lives, and it answers the request for the
// panel size.
class offscreen_panel final : public CWndOb {
  public:
    // Room around the panel's items when the container has no panel window of its own yet.
    static constexpr int margin = 10;

    // The window has to exist before the container builds its frame in it. The window and its
    // children then all get the one size, and Open comes last, when the rectangles are set.
    explicit offscreen_panel(CContainer& container) : container_(container) {
        // Never shown: the windows of the panel's parts live inside it unseen.
        CreateWnd(nullptr);
        container.CreateScrollFrame(this);
        const VisualSize size = window_size();
        SetRect({0, 0, size.cx, size.cy});
        for (CVisualOb* child : children_) child->SetRect({0, 0, size.cx, size.cy});
        Open();
    }
    // Children go first, while this object can still answer them as their parent. The loop depends
    // on DestroyChild taking the child out of children_; otherwise it would not end.
    ~offscreen_panel() override {
        while (!children_.empty()) DestroyChild(children_.front());
        Close();
    }
    offscreen_panel(const offscreen_panel&) = delete;
    offscreen_panel& operator=(const offscreen_panel&) = delete;

    int GetViewType() override { return VIEW_PANEL; }
    bool InEditMode() override { return false; }
    // Looked up on each call instead of kept, so the answer follows the container's current skin.
    SkinInfo* GetSkin() override { return skin_list().FindSkin(container_.GetSkin()); }
    CKorvantisDocBase* GetDocument() override { return container_.GetDocument(); }
    std::unique_ptr<it_visual_ob> CreateChildIterator() override {
        return std::make_unique<it_visual_ob_list>(children_);
    }

    // The window's client size: where the container's panel window last was, else what its
    // items cover.
    VisualSize window_size() {
        // A stored bottom of 0 stands for no stored window; make_patch makes the same test. A
        // stored size is held to at least 1 by 1. Otherwise the largest right and the largest
        // bottom are found separately: items ending at (200, 120) and (150, 180) give 200 and 180,
        // and with the margin 210 by 190. With no items the result is 10 by 10.
        const DocRect stored = container_.GetWindowRect(VIEW_PANEL);
        if (stored.bottom != 0) return {std::max(1, stored.width()), std::max(1, stored.height())};
        int right = 0;
        int bottom = 0;
        for (CDocOb* child : container_.GetChildren()) {
            const DocRect r = child->GetViewRect(VIEW_PANEL);
            if (r.empty()) continue;
            right = std::max(right, r.right);
            bottom = std::max(bottom, r.bottom);
        }
        return {right + margin, bottom + margin};
    }

  private:
    // Not owned, and used by the overrides for as long as the panel lives, so the container must
    // outlive it.
    CContainer& container_;
    // The list that the child iterator walks and the destructor empties.
    VisualList children_;
};

// Clears the skins' marks when it goes: they name the skins of the patch written on its own.
class marks_cleared {
  public:
    marks_cleared() = default;
    // Done in a destructor so that an exception while the patch is written clears the marks too.
    ~marks_cleared() { skin_list().ClearMarks(); }
    marks_cleared(const marks_cleared&) = delete;
    marks_cleared& operator=(const marks_cleared&) = delete;
};

} // namespace

// --- "Settings" ----------------------------------------------------------------------------------

dlg_SaveVST::dlg_SaveVST(CContainer* synth, std::string id, std::string name)
    : file_name(std::move(name)), identifier(std::move(id)), synth_(synth) {}

// Static, since OnFileSaveAsVst passes the template together with the page object. The controls
// get their values in OnInitDialog.
platform::PageTemplate dlg_SaveVST::Layout() {
    platform::PageTemplate t;
    t.caption = "Settings";
    t.help_topic = help_topic;
    // The ids tie these rows to OnInitDialog, OnCommand and OnApply. The hint below the info field
    // takes IDC_INFO + 1000, an id that none of them handles.
    t.controls = {
        {IDC_EXPLANATION, PageControlKind::label,
         // Two lines: as one, the sentence made the page wider than a small screen.
         "Every VST plugin must have a unique 4 character identifier to distinguish it from others.\n"
         "The VST version of this patch will not be editable",
         0, 0, 2},
        {IDC_ID, PageControlKind::edit, "4 Char ID", 0, 1},
        {IDC_PRODUCT, PageControlKind::edit, "Product", 0, 2},
        {IDC_FILENAME, PageControlKind::edit, "Filename", 0, 3},
        {IDC_PROGRAMS, PageControlKind::editable_combo, "Programs", 0, 4},
        {IDC_SYNTH, PageControlKind::check_box, "Plugin is Synth", 0, 5},
        {IDC_MONO, PageControlKind::check_box, "Mono Use OK (Send Effect)", 0, 6},
        {IDC_STEREO, PageControlKind::check_box, "Outputs as Stereo Pairs", 0, 7},
        {IDC_INFO, PageControlKind::multi_line_edit, "Info/Help Text", 0, 8, 2},
        {IDC_INFO + 1000, PageControlKind::label, "<ctrl><enter> for newline", 0, 9, 2},
    };
    return t;
}

void dlg_SaveVST::OnInitDialog(PageControls& controls) {
    // Options that the container's plugs rule out are switched off and greyed before the members
    // are copied to the controls, so the check boxes show the corrected values and OnApply reads
    // them back. A stored option can thus change, and mark the document modified, without the user
    // touching it. Without a container all options stay open.
    if (synth_ != nullptr) {
        if (synth_->CountConnectedPlugs(DR_IN) == 1) {
            mono_use = false;
            controls.EnableWindow(IDC_MONO, false);
        }
        if (synth_->CountConnectedPlugs(DR_OUT) < 2) {
            stereo_pairs = false;
            controls.EnableWindow(IDC_STEREO, false);
        }
        if (synth_->GetPlugByKind(DR_IN, DT_MIDI, 0) == nullptr) {
            is_synth = false;
            controls.EnableWindow(IDC_SYNTH, false);
        }
    }
    controls.SetWindowText(IDC_PRODUCT, product);
    controls.SetWindowText(IDC_FILENAME, file_name);
    controls.SetWindowText(IDC_ID, identifier);
    // The list is emptied first so that a second initialisation doesn't double the choices. The
    // text is set after the list is filled, so a stored number that is not among the choices still
    // shows.
    controls.ResetContent(IDC_PROGRAMS);
    for (const char* item : program_choices) controls.AddString(IDC_PROGRAMS, item, 0);
    controls.SetWindowText(IDC_PROGRAMS, programs);
    controls.SetCheck(IDC_SYNTH, is_synth);
    controls.SetCheck(IDC_MONO, mono_use);
    controls.SetCheck(IDC_STEREO, stereo_pairs);
    controls.SetWindowText(IDC_INFO, info);
}

// Trims only the edits with a limit; the programs field and the check boxes fall through to the
// default.
void dlg_SaveVST::OnCommand(PageControls& controls, int id) {
    switch (id) {
    case IDC_PRODUCT:
        hold_to_limit(controls, id, product_limit);
        break;
    case IDC_FILENAME:
        hold_to_limit(controls, id, file_name_limit);
        break;
    case IDC_ID:
        hold_to_limit(controls, id, identifier_limit);
        break;
    case IDC_INFO:
        hold_to_limit(controls, id, info_limit);
        break;
    default:
        break;
    }
}

// The limits are applied again here, so the members keep to them whatever the controls hold. The
// members are overwritten before the identifier is tested, so a refused apply has changed them
// already; the document is not touched until Run copies them after the sheet has closed.
bool dlg_SaveVST::OnApply(PageControls& controls) {
    info = limit_text(controls.GetWindowText(IDC_INFO), info_limit);
    file_name = limit_text(controls.GetWindowText(IDC_FILENAME), file_name_limit);
    identifier = limit_text(controls.GetWindowText(IDC_ID), identifier_limit);
    is_synth = controls.GetCheck(IDC_SYNTH);
    mono_use = controls.GetCheck(IDC_MONO);
    stereo_pairs = controls.GetCheck(IDC_STEREO);
    // Stays text here; Run turns it into a number.
    programs = controls.GetWindowText(IDC_PROGRAMS);
    product = limit_text(controls.GetWindowText(IDC_PRODUCT), product_limit);
    if (identifier.empty()) {
        platform::MessageBox(missing_id_text, {}, platform::mb_ok);
        controls.SetFocus(IDC_ID);
        return false;
    }
    return true;
}

// --- "Embedded Files" ----------------------------------------------------------------------------

std::vector<std::string> split_embedded_list(const std::string& list_text) {
    std::vector<std::string> entries;
    size_t start = 0;
    // Empty entries are dropped. "a,,b" gives "a" from 0 to 1, nothing at 2, then "b" from 3 to
    // the end at 4; start becomes 5 and the loop ends. An empty text makes one pass, adds nothing
    // and gives an empty list.
    while (start <= list_text.size()) {
        size_t comma = list_text.find(',', start);
        if (comma == std::string::npos) comma = list_text.size();
        if (comma > start) entries.push_back(list_text.substr(start, comma - start));
        start = comma + 1;
    }
    return entries;
}

bool path_is_inside(const std::string& path, const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    // Both paths are made absolute and canonical first, so links and ".." in the existing part are
    // resolved before the comparison; the rest of a path need not exist. A file path that can't be
    // resolved counts as outside, and a folder that can't be resolved is passed over.
    std::error_code error;
    const fs::path file = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return false;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        std::error_code e;
        const fs::path root = fs::weakly_canonical(fs::absolute(folder, e), e);
        if (e) continue;
        const fs::path relative = file.lexically_relative(root);
        // Compares whole path components, not text. Against /home/a, the file /home/a/b/x is "b/x"
        // and inside, while /home/ab/x is "../ab/x" and outside. The folder itself gives "." and
        // counts as inside.
        if (!relative.empty() && *relative.begin() != ".." && relative.is_relative()) return true;
    }
    return false;
}

// An empty browse function leaves "Add..." without effect. The folders only decide whether add
// asks before it takes a file.
dlg_save_vst_files::dlg_save_vst_files(std::string list_text, browse_fn browse,
                                       std::vector<std::string> trusted_folders)
    : list_text_(std::move(list_text)), browse_(std::move(browse)),
      trusted_folders_(std::move(trusted_folders)) {}

platform::PageTemplate dlg_save_vst_files::Layout() {
    platform::PageTemplate t;
    t.caption = "Embedded Files";
    t.controls = {
        {IDC_FILE_LIST, PageControlKind::list_box, "Files", 0, 0, 2},
        {IDC_ADD, PageControlKind::push_button, "Add...", 0, 1},
        {IDC_REMOVE, PageControlKind::push_button, "Remove", 1, 1},
    };
    return t;
}

// list_text_ itself is left as it is, so opening and closing the page without an edit gives Run
// the same text and counts as no change.
void dlg_save_vst_files::OnInitDialog(PageControls& controls) {
    controls.ResetContent(IDC_FILE_LIST);
    for (const std::string& path : split_embedded_list(list_text_))
        controls.AddString(IDC_FILE_LIST, path, 0);
}

// The reverse of split_embedded_list: rows "a", "b" and "c" become "a,b,c". The list box holds the
// current state, so this has to follow every change to its rows, or Run would store the old list.
void dlg_save_vst_files::rebuild(PageControls& controls) {
    list_text_.clear();
    const int n = controls.GetCount(IDC_FILE_LIST);
    for (int i = 0; i < n; ++i) {
        if (i > 0) list_text_ += ',';
        list_text_ += controls.GetItemText(IDC_FILE_LIST, i);
    }
}

void dlg_save_vst_files::add(PageControls& controls) {
    if (!browse_) return;
    const std::optional<std::string> chosen = browse_();
    // No answer and an empty answer both leave the list as it was.
    if (!chosen || chosen->empty()) return;
    // A relative answer lies in the program folder.
    const std::string full =
        std::filesystem::path(*chosen).is_absolute()
            ? *chosen
            : (std::filesystem::path(application().get_program_folder()) / *chosen).string();
    // Only plain files go into a plug-in: no folders, devices or pipes.
    if (!is_regular_file(full)) {
        platform::MessageBox("Only regular files can be embedded:\n" + *chosen, {},
                             platform::mb_ok | platform::mb_icon_error);
        return;
    }
    // Whatever is embedded ships to everyone who gets the plug-in.
    if (!path_is_inside(full, trusted_folders_) &&
        platform::MessageBox(
            *chosen + "\nlies outside your own and the program's folders. Everyone who gets the plug-in "
                      "gets a copy of it. Embed it anyway?",
            {}, platform::mb_yes_no | platform::mb_icon_warning) != platform::MessageBoxResult::yes)
        return;
    // The row keeps the answer as given, not the full path used for the checks. make_patch
    // resolves a relative entry against the program folder in the same way.
    controls.AddString(IDC_FILE_LIST, *chosen, 0);
    rebuild(controls);
}

void dlg_save_vst_files::OnCommand(PageControls& controls, int id) {
    if (id == IDC_ADD) {
        add(controls);
    } else if (id == IDC_REMOVE) {
        const int selected = controls.GetCurSel(IDC_FILE_LIST);
        // A negative index means that no row is selected.
        if (selected < 0) return;
        // The list has no delete of its own: it is filled again without the line.
        std::vector<std::string> kept;
        const int n = controls.GetCount(IDC_FILE_LIST);
        for (int i = 0; i < n; ++i)
            if (i != selected) kept.push_back(controls.GetItemText(IDC_FILE_LIST, i));
        // The remaining rows must have been read out by now, because this empties the list they
        // came from.
        controls.ResetContent(IDC_FILE_LIST);
        for (const std::string& path : kept) controls.AddString(IDC_FILE_LIST, path, 0);
        rebuild(controls);
    }
}

// Nothing to collect: add and "Remove" have already brought list_text_ up to date through rebuild.
bool dlg_save_vst_files::OnApply(PageControls&) {
    return true;
}

// --- the export ----------------------------------------------------------------------------------

std::string vst_output_name_problem(const std::string& name) {
    // Run appends the name to the VST folder, so a name such as "../x.so" would lead out of it.
    // Both kinds of separator are refused on every platform.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return "The plug-in's file name must be a plain name, without folders: \"" + name + "\"";
    // Without the cast, the bytes of a non-ASCII character would be negative where char is signed
    // and would be taken for control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return "The plug-in's file name must not hold control characters.";
    // An empty text means that the name can be used; Run shows any other text to the user and
    // stops.
    return {};
}

CSaveAsVst::CSaveAsVst(CKorvantisDocBase& document, setup s) : document_(document), setup_(std::move(s)) {}

bool CSaveAsVst::Run() {
    // True comes back only when both files are written. Cancelling at a later question or failing
    // to write still leaves the new settings in the document, since they are stored before those
    // steps.
    CContainer* top = document_.GetMainContainer();
    if (top == nullptr) return false;
    const std::vector<CDocOb*> children = top->GetChildren();
    int unmuted = 0;
    for (CDocOb* child : children)
        if (is_module_of(child, "Container") && !static_cast<CUG*>(child)->IsMuted()) ++unmuted;
    if (unmuted > 1) {
        platform::MessageBox(many_containers_text, {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    CContainer* synth = document_.GetFirstUnmutedModule();
    if (synth == nullptr) {
        platform::MessageBox(no_container_text, {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    // The position stands in for the pointer, because make_patch looks for the same container in a
    // copy of the document, where the objects have other addresses. If the container is not among
    // the top-level children, the index ends at children.size() and make_patch gives up.
    size_t synth_index = 0;
    while (synth_index < children.size() && children[synth_index] != synth) ++synth_index;

    // What the pages show: the stored settings, or at a first export names and options proposed
    // from the synth container.
    const CKorvantisDocBase::export_settings stored = document_.GetExportSettings();
    bool is_synth = (stored.options & EXPORT_SYNTH) != 0;
    bool stereo_pairs = (stored.options & EXPORT_STEREO_PAIRS) != 0;
    std::string product = stored.product;
    std::string file_name = stored.file_name;
    // An empty stored file name marks a first export. A title "Lead.v2" then proposes the product
    // "Lead.v2" and the file "Lead.so". The plugs found can only switch options on here; the page
    // switches off what the container can't support.
    if (file_name.empty()) {
        product = synth->GetTitle();
        file_name = without_extension(product) + ".so";
        if (synth->GetPlugByKind(DR_OUT, DT_FSAMPLE, 1) != nullptr) stereo_pairs = true;
        if (synth->GetPlugByKind(DR_IN, DT_MIDI, 0) != nullptr) is_synth = true;
    }
    dlg_SaveVST settings_page(synth, stored.identifier, file_name);
    settings_page.product = product;
    settings_page.programs = std::to_string(stored.programs);
    settings_page.is_synth = is_synth;
    settings_page.stereo_pairs = stereo_pairs;
    settings_page.mono_use = stored.mono_use;
    settings_page.info = stored.info_text;
    dlg_save_vst_files files_page(stored.embedded_files, setup_.browse, setup_.trusted_folders);
    // A missing callback counts as cancel. Up to here the document is unchanged, because stored is
    // a copy.
    if (!setup_.show_sheet || !setup_.show_sheet(settings_page, files_page)) return false;

    // What the user set is the document's from now on.
    CKorvantisDocBase::export_settings& kept = document_.GetExportSettings();
    bool changed = false;
    if (files_page.list_text() != kept.embedded_files) {
        kept.embedded_files = files_page.list_text();
        changed = true;
    }
    const auto bit = [](bool on, int32_t b) { return on ? b : 0; };
    // The number of programs is compared as text, so "016" against a stored 16 counts as a change
    // although the same number is stored again.
    if (settings_page.product != kept.product || settings_page.programs != std::to_string(kept.programs) ||
        settings_page.is_synth != ((kept.options & EXPORT_SYNTH) != 0) ||
        settings_page.stereo_pairs != ((kept.options & EXPORT_STEREO_PAIRS) != 0) ||
        settings_page.mono_use != kept.mono_use || settings_page.file_name != kept.file_name ||
        settings_page.identifier != kept.identifier || settings_page.info != kept.info_text) {
        kept.identifier = settings_page.identifier;
        kept.file_name = settings_page.file_name;
        kept.info_text = settings_page.info;
        kept.mono_use = settings_page.mono_use;
        // Clears the two bits the page controls and sets them anew, so other bits in options
        // survive.
        kept.options = (kept.options & ~(EXPORT_SYNTH | EXPORT_STEREO_PAIRS)) |
                       bit(settings_page.is_synth, EXPORT_SYNTH) |
                       bit(settings_page.stereo_pairs, EXPORT_STEREO_PAIRS);
        // Digits at the start count and the rest is ignored: "16 x" gives 16, and a text without a
        // number gives 0.
        kept.programs = static_cast<int32_t>(std::strtol(settings_page.programs.c_str(), nullptr, 10));
        kept.product = settings_page.product;
        changed = true;
    }
    // Has to come before the question below, so that changed settings alone are enough to offer a
    // save.
    if (changed) get_document_link().SetModifiedFlag(document_, true);

    // "No" goes on with the document as it is in memory, since make_patch streams the open
    // document and not its file. After "yes" the modified state is tested again, so a save that
    // reports success but leaves the document modified stops the export as well.
    if (document_.IsModified()) {
        const platform::MessageBoxResult answer =
            platform::MessageBox(save_first_text, {}, platform::mb_yes_no_cancel | platform::mb_icon_warning);
        if (answer == platform::MessageBoxResult::cancel) return false;
        if (answer == platform::MessageBoxResult::yes &&
            (!setup_.save_document || !setup_.save_document() || document_.IsModified()))
            return false;
    }

    // The name comes from the document, which may come from anyone: a plain name in the VST folder.
    const std::string name = kept.file_name;
    if (const std::string problem = vst_output_name_problem(name); !problem.empty()) {
        platform::MessageBox(problem, {}, platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    // Read before the patch is built, so a missing template ends the export before any further
    // question.
    const std::optional<std::vector<uint8_t>> library = read_all(setup_.template_path);
    if (!library || !is_regular_file(setup_.template_path)) {
        platform::MessageBox(no_template_text + setup_.template_path, {},
                             platform::mb_ok | platform::mb_icon_error);
        return false;
    }
    // Only the exact ending ".so" is accepted as it stands: "lead" becomes "lead.so" and "lead.v2"
    // becomes "lead.v2.so". The patch swaps just the last extension, giving "lead.v2.dat", so the
    // two files share a stem.
    const std::string so_name = std::filesystem::path(name).extension() == ".so" ? name : name + ".so";
    const std::filesystem::path library_path = std::filesystem::path(setup_.vst_folder) / so_name;
    const std::filesystem::path patch_path = std::filesystem::path(library_path).replace_extension(".dat");

    // Built in memory before anything is written, so cancelling the file list inside it leaves the
    // VST folder unchanged.
    const std::optional<std::vector<uint8_t>> patch = make_patch(synth_index);
    if (!patch) return false;

    // One question covers both files, even if only the .dat file is there. A failed lookup counts
    // as absent and doesn't throw; the write below then reports any trouble.
    std::error_code error;
    if ((std::filesystem::exists(library_path, error) || std::filesystem::exists(patch_path, error)) &&
        platform::MessageBox(so_name + " already exists in the VST folder. Replace it?", {},
                             platform::mb_yes_no | platform::mb_icon_warning) !=
            platform::MessageBoxResult::yes)
        return false;

    // The pairs hold pointers into library and patch, which live until Run returns.
    for (const auto& [path, bytes] :
         {std::pair{library_path.string(), &*library}, {patch_path.string(), &*patch}}) {
        try {
            platform::write_file_safely(path, *bytes);
        } catch (const std::exception&) {
            platform::MessageBox(no_output_text + path, {}, platform::mb_ok | platform::mb_icon_error);
            return false;
        }
    }
    // Set only once both files are written, so a failed export leaves the earlier values.
    library_path_ = library_path.string();
    patch_path_ = patch_path.string();
    platform::MessageBox(std::string(saved_text) + so_name, {},
                         platform::mb_ok | platform::mb_icon_information);
    get_document_host().RescanFilesOfKind("so");
    return true;
}

std::optional<std::vector<uint8_t>> CSaveAsVst::make_patch(size_t synth_index) {
    // A working copy through the document's own stream: the user's document is never touched.
    platform::MemFile image;
    {
        // The inner block closes and destroys the archive before the bytes are taken out of image.
        // Unsaved changes go along, because the document is streamed as it stands.
        platform::Archive ar(image, platform::Archive::Mode::store);
        document_.WriteToArchive(ar);
        ar.Close();
    }
    CKorvantisDocBase copy;
    if (!copy.OpenFromMemory(image.Detach())) return std::nullopt;
    CContainer* top = copy.GetMainContainer();
    std::vector<CDocOb*> children = top->GetChildren();
    // The check covers both the range and the type, and the static_cast below rests on it.
    if (synth_index >= children.size() || dynamic_cast<CContainer*>(children[synth_index]) == nullptr)
        return std::nullopt;
    auto* synth = static_cast<CContainer*>(children[synth_index]);
    // Wires first: a module's delete takes its wires along, which would leave the list stale.
    for (CDocOb* child : children)
        if (child != synth && dynamic_cast<CLine2*>(child) != nullptr) child->Delete();
    // Asks for the children again, because the list taken above still holds the deleted wires.
    for (CDocOb* child : top->GetChildren())
        if (child != synth) child->Delete();

    // The files the patch needs, then the user's list: plain files only.
    copy.ClearImbeddedFiles();
    // Runs after the deletions, so the modules dropped above no longer contribute files.
    top->CollectEmbeddedFiles(&copy);
    std::vector<std::string> left_out;
    for (const std::string& entry : split_embedded_list(document_.GetExportSettings().embedded_files)) {
        const std::string full =
            std::filesystem::path(entry).is_absolute()
                ? entry
                : (std::filesystem::path(application().get_program_folder()) / entry).string();
        // The full path serves only for this test; the entry is added as the user's list has it.
        // An entry left out here stays in the document's own list.
        if (is_regular_file(full))
            copy.AddImbeddedFile(entry);
        else
            left_out.push_back(entry);
    }
    // Asked only when there is something to report. Any answer but OK gives nullopt, and Run then
    // ends without writing.
    if (!copy.GetImbeddedFiles().empty() || !left_out.empty()) {
        std::string text = "These files go into the plug-in with the patch:\n";
        for (const auto& file : copy.GetImbeddedFiles()) {
            text += file->GetPath();
            if (!path_is_inside(file->GetPath(), setup_.trusted_folders)) text += "   (outside your folders)";
            text += '\n';
        }
        for (const std::string& entry : left_out) text += entry + "   (not a regular file: left out)\n";
        if (platform::MessageBox(text, {}, platform::mb_ok_cancel | platform::mb_icon_information) !=
            platform::MessageBoxResult::ok)
            return std::nullopt;
    }

    // The panel as "Panel Edit..." shows it: the images it draws are in use, so their skins go
    // into the patch, marked as the ones the synth container and the containers inside it use;
    // the container keeps the panel's size.
    skin_list().PurgeUnusedImages();
    // Created after the purge, so that the images it loads are not purged. Declared after copy, so
    // it is destroyed first, while the container it refers to still exists.
    offscreen_panel panel(*synth);
    synth->SetUpPatchManager();
    synth->Notify(CMyView::notify_take_panel_size, reinterpret_cast<intptr_t>(&copy));
    // A bottom of 0 after the request means that no panel size is stored, so the size measured
    // from the items is used: 210 by 190 is stored as 0, 0, 210, 190.
    if (synth->GetWindowRect(VIEW_PANEL).bottom == 0) {
        const VisualSize size = panel.window_size();
        synth->SetWindowRect(VIEW_PANEL, 0, 0, size.cx, size.cy);
    }
    // Marks from earlier work would put other skins into this patch, so they go before
    // OnSkinChanged sets the new ones.
    skin_list().ClearMarks();
    // Marks left behind would keep every other skin out of the user's next save of a document.
    const marks_cleared unmark_afterwards;
    synth->OnSkinChanged();

    // Must be set before the copy is written, and is taken back once the archive is closed.
    copy.SetSkinDataFlag(1);
    platform::MemFile out;
    {
        platform::Archive ar(out, platform::Archive::Mode::store);
        copy.WriteToArchive(ar);
        ar.Close();
    }
    copy.SetSkinDataFlag(0);
    return out.Detach();
}

// --- the program's command -----------------------------------------------------------------------

bool OnFileSaveAsVst(CKorvantisDocBase* document, file_browser& browser,
                     std::function<bool()> save_document) {
    if (document == nullptr) return false;
    CSaveAsVst::setup s;
    s.template_path = (std::filesystem::path(installed_defaults_folder()) / "kv_vst.dat").string();
    s.vst_folder = ModuleFactory::Instance().GetFolderForExtension(KIND_PLUGIN_LIBRARY);
    // Joined as plain text, so the program folder has to end with a separator.
    if (s.vst_folder.empty()) s.vst_folder = application().get_program_folder() + "VstPlugins";
    // Only an absolute HOME is used. Without one, files in the user's own folder bring up the
    // question in add.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        s.trusted_folders.emplace_back(home);
    s.trusted_folders.push_back(application().get_program_folder());
    s.trusted_folders.push_back(installed_defaults_folder());
    // Any way of closing the sheet other than OK reads as cancel in Run.
    s.show_sheet = [](dlg_SaveVST& settings, dlg_save_vst_files& files) {
        return platform::DoModalSheet("Save as VST", {{dlg_SaveVST::Layout(), &settings},
                                                      {dlg_save_vst_files::Layout(), &files}}) ==
               platform::DialogResult::ok;
    };
    // The browser is captured by reference, which holds because Run has finished before this
    // function returns.
    s.browse = [&browser]() -> std::optional<std::string> {
        std::string path;
        if (!browser.BrowseForFile(true, "*", path)) return std::nullopt;
        return path;
    };
    s.save_document = std::move(save_document);
    return CSaveAsVst(*document, std::move(s)).Run();
}

} // namespace kv
