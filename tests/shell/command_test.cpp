// The commands a user is shown: every item of the menus, the tool bar, the structure and panel
// views' context menus and a module box's context menu either does something or is greyed for a
// reason; "Prefab...", "Lock Module", "Undo Enabled", the named Undo and Redo items and every
// shortcut the menus show, each driven in the window program, offscreen.

#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "model/undo/command_mgr.h"
#include "panels/scroll_decorator.h"
#include "platform/framework/file.h"
#include "platform/gui/desktop_services.h"
#include "platform/gui/dialog.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/input.h"
#include "platform/gui/property_sheet.h"
#include "shell/bars.h"
#include "shell/commands.h"
#include "shell/insert_menu.h"
#include "shell/my_view.h"
#include "shell/string_table.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace kv::test {
namespace {

constexpr unsigned ctrl = platform::mk_control;

class CommandTest : public ShellTest {
  protected:
    // poly_synth.kv1 copied into the test's folder (saving writes the copy) and opened; its open
    // message answered.
    void open_poly_synth() {
        settings("Audio Out GUID=<none>\nLoadLastFile=0\n");
        document_path = dir / "poly.kv1";
        std::filesystem::copy_file(example("poly_synth.kv1"), document_path);
        start(document_path);
        ui.message_boxes.clear();
    }
    // A prefab in the prefab folder: one module titled name, saved from a document of its own.
    std::string make_prefab(const std::string& file, const std::string& name) {
        std::filesystem::create_directories(dir / "home/prefabs");
        CKorvantisDocBase prefab;
        EXPECT_TRUE(prefab.OnNewDocument());
        CUG* module = prefab.GetMainContainer()->InsertModule(VIEW_STRUCTURE, "ADSR", 40, 40);
        EXPECT_NE(module, nullptr);
        if (module != nullptr) module->SetTitle(name);
        const std::string path = dir / ("home/prefabs/" + file);
        EXPECT_TRUE(prefab.OnSaveDocument(path));
        return path;
    }
    CContainer& main() { return *app->GetDocument()->GetMainContainer(); }
    CommandMgr& undo() { return dynamic_cast<CommandMgr&>(*app->GetDocument()->GetUndoHistory()); }
    CKorvantisView& structure() {
        for (CKorvantisView* view : app->GetViews())
            if (view->GetShown() == &main() && view->GetViewKind() == VIEW_STRUCTURE) return *view;
        ADD_FAILURE() << "no structure view of Main";
        return *app->GetViews().front();
    }
    static CMyView& shown_of(CKorvantisView& view) {
        auto* frame = dynamic_cast<ScrollDecorator*>(view.GetHosted());
        EXPECT_NE(frame, nullptr);
        auto* shown = frame != nullptr ? dynamic_cast<CMyView*>(frame->GetRoot()) : nullptr;
        EXPECT_NE(shown, nullptr);
        return *shown;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (CDocOb* child : main().GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child)) out.push_back(module->GetTitle());
        std::sort(out.begin(), out.end());
        return out;
    }
    long count_titled(const std::string& title) {
        const std::vector<std::string> all = titles();
        return std::count(all.begin(), all.end(), title);
    }
    CUG* module_titled(const std::string& title) {
        for (CDocOb* child : main().GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child); module != nullptr && module->GetTitle() == title)
                return module;
        return nullptr;
    }
    void select_only(CUG* module) {
        main().SelectAllExcept(false, nullptr);
        if (module != nullptr) module->SetSelected(true, false);
    }
    std::string edit_menu_item(size_t index) {
        const std::vector<std::string> edit = app->GetMainFrame()->frame().MenuTexts(1);
        return index < edit.size() ? edit[index] : std::string();
    }

    std::string document_path;
};

// Everything a command could change that a user would notice, so that "it did something" is one
// comparison whatever the command.
struct observed {
    const void* document = nullptr;
    std::string path;
    bool modified = false;
    std::string patch;
    std::vector<bool> selection;
    std::vector<std::string> views;
    size_t message_boxes = 0, file_dialogs = 0, help_pages = 0;
    std::string dialog;
    std::string switches;
    size_t checkpoints = 0;
    std::string undo_text;
    std::string clipboard;
    std::string saved;
    // What single commands are for, each told apart from the rest.
    std::vector<std::string> order; // the titles of Main's modules in their order
    std::vector<bool> module_selected;
    std::vector<std::string> frames;
    std::vector<platform::Rect> frame_rects;
    std::string document_area;
    bool toolbar_shown = false, status_bar_shown = false;
    int grid = 0;
    bool locked = false;
    bool history_on = false;
    std::string undo_setting;
    bool running = false;
    std::string last_box;
    std::string last_file_dialog;
    std::string last_help;

    bool operator==(const observed&) const = default;
};

long count_of(const std::vector<std::string>& titles, const std::string& title) {
    return std::count(titles.begin(), titles.end(), title);
}

std::string text_of(const platform::Rect& r) {
    std::ostringstream s;
    s << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
    return s.str();
}

std::string bytes_of(platform::MemFile& file) {
    std::string out(static_cast<size_t>(file.GetLength()), '\0');
    file.Seek(0, platform::File::SeekFrom::begin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

class CommandTable : public CommandTest {
  protected:
    observed look(const std::string& dialog) {
        observed o;
        CKorvantisDocBase* document = app->GetDocument();
        o.document = document;
        o.path = app->GetDocumentPath();
        if (document != nullptr) {
            o.modified = document->IsModified();
            platform::MemFile snapshot;
            document->WriteSnapshot(snapshot);
            o.patch = bytes_of(snapshot);
            for (CDocOb* child : main().GetChildren()) o.selection.push_back(child->IsSelected());
            if (auto* history = dynamic_cast<CommandMgr*>(document->GetUndoHistory())) {
                o.checkpoints = history->GetCheckpointCount();
                o.undo_text = history->GetUndoText() + "|" + history->GetRedoText();
                o.history_on = history->IsEnabled();
            }
            for (CDocOb* child : main().GetChildren())
                if (auto* module = dynamic_cast<CUG*>(child)) {
                    o.order.push_back(module->GetTitle());
                    o.module_selected.push_back(module->IsSelected());
                }
            o.locked = main().IsLocked();
        }
        o.views.push_back(app->GetActiveView() != nullptr ? app->GetActiveView()->GetTitle() : "");
        for (CKorvantisView* view : app->GetViews()) {
            std::ostringstream s;
            const platform::Rect r = view->GetFrame()->GetFrameRect();
            s << view->GetShown() << ' ' << view->GetViewKind() << ' ' << text_of(r);
            o.views.push_back(s.str());
            o.frames.push_back(text_of(r));
            o.frame_rects.push_back(r);
            if (view->GetShown() == &main() && view->GetViewKind() == VIEW_STRUCTURE)
                o.grid = view->GetHost().GetGridSize();
        }
        o.document_area = text_of(app->GetMainFrame()->frame().GetDocumentArea());
        o.toolbar_shown = app->GetMainFrame()->toolbar().window().IsWindowVisible();
        o.status_bar_shown = app->GetMainFrame()->status_bar().window().IsWindowVisible();
        o.undo_setting = setting("UndoEnable");
        o.running = app->IsAudioRunning();
        if (!ui.message_boxes.empty())
            o.last_box = ui.message_boxes.back().caption + ": " + ui.message_boxes.back().text;
        if (!ui.file_dialogs.empty())
            o.last_file_dialog =
                (ui.file_dialogs.back().save ? "save " : "open ") + ui.file_dialogs.back().filter;
        if (!ui.help_pages.empty()) o.last_help = ui.help_pages.back();
        o.message_boxes = ui.message_boxes.size();
        o.file_dialogs = ui.file_dialogs.size();
        o.help_pages = ui.help_pages.size();
        o.dialog = dialog;
        for (int id : {ID_SNAP_TO_GRID, ID_UNDO_ENABLED, ID_LOCK_MODULE, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR})
            o.switches += app->IsCommandChecked(id) ? '1' : '0';
        o.switches += app->IsAudioRunning() ? 'P' : '-';
        o.clipboard = bytes_of(program_clipboard());
        std::ifstream in(document_path, std::ios::binary);
        o.saved.assign(std::istreambuf_iterator<char>(in), {});
        return o;
    }
    // Runs the command with a dialog it may open answered by Escape; the dialog's caption.
    std::string run(const std::function<void()>& command) {
        auto caption = std::make_shared<std::string>();
        platform::post_to_gui_thread([caption] {
            *caption = platform::open_sheet_caption();
            if (caption->empty()) *caption = platform::open_dialog_caption();
            if (!caption->empty()) platform::inject_dialog_key(platform::vk_escape);
        });
        command();
        platform::process_gui_events();
        return *caption;
    }
};

// What each shown command needs before it runs, what it is for (its own effect, told from what was
// seen before and after it: a check mark flipping or a box of some other command proves nothing),
// what undoes a switch it flips so that the rows after it find the patch editable, and why a
// greyed one is greyed.
using effect = std::function<bool(const observed& before, const observed& after)>;

// Each bar shows or hides itself alone, and takes its room from the document windows' area or
// gives it back.
effect bar_switched(bool observed::*own, bool observed::*other) {
    return [own, other](const observed& b, const observed& a) {
        return a.*own != b.*own && a.*other == b.*other && a.document_area != b.document_area;
    };
}

bool overlap(const platform::Rect& p, const platform::Rect& q) {
    return p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom;
}

// Tiled, two or more windows lie side by side: none overlaps another, and none is empty.
bool tiled(const observed&, const observed& a) {
    if (a.frame_rects.size() < 2) return false;
    for (size_t i = 0; i < a.frame_rects.size(); ++i) {
        const platform::Rect& p = a.frame_rects[i];
        if (p.right <= p.left || p.bottom <= p.top) return false;
        for (size_t j = i + 1; j < a.frame_rects.size(); ++j)
            if (overlap(p, a.frame_rects[j])) return false;
    }
    return true;
}

// Cascaded, two or more windows of one size overlap, each a step right of and below another.
bool cascaded(const observed&, const observed& a) {
    std::vector<platform::Rect> r = a.frame_rects;
    if (r.size() < 2) return false;
    std::sort(r.begin(), r.end(),
              [](const platform::Rect& p, const platform::Rect& q) { return p.top < q.top; });
    for (size_t i = 1; i < r.size(); ++i) {
        const platform::Rect &p = r[i - 1], &q = r[i];
        if (!(q.left > p.left && q.top > p.top && overlap(p, q))) return false;
        if (q.right - q.left != p.right - p.left || q.bottom - q.top != p.bottom - p.top) return false;
    }
    return true;
}
struct command_row {
    int id;
    const char* name;
    effect acted;
    std::function<void()> prepare = {};
    bool again_restores = false; // a switch: run once more after the check
    const char* greyed_because = nullptr;
};

TEST_F(CommandTable, EveryShownCommandActsOrIsGreyedForAReason) {
    open_poly_synth();
    const std::string prefab = make_prefab("Table_Prefab.kv1", "Table Prefab");
    app->RescanFilesOfKind("kv1");
    ASSERT_EQ(app->GetDocumentPath(), document_path);
    CMainFrame& frame = *app->GetMainFrame();

    // What the menus, the tool bar and the context menus show.
    std::map<int, std::string> shown;
    (void)frame.frame().MenuTexts(0); // the frame brings its bar up to date
    frame.OnInitMenu(frame.frame().GetMenuBar());
    const auto walk = [&](auto& self, platform::Menu& menu, const std::string& where) -> void {
        for (size_t i = 0; i < menu.GetItemCount(); ++i) {
            platform::MenuItem& item = menu.item(i);
            if (item.submenu)
                self(self, *item.submenu, where + " > " + item.text);
            else if (!item.separator)
                shown.emplace(item.id, where + " > " + item.text);
        }
    };
    walk(walk, frame.frame().GetMenuBar(), "menu");
    for (int id : toolbar_buttons())
        if (id != 0 && id != ID_CPU_PLACEHOLDER) shown.emplace(id, "tool bar");

    const auto select = [this](const char* title) {
        return [this, title] { select_only(module_titled(title)); };
    };
    const auto keyboard_only = select("Keyboard");
    // Move To Front takes the module at the back, Move To Back the one at the front.
    const auto back_module = [this] {
        CUG* last = nullptr;
        for (CDocOb* child : main().GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child)) last = module;
        select_only(last);
    };
    const auto front_module = [this] {
        for (CDocOb* child : main().GetChildren())
            if (auto* module = dynamic_cast<CUG*>(child)) return select_only(module);
    };
    const auto answer_prefab = [this, prefab] { ui.file_dialog_answers = {prefab}; };
    const auto modified_cancel = [this] {
        app->GetDocument()->SetModifiedFlag(true);
        ui.message_box_answers = {platform::MessageBoxResult::cancel};
    };
    const auto modified_no = [this] {
        app->GetDocument()->SetModifiedFlag(true);
        ui.message_box_answers = {platform::MessageBoxResult::no};
    };
    // Tiling or cascading one window cannot be told apart.
    const auto second_window = [this] {
        if (app->GetViews().size() < 2) main().OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    };
    // The effects, one a kind of command.
    const auto one_more = [](const char* title) {
        return [title](const observed& b, const observed& a) {
            return count_of(a.order, title) == count_of(b.order, title) + 1;
        };
    };
    const auto one_fewer = [](const char* title) {
        return [title](const observed& b, const observed& a) {
            return count_of(a.order, title) + 1 == count_of(b.order, title);
        };
    };
    // The module selected at one end of the order is the one now at the other end.
    const auto moved_from_end = [](bool from_last) {
        return [from_last](const observed& b, const observed& a) {
            if (b.order.empty() || a.order.size() != b.order.size()) return false;
            const bool was_selected = from_last ? b.module_selected.back() : b.module_selected.front();
            const bool now_selected = from_last ? a.module_selected.front() : a.module_selected.back();
            return was_selected && now_selected &&
                   (from_last ? a.order.front() == b.order.back() : a.order.back() == b.order.front());
        };
    };
    const auto opened_dialog = [](const char* caption) {
        return [caption](const observed&, const observed& a) { return a.dialog == caption; };
    };
    const auto asked_for_file = [](const char* how) {
        return [how](const observed& b, const observed& a) {
            return a.file_dialogs == b.file_dialogs + 1 && a.last_file_dialog.rfind(how, 0) == 0;
        };
    };
    const auto flipped = [](auto field) {
        return [field](const observed& b, const observed& a) { return a.*field != b.*field; };
    };
    // A modified document replaced by a fresh one, after the question whether to keep the changes.
    const effect replaced = [](const observed& b, const observed& a) {
        return b.modified && !a.modified && a.path.empty() && a.message_boxes == b.message_boxes + 1;
    };
    const std::vector<command_row> rows = {
        {ID_EDIT_COPY, "Copy",
         [](const observed& b, const observed& a) {
             return !a.clipboard.empty() && a.clipboard != b.clipboard;
         },
         keyboard_only},
        {ID_EDIT_PASTE, "Paste", one_more("Keyboard")},
        {ID_EDIT_SELECT_ALL, "Select All",
         [](const observed& b, const observed& a) {
             const auto all = [](const std::vector<bool>& v) {
                 return std::find(v.begin(), v.end(), false) == v.end();
             };
             return !all(b.selection) && all(a.selection);
         },
         keyboard_only},
        {ID_MOVE_TO_FRONT, "Move To Front", moved_from_end(true), back_module},
        {ID_MOVE_TO_BACK, "Move To Back", moved_from_end(false), front_module},
        {ID_EDIT_CUT, "Cut",
         [one_fewer](const observed& b, const observed& a) {
             return one_fewer("Keyboard")(b, a) && a.clipboard != b.clipboard;
         },
         keyboard_only},
        {ID_EDIT_DELETE, "Delete", one_fewer("Speakers"), select("Speakers")},
        {ID_CONTAINERISE, "Containerise Selection",
         [one_fewer](const observed& b, const observed& a) {
             return one_fewer("Voices")(b, a) && a.order.size() == b.order.size();
         },
         select("Voices")},
        // The step Undo and Redo take is the containerising above.
        {ID_EDIT_UNDO, "Undo", one_more("Voices")},
        {ID_EDIT_REDO, "Redo", one_fewer("Voices")},
        {ID_PREFAB_MAIN, "Prefab...", one_more("Table Prefab"), answer_prefab},
        {ID_EDIT_SELECT, "Select...", opened_dialog("Select")},
        {ID_SCREENSHOT, "Grab Screenshot...",
         [asked_for_file](const observed& b, const observed& a) {
             return asked_for_file("save ")(b, a) && a.last_file_dialog.find("png") != std::string::npos;
         }},
        {ID_SNAP_TO_GRID, "Snap to Grid", flipped(&observed::grid), {}, true},
        {ID_UNDO_ENABLED,
         "Undo Enabled",
         [](const observed& b, const observed& a) {
             return a.history_on != b.history_on && a.undo_setting == (a.history_on ? "1" : "0");
         },
         {},
         true},
        {ID_LOCK_MODULE, "Lock Module", flipped(&observed::locked), {}, true},
        {ID_PREFERENCES, "Preferences...", opened_dialog("Preferences")},
        {ID_VIEW_TOOLBAR,
         "Toolbar",
         bar_switched(&observed::toolbar_shown, &observed::status_bar_shown),
         {},
         true},
        {ID_VIEW_STATUS_BAR,
         "Status Bar",
         bar_switched(&observed::status_bar_shown, &observed::toolbar_shown),
         {},
         true},
        {ID_AUDIO_PLAY, "Play / Reset",
         [](const observed& b, const observed& a) { return !b.running && a.running; }},
        {ID_AUDIO_STOP, "Stop", [](const observed& b, const observed& a) { return b.running && !a.running; }},
        {ID_WINDOW_TILE, "Tile", tiled, second_window},
        {ID_WINDOW_CASCADE, "Cascade", cascaded, second_window},
        {ID_HELP_TOPICS, "Help Topics",
         [](const observed& b, const observed& a) {
             return a.help_pages == b.help_pages + 1 && a.last_help == "index.htm";
         }},
        {ID_ONLINE_ADVICE, "Online Advice...", {}, {}, false, "no address is set for it"},
        {ID_ONLINE_NEWS, "Online News...", {}, {}, false, "no address is set for it"},
        {ID_APP_ABOUT, "About",
         [](const observed& b, const observed& a) {
             return a.message_boxes == b.message_boxes + 1 && a.last_box.rfind("About Korvantis: ", 0) == 0;
         }},
        {ID_FILE_PROPERTIES, "Properties...", opened_dialog("File properties")},
        {ID_FILE_SAVE_VST, "Save As VST...", opened_dialog("Save as VST")},
        {ID_FILE_SAVE, "Save",
         [](const observed& b, const observed& a) { return b.modified && !a.modified && a.saved != b.saved; },
         [this] { app->GetDocument()->SetModifiedFlag(true); }},
        {ID_FILE_SAVE_AS, "Save As...",
         [asked_for_file](const observed& b, const observed& a) {
             return asked_for_file("save ")(b, a) && a.last_file_dialog.find("*.kv1") != std::string::npos;
         }},
        {ID_FILE_OPEN, "Open...",
         [asked_for_file](const observed& b, const observed& a) {
             return asked_for_file("open ")(b, a) && a.last_file_dialog.find("*.kv1") != std::string::npos;
         }},
        // Opened again from the disk, with the question whether to keep the changes answered no.
        {ID_FILE_MRU_FIRST, "Recent File",
         [this](const observed& b, const observed& a) {
             return b.order.empty() && !a.order.empty() && a.path == document_path && !a.modified;
         },
         [this] {
             main().SelectAllExcept(true, nullptr);
             main().DeleteSelection();
             app->GetDocument()->SetModifiedFlag(true);
             ui.message_box_answers = {platform::MessageBoxResult::no};
         }},
        // Cancelled, leaving asks whether to keep the changes and then keeps the program and them.
        {ID_APP_EXIT, "Exit",
         [](const observed& b, const observed& a) {
             return a.message_boxes == b.message_boxes + 1 && a.document == b.document && a.modified;
         },
         modified_cancel},
        {ID_FILE_CLOSE, "Close", replaced, modified_no},
        {ID_FILE_NEW, "New", replaced, modified_no},
    };

    std::set<int> covered;
    for (const command_row& row : rows) {
        SCOPED_TRACE(row.name);
        covered.insert(row.id);
        if (shown.count(row.id) == 0) {
            ADD_FAILURE() << "not shown anywhere";
            continue;
        }
        if (row.prepare) row.prepare();
        platform::process_gui_events();
        // The tool bar and the menus ask the same question.
        (void)frame.frame().MenuTexts(0);
        frame.toolbar().UpdateButtons();
        const bool enabled = app->IsCommandEnabled(row.id);
        if (row.greyed_because != nullptr) {
            EXPECT_FALSE(enabled) << "shown enabled, though " << row.greyed_because;
            continue;
        }
        ASSERT_TRUE(enabled) << "greyed";
        const observed before = look("");
        const observed after = look(run([&] { app->OnCommand(row.id); }));
        EXPECT_TRUE(row.acted(before, after)) << "enabled and chosen, it did not do what it is for";
        if (row.again_restores) {
            const observed again = look(run([&] { app->OnCommand(row.id); }));
            EXPECT_TRUE(row.acted(after, again)) << "chosen again, it did not switch back";
        }
    }
    for (const auto& [id, where] : shown) {
        if (covered.count(id) != 0) continue;
        if (id >= ID_INSERT_MAIN_FIRST && id <= ID_INSERT_MAIN_LAST) continue; // below
        if (id > ID_FILE_MRU_FIRST && id < ID_FILE_MRU_FIRST + CKorvantisApp::recent_file_count) continue;
        ADD_FAILURE() << "command " << id << " (" << where << ") has no row in the table";
    }
}

// Each item of the Insert menu and of the structure view's "&Insert" pop-up puts something into
// the container, or says why it cannot.
TEST_F(CommandTable, EveryInsertItemInsertsOrSaysWhy) {
    settings("LoadLastFile=0\n");
    make_prefab("Listed_Prefab.kv1", "Listed Prefab");
    start();
    app->RescanFilesOfKind("kv1");
    const std::map<int, std::string> items = insert_command_map();
    ASSERT_GT(items.size(), 20u);
    bool prefab_listed = false;
    for (const auto& [id, module] : items) {
        SCOPED_TRACE(module);
        prefab_listed = prefab_listed || module.find("Listed_Prefab") != std::string::npos;
        for (const bool context : {false, true}) {
            const size_t children = main().GetChildren().size();
            const size_t boxes = ui.message_boxes.size();
            if (context)
                shown_of(structure()).OnMenuCommand(id - ID_INSERT_CONTEXT_OFFSET, 100, 100);
            else
                app->OnCommand(id);
            // A refusal's message waits for the event loop.
            platform::process_gui_events();
            EXPECT_TRUE(main().GetChildren().size() > children || ui.message_boxes.size() > boxes)
                << (context ? "the context menu's item" : "the Insert menu's item") << " did nothing";
        }
        // A clean container for the next pair, so that no insert meets a crowded one.
        main().SelectAllExcept(true, nullptr);
        main().DeleteSelection();
    }
    EXPECT_TRUE(prefab_listed);
}

// The structure and panel views' context menus: each item acts. The view an item opens is
// closed first, so that opening it shows.
TEST_F(CommandTable, EveryContextMenuItemActs) {
    dir.write("home/skins/blue/global.txt", "");
    open_poly_synth();
    const std::string prefab = make_prefab("Context_Prefab.kv1", "Context Prefab");
    const auto view_of = [this](int kind) -> CKorvantisView* {
        for (CKorvantisView* view : app->GetViews())
            if (view->GetShown() == &main() && view->GetViewKind() == kind) return view;
        return nullptr;
    };
    for (const int kind : {VIEW_STRUCTURE, VIEW_PANEL}) {
        if (view_of(kind) == nullptr)
            main().OnMenuCommand(kind, kind == VIEW_PANEL ? ID_CONTAINER_PANEL_EDIT : ID_CONTAINER_STRUCTURE);
        ASSERT_NE(view_of(kind), nullptr);
        VisualMenu menu;
        shown_of(*view_of(kind)).BuildContextMenu(menu, 30, 30);
        std::vector<std::tuple<int, std::string, bool>> items;
        const auto walk = [&](auto& self, const VisualMenu& level) -> void {
            for (const platform::PopupMenuItem& item : level) {
                if (!item.children.empty()) self(self, item.children);
                // The insert items are checked one by one above.
                else if (item.id != 0 &&
                         (item.id < ID_INSERT_CONTEXT_FIRST || item.id > ID_INSERT_CONTEXT_LAST))
                    items.emplace_back(item.id, item.text, item.checked);
            }
        };
        walk(walk, menu);
        ASSERT_FALSE(items.empty());
        for (const auto& [id, text, checked] : items) {
            SCOPED_TRACE(text);
            // The skin in use is chosen already.
            if (checked) continue;
            std::vector<CUG*> modules;
            for (CDocOb* child : main().GetChildren())
                if (auto* module = dynamic_cast<CUG*>(child)) modules.push_back(module);
            ASSERT_GE(modules.size(), 2u);
            if (id == ID_CONTAINER_CUT || id == ID_CONTAINER_COPY || id == ID_CONTAINER_DELETE)
                select_only(modules.front());
            // To the front goes the module at the back, and the other way round.
            if (id == ID_CONTAINER_TO_FRONT) select_only(modules.back());
            if (id == ID_CONTAINER_TO_BACK) select_only(modules.front());
            // A copy of what the clipboard holds already would show no change.
            if (id == ID_CONTAINER_COPY) (void)program_clipboard().Detach();
            if (id == ID_PREFAB_CONTEXT) ui.file_dialog_answers = {prefab};
            const int opens = id == ID_CONTAINER_PANEL_EDIT  ? VIEW_PANEL
                              : id == ID_CONTAINER_STRUCTURE ? VIEW_STRUCTURE
                                                             : 0;
            if (opens != 0 && view_of(opens) != nullptr) {
                view_of(opens)->CloseFrame();
                platform::process_gui_events();
            }
            ASSERT_NE(view_of(kind), nullptr);
            CMyView& shown = shown_of(*view_of(kind));
            const observed before = look("");
            const observed after = look(run([&] { shown.OnMenuCommand(id, 30, 30); }));
            EXPECT_FALSE(before == after) << "chosen, it changed nothing";
            EXPECT_TRUE(opens == 0 || view_of(opens) != nullptr) << "no view opened";
        }
    }
}

// The context menus of the module boxes in the structure view: the container's edit items (with
// the "&Insert" pop-up and its "Prefab...") and the module's own items each act. The edits work on
// the selection, which holds another module, so that the box whose menu it is stays.
TEST_F(CommandTable, EveryItemOfAModuleBoxsMenuActs) {
    open_poly_synth();
    const std::string prefab = make_prefab("Box_Prefab.kv1", "Box Prefab");
    // Voices first: the Keyboard's edits may take any other module away.
    for (const char* title : {"Voices", "Keyboard"}) {
        SCOPED_TRACE(title);
        CUG* module = module_titled(title);
        ASSERT_NE(module, nullptr);
        VisualMenu menu;
        CVisualOb* box = shown_of(structure()).FindVisualOf(module);
        ASSERT_NE(box, nullptr);
        box->BuildContextMenu(menu, 5, 5);
        std::vector<std::tuple<int, std::string, bool>> items;
        bool inserts = false;
        const auto walk = [&](auto& self, const VisualMenu& level) -> void {
            for (const platform::PopupMenuItem& item : level) {
                if (item.id == 0 && item.text == "&Insert") inserts = !item.children.empty();
                if (!item.children.empty())
                    self(self, item.children);
                else if (item.id != 0 &&
                         (item.id < ID_INSERT_CONTEXT_FIRST || item.id > ID_INSERT_CONTEXT_LAST))
                    items.emplace_back(item.id, item.text, item.checked);
            }
        };
        walk(walk, menu);
        EXPECT_TRUE(inserts) << "the box's menu has no insert items";
        for (const auto& [id, text, checked] : items) {
            SCOPED_TRACE(text);
            CUG* other = module_titled("Speakers");
            for (CDocOb* child : main().GetChildren())
                if (auto* m = dynamic_cast<CUG*>(child); other == nullptr && m != nullptr && m != module)
                    other = m;
            ASSERT_NE(other, nullptr);
            select_only(other);
            if (id == ID_CONTAINER_TO_FRONT || id == ID_CONTAINER_TO_BACK) {
                // The selection goes to the end it is not at.
                std::vector<CUG*> modules;
                for (CDocOb* child : main().GetChildren())
                    if (auto* m = dynamic_cast<CUG*>(child)) modules.push_back(m);
                select_only(id == ID_CONTAINER_TO_FRONT ? modules.back() : modules.front());
            }
            if (id == ID_CONTAINER_COPY) (void)program_clipboard().Detach();
            if (id == ID_PREFAB_CONTEXT) ui.file_dialog_answers = {prefab};
            CVisualOb* now = shown_of(structure()).FindVisualOf(module);
            ASSERT_NE(now, nullptr);
            const observed before = look("");
            const observed after = look(run([&] { now->OnMenuCommand(id, 5, 5); }));
            EXPECT_FALSE(before == after) << "chosen, it changed nothing";
            for (CKorvantisView* opened : app->GetViews())
                if (opened != &structure()) opened->CloseFrame();
            platform::process_gui_events();
        }
    }
}

// --- each command's effect ----------------------------------------------------------------------

// "Prefab..." of the Insert menu and of the structure view's context menu: the dialog opens on the
// prefab folder for a "kv1" file, and the chosen prefab is one undo step; cancel changes nothing.
TEST_F(CommandTest, PrefabFromEitherMenuImportsTheChosenFileAsOneStep) {
    open_poly_synth();
    const std::string prefab = make_prefab("Swell.kv1", "Swell");
    const std::vector<std::string> before = titles();
    struct row {
        const char* name;
        bool context;
        std::optional<std::string> answer;
        bool imported;
    };
    const row rows[] = {
        {"menu, cancelled", false, std::nullopt, false},
        {"context menu, cancelled", true, std::nullopt, false},
        {"menu, chosen", false, prefab, true},
        {"context menu, chosen", true, prefab, true},
    };
    size_t expected_swells = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ui.file_dialogs.clear();
        ui.file_dialog_answers = {r.answer};
        const size_t steps = undo().GetCheckpointCount();
        if (r.context)
            shown_of(structure()).OnMenuCommand(ID_PREFAB_CONTEXT, 333, 222);
        else
            app->OnCommand(ID_PREFAB_MAIN);
        ASSERT_EQ(ui.file_dialogs.size(), 1u);
        EXPECT_FALSE(ui.file_dialogs[0].save);
        EXPECT_NE(ui.file_dialogs[0].filter.find("*.kv1"), std::string::npos);
        EXPECT_EQ(std::filesystem::path(ui.file_dialogs[0].default_name).parent_path(), dir / "home/prefabs");
        if (r.imported) ++expected_swells;
        EXPECT_EQ(count_titled("Swell"), static_cast<long>(expected_swells));
        EXPECT_EQ(undo().GetCheckpointCount(), steps + (r.imported ? 1 : 0));
        if (r.imported) {
            EXPECT_EQ(undo().GetUndoText(), "Undo Insert Prefab");
        }
        if (r.imported && r.context) {
            // At the point where the menu was opened: the pasted group's top-left there.
            const DocRect at = module_titled("Swell")->GetViewRect(VIEW_STRUCTURE);
            EXPECT_EQ(at.left, 333);
            EXPECT_EQ(at.top, 222);
        }
    }
    // The imported module is in the saved document.
    ASSERT_TRUE(app->OnFileSave());
    ASSERT_TRUE(app->OpenDocumentFile(document_path));
    EXPECT_EQ(count_titled("Swell"), 2);
    EXPECT_EQ(titles().size(), before.size() + 2);
}

// Each insert is an undo step of its own, from the Insert menu as from the context menu, so that
// undoing a later step keeps the module; with a property pane in front, the Insert menu's module
// still goes into the document view the user sees, not into the container whose pane is in front.
TEST_F(CommandTest, EveryInsertIsAStepOfItsOwnAndLandsInTheShownView) {
    open_poly_synth();
    int adsr = 0;
    for (const auto& [id, module] : insert_command_map())
        if (module == "ADSR") adsr = id;
    ASSERT_NE(adsr, 0);
    CUG* voices = module_titled("Voices");
    auto* inner = dynamic_cast<CContainer*>(voices);
    ASSERT_NE(inner, nullptr);
    struct row {
        const char* name;
        bool context;
        bool pane_in_front;
    };
    const row rows[] = {
        {"Insert menu", false, false},
        {"context menu", true, false},
        {"Insert menu, the Voices container's property pane in front", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.pane_in_front) {
            voices->OnMenuCommand(VIEW_STRUCTURE, ID_DOC_OB_PROPERTIES);
            platform::process_gui_events();
            ASSERT_NE(app->GetActiveView(), nullptr);
            ASSERT_EQ(app->GetActiveView()->GetViewKind(), VIEW_PROPERTIES);
        }
        // A step before the insert, which the insert's own undo must not take along.
        select_only(module_titled("Keyboard"));
        structure().OnViewCommand(ID_EDIT_DELETE);
        const std::vector<std::string> deleted = titles();
        ASSERT_EQ(module_titled("Keyboard"), nullptr);
        const size_t inside = inner->GetChildren().size();
        EXPECT_TRUE(app->IsCommandEnabled(adsr));
        if (r.context)
            shown_of(structure()).OnMenuCommand(adsr - ID_INSERT_CONTEXT_OFFSET, 100, 100);
        else
            app->OnCommand(adsr);
        EXPECT_EQ(titles().size(), deleted.size() + 1);
        EXPECT_EQ(inner->GetChildren().size(), inside);
        EXPECT_EQ(undo().GetUndoText(), "Undo Insert Module");
        app->OnCommand(ID_EDIT_UNDO);
        EXPECT_EQ(titles(), deleted) << "undoing the insert undid more or less than the insert";
        app->OnCommand(ID_EDIT_UNDO);
        ASSERT_NE(module_titled("Keyboard"), nullptr);
        voices = module_titled("Voices");
        inner = dynamic_cast<CContainer*>(voices);
        ASSERT_NE(inner, nullptr);
    }
}

// A prefab that cannot be read is named to the user and changes nothing; in a locked container or
// a panel view the item is greyed.
TEST_F(CommandTest, APrefabThatCannotBeReadOrALockedContainerChangesNothing) {
    open_poly_synth();
    dir.write("home/prefabs/broken.kv1", std::string("\x10\x27\0\0garbage that is no patch", 29));
    const std::vector<std::string> before = titles();
    const size_t steps = undo().GetCheckpointCount();
    for (const std::string& path : {dir / "home/prefabs/broken.kv1", dir / "home/prefabs/missing.kv1"}) {
        SCOPED_TRACE(path);
        ui.message_boxes.clear();
        ui.file_dialog_answers = {path};
        app->OnCommand(ID_PREFAB_MAIN);
        ASSERT_FALSE(ui.message_boxes.empty()) << "the failure was not shown";
        EXPECT_NE(ui.message_boxes.back().text.find(std::filesystem::path(path).filename().string()),
                  std::string::npos)
            << ui.message_boxes.back().text;
        EXPECT_EQ(titles(), before);
        EXPECT_EQ(undo().GetCheckpointCount(), steps);
    }
    EXPECT_TRUE(app->IsCommandEnabled(ID_PREFAB_MAIN));
    app->OnCommand(ID_LOCK_MODULE);
    EXPECT_FALSE(app->IsCommandEnabled(ID_PREFAB_MAIN));
    app->OnCommand(ID_LOCK_MODULE);
    main().OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    ASSERT_EQ(app->GetActiveView()->GetViewKind(), VIEW_PANEL);
    EXPECT_FALSE(app->IsCommandEnabled(ID_PREFAB_MAIN));
}

// "Lock Module" from the Edit menu or the tool bar: checked while locked; the locked structure
// refuses deleting, moving, wiring, inserting and z-order moves, and the second choice unlocks.
TEST_F(CommandTest, LockModuleGreysTheEditingAndUnlocksAgain) {
    open_poly_synth();
    CMyToolBar& toolbar = app->GetMainFrame()->toolbar();
    const std::vector<int> editing = {ID_EDIT_CUT,     ID_EDIT_PASTE,      ID_EDIT_DELETE,
                                      ID_CONTAINERISE, ID_EDIT_SELECT_ALL, ID_MOVE_TO_FRONT,
                                      ID_MOVE_TO_BACK, ID_PREFAB_MAIN,     ID_DELETE_KEY};
    for (const bool from_toolbar : {false, true}) {
        SCOPED_TRACE(from_toolbar ? "tool bar" : "Edit menu");
        EXPECT_FALSE(app->IsCommandChecked(ID_LOCK_MODULE));
        for (int id : editing) EXPECT_TRUE(app->IsCommandEnabled(id)) << id;
        const auto choose = [&] {
            if (!from_toolbar) {
                EXPECT_TRUE(app->GetMainFrame()->frame().ChooseMenuItem(ID_LOCK_MODULE));
                return;
            }
            const platform::Rect r = toolbar.ButtonRect(ID_LOCK_MODULE);
            toolbar.OnLButtonDown(0, r.left + 3, r.top + 3);
            toolbar.OnLButtonUp(0, r.left + 3, r.top + 3);
        };
        app->GetDocument()->SetModifiedFlag(false);
        choose();
        EXPECT_TRUE(main().IsLocked());
        EXPECT_TRUE(app->IsCommandChecked(ID_LOCK_MODULE));
        EXPECT_TRUE(app->GetDocument()->IsModified()) << "the lock is kept in the file";
        toolbar.UpdateButtons();
        EXPECT_TRUE(toolbar.IsButtonChecked(ID_LOCK_MODULE));
        for (int id : editing) EXPECT_FALSE(app->IsCommandEnabled(id)) << id;
        // The Delete key and a drag change nothing.
        CUG* keyboard = module_titled("Keyboard");
        select_only(keyboard);
        const std::vector<std::string> before = titles();
        const DocRect at = keyboard->GetViewRect(VIEW_STRUCTURE);
        EXPECT_TRUE(app->GetMainFrame()->OnKeyDown(platform::vk_delete, 0));
        EXPECT_EQ(titles(), before);
        CMyView& view = shown_of(structure());
        EXPECT_FALSE(view.InEditMode());
        view.DoLButtonDown(platform::mk_lbutton, 5, 5);
        view.DoMouseMove(platform::mk_lbutton, 400, 400);
        view.DoLButtonUp(0, 400, 400);
        EXPECT_EQ(keyboard->GetViewRect(VIEW_STRUCTURE), at);
        EXPECT_FALSE(view.IsWiring());
        VisualMenu menu;
        view.BuildContextMenu(menu, 10, 10);
        for (const auto& item : menu) EXPECT_NE(item.text, "&Insert");

        choose();
        EXPECT_FALSE(main().IsLocked());
        EXPECT_FALSE(app->IsCommandChecked(ID_LOCK_MODULE));
        toolbar.UpdateButtons();
        EXPECT_FALSE(toolbar.IsButtonChecked(ID_LOCK_MODULE));
    }
}

// "Undo Enabled" off: edits take no step and Undo is greyed at once; on again: a fresh history
// that the next edit adds to. The setting follows.
TEST_F(CommandTest, UndoEnabledSwitchesTheOpenDocumentAtOnceBothWays) {
    open_poly_synth();
    select_only(module_titled("Keyboard"));
    app->OnCommand(ID_EDIT_DELETE);
    ASSERT_TRUE(app->IsCommandEnabled(ID_EDIT_UNDO));

    app->OnCommand(ID_UNDO_ENABLED);
    EXPECT_FALSE(app->IsCommandChecked(ID_UNDO_ENABLED));
    EXPECT_EQ(setting("UndoEnable"), "0");
    EXPECT_FALSE(app->IsCommandEnabled(ID_EDIT_UNDO)) << "the history is cleared";
    select_only(module_titled("Speakers"));
    app->OnCommand(ID_EDIT_DELETE);
    EXPECT_EQ(module_titled("Speakers"), nullptr);
    EXPECT_FALSE(app->IsCommandEnabled(ID_EDIT_UNDO)) << "an edit with undo off took a step";
    EXPECT_TRUE(app->GetMainFrame()->OnKeyDown('Z', ctrl));
    EXPECT_EQ(module_titled("Speakers"), nullptr);

    app->OnCommand(ID_UNDO_ENABLED);
    EXPECT_TRUE(app->IsCommandChecked(ID_UNDO_ENABLED));
    EXPECT_EQ(setting("UndoEnable"), "1");
    EXPECT_FALSE(app->IsCommandEnabled(ID_EDIT_UNDO)) << "switching on starts afresh";
    select_only(module_titled("Voices"));
    app->OnCommand(ID_EDIT_DELETE);
    ASSERT_TRUE(app->IsCommandEnabled(ID_EDIT_UNDO));
    app->OnCommand(ID_EDIT_UNDO);
    EXPECT_NE(module_titled("Voices"), nullptr);
    EXPECT_EQ(module_titled("Speakers"), nullptr) << "undo went past the fresh base";

    // Started with undo off, the program switches it on for the document it opened.
    app->OnCommand(ID_UNDO_ENABLED);
    app.reset();
    start(document_path);
    EXPECT_FALSE(app->IsCommandChecked(ID_UNDO_ENABLED));
    select_only(module_titled("Keyboard"));
    app->OnCommand(ID_EDIT_DELETE);
    EXPECT_FALSE(app->IsCommandEnabled(ID_EDIT_UNDO));
    app->OnCommand(ID_UNDO_ENABLED);
    select_only(module_titled("Speakers"));
    app->OnCommand(ID_EDIT_DELETE);
    ASSERT_TRUE(app->IsCommandEnabled(ID_EDIT_UNDO));
    app->OnCommand(ID_EDIT_UNDO);
    EXPECT_NE(module_titled("Speakers"), nullptr);
}

// The Edit menu names the step Undo and Redo take; the base state names none. Ctrl+Z undoes and
// Ctrl+Y redoes.
TEST_F(CommandTest, UndoAndRedoItemsNameTheirStepAndTheirKeysWork) {
    open_poly_synth();
    EXPECT_EQ(edit_menu_item(0), "&Undo\tCtrl+Z");
    EXPECT_EQ(edit_menu_item(1), "&Redo\tCtrl+Y");
    select_only(module_titled("Keyboard"));
    app->OnCommand(ID_EDIT_DELETE);
    EXPECT_EQ(edit_menu_item(0), "&Undo Delete\tCtrl+Z");
    EXPECT_EQ(edit_menu_item(1), "&Redo\tCtrl+Y");
    CMainFrame& frame = *app->GetMainFrame();
    EXPECT_TRUE(frame.OnKeyDown('Z', ctrl));
    EXPECT_NE(module_titled("Keyboard"), nullptr);
    EXPECT_EQ(edit_menu_item(0), "&Undo\tCtrl+Z");
    EXPECT_EQ(edit_menu_item(1), "&Redo Delete\tCtrl+Y");
    EXPECT_TRUE(frame.OnKeyDown('Y', ctrl));
    EXPECT_EQ(module_titled("Keyboard"), nullptr);
    EXPECT_EQ(edit_menu_item(0), "&Undo Delete\tCtrl+Z");
}

// The status bar and Stop follow the engine whoever starts or stops it: Play, Space, an opened
// document, File > New.
TEST_F(CommandTest, TheStatusBarAndStopTellTheEnginesState) {
    open_poly_synth();
    CMainFrame& frame = *app->GetMainFrame();
    const std::string idle = load_resource_string(59136);
    const auto shows = [&](bool running) {
        EXPECT_EQ(app->IsAudioRunning(), running);
        EXPECT_EQ(frame.status_bar().GetText(), running ? std::string("Playing") : idle);
        EXPECT_EQ(app->IsCommandEnabled(ID_AUDIO_STOP), running);
    };
    struct step {
        const char* what;
        std::function<void()> act;
        bool running; // after it
    };
    const step steps[] = {
        {"Play", [&] { app->OnCommand(ID_AUDIO_PLAY); }, true},
        {"open while playing", [&] { app->OpenDocumentFile(document_path); }, false},
        {"Space", [&] { frame.OnKeyDown(platform::vk_space, 0); }, true},
        {"New while playing", [&] { app->OnCommand(ID_FILE_NEW); }, false},
    };
    shows(false);
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        platform::process_gui_events();
        shows(s.running);
    }
}

// Keys the frame binds without a menu item act too: F6 and Shift+F6 go to the next and the
// previous document window, Ctrl+P prints the active one as it draws itself.
TEST_F(CommandTest, KeysWithoutAMenuItemAct) {
    open_poly_synth();
    CMainFrame& frame = *app->GetMainFrame();
    const unsigned f6 = platform::vk_f1 + 5;
    EXPECT_FALSE(app->IsCommandEnabled(ID_NEXT_PANE)) << "one window: nothing to go to";
    CKorvantisView& first = structure();
    main().OnMenuCommand(VIEW_STRUCTURE, ID_CONTAINER_PANEL_EDIT);
    CKorvantisView* panel = app->GetActiveView();
    ASSERT_NE(panel, &first);
    for (const auto& [flags, what] :
         {std::pair<unsigned, const char*>{0u, "F6"}, {platform::mk_shift, "Shift+F6"}}) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(frame.OnKeyDown(f6, flags));
        platform::process_gui_events();
        EXPECT_EQ(app->GetActiveView(), &first);
        EXPECT_TRUE(frame.OnKeyDown(f6, flags));
        platform::process_gui_events();
        EXPECT_EQ(app->GetActiveView(), panel);
    }

    std::vector<std::pair<int, int>> printed;
    const platform::PicturePrinter before =
        platform::set_picture_printer([&printed](const platform::Surface& picture, const std::string&) {
            printed.emplace_back(picture.width(), picture.height());
            return true;
        });
    EXPECT_TRUE(frame.OnKeyDown('P', platform::mk_control));
    platform::set_picture_printer(before);
    ASSERT_EQ(printed.size(), 1u);
    const platform::Surface shown = panel->RenderOffscreen();
    EXPECT_EQ(printed[0], std::make_pair(shown.width(), shown.height()));
    EXPECT_GT(printed[0].first, 0);
}

// Every shortcut a menu item shows is a key of the frame that runs that item's command (or the
// key form of it that the view routes to the same edit).
TEST_F(CommandTest, EveryShortcutShownIsAKeyForItsCommand) {
    settings("LoadLastFile=0\n");
    start();
    const std::map<std::string, unsigned> keys = {
        {"Del", platform::vk_delete}, {"Ins", platform::vk_insert}, {"F4", platform::vk_f1 + 3},
        {"F5", platform::vk_f1 + 4},  {"SPC", platform::vk_space},
    };
    const std::map<int, int> key_forms = {{ID_EDIT_COPY, ID_COPY_KEY},
                                          {ID_EDIT_CUT, ID_CUT_KEY},
                                          {ID_EDIT_PASTE, ID_PASTE_KEY},
                                          {ID_EDIT_DELETE, ID_DELETE_KEY}};
    platform::Menu& bar = app->GetMainFrame()->frame().GetMenuBar();
    size_t checked = 0;
    const auto walk = [&](auto& self, platform::Menu& menu) -> void {
        for (size_t i = 0; i < menu.GetItemCount(); ++i) {
            platform::MenuItem& item = menu.item(i);
            if (item.submenu) self(self, *item.submenu);
            if (item.shortcut.empty()) continue;
            SCOPED_TRACE(item.text + " " + item.shortcut);
            // "F5 / SPC": each of the keys.
            std::string rest = item.shortcut;
            while (!rest.empty()) {
                const size_t slash = rest.find(" / ");
                std::string one = rest.substr(0, slash);
                rest = slash == std::string::npos ? std::string() : rest.substr(slash + 3);
                unsigned flags = 0;
                for (const auto& [prefix, flag] :
                     {std::pair<std::string, unsigned>{"Ctrl+", platform::mk_control},
                      {"Shift+", platform::mk_shift},
                      {"Alt+", platform::accel_alt}})
                    if (one.rfind(prefix, 0) == 0) {
                        flags |= flag;
                        one.erase(0, prefix.size());
                    }
                ASSERT_TRUE(one.size() == 1 || keys.count(one) != 0) << one;
                const unsigned key = one.size() == 1 ? static_cast<unsigned>(one[0]) : keys.at(one);
                ++checked;
                if (key == platform::vk_space) continue; // the view's play and stop, not the table's
                const int bound = platform::TranslateAccelerator(main_accelerators(), key, flags);
                const auto form = key_forms.find(item.id);
                EXPECT_TRUE(bound == item.id || (form != key_forms.end() && bound == form->second))
                    << "the key runs " << bound << ", the item is " << item.id;
            }
        }
    };
    walk(walk, bar);
    EXPECT_GE(checked, 13u);
}

} // namespace
} // namespace kv::test
