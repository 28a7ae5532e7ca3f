/*
 * Holds the command tables of the main window: the menu bar, the keyboard accelerators and the
 * order of the tool-bar buttons. They are tied together by command ids, so a menu item, a key and
 * a button with the same id ask for the same command; nothing here carries one out. make_main_menu
 * builds a new menu on each call, while the other two return references to tables built once and
 * kept for the whole run.
 */
#include "shell/commands.h"

#include "platform/gui/input.h"

namespace kv {

namespace {

struct entry {
    int id; // 0: a separator
    const char* text;
    const char* shortcut;
};

// Appends the entries in list order, so the lists in make_main_menu read as the menus look from
// top to bottom. The strings of a separator entry are not used.
void add(platform::Menu& menu, std::initializer_list<entry> entries) {
    for (const entry& e : entries) {
        if (e.id == 0)
            menu.AppendSeparator();
        else
            menu.AppendItem(e.id, e.text, e.shortcut);
    }
}

} // namespace

platform::Menu make_main_menu() {
    platform::Menu bar;
    // AppendSubMenu hands back the new submenu for add to fill, so the order of these calls is the
    // order of the menus in the bar.
    add(bar.AppendSubMenu("&File"), {{ID_FILE_NEW, "&New", "Ctrl+N"},
                                     {ID_FILE_OPEN, "&Open...", "Ctrl+O"},
                                     {ID_FILE_CLOSE, "&Close", ""},
                                     {0, "", ""},
                                     {ID_FILE_SAVE, "&Save", "Ctrl+S"},
                                     {ID_FILE_SAVE_AS, "Save &As...", ""},
                                     {ID_FILE_SAVE_VST, "Save As &VST...", ""},
                                     {0, "", ""},
                                     {ID_FILE_PROPERTIES, "&Properties...", ""},
                                     {0, "", ""},
                                     {ID_FILE_MRU_FIRST, "Recent File", ""},
                                     {0, "", ""},
                                     {ID_APP_EXIT, "E&xit", ""}});
    add(bar.AppendSubMenu("&Edit"), {{ID_EDIT_UNDO, "&Undo", "Ctrl+Z"},
                                     {ID_EDIT_REDO, "&Redo", "Ctrl+Y"},
                                     {0, "", ""},
                                     {ID_EDIT_CUT, "Cu&t", "Ctrl+X"},
                                     {ID_EDIT_COPY, "&Copy", "Ctrl+C"},
                                     {ID_EDIT_PASTE, "&Paste", "Ctrl+V"},
                                     {ID_EDIT_DELETE, "&Delete", "Del"},
                                     {0, "", ""},
                                     {ID_EDIT_SELECT, "&Select...", ""},
                                     {ID_EDIT_SELECT_ALL, "Select &All", "Ctrl+A"},
                                     {ID_CONTAINERISE, "Co&ntainerise Selection", ""},
                                     {ID_SCREENSHOT, "Grab Screenshot...", ""},
                                     {0, "", ""},
                                     {ID_SNAP_TO_GRID, "Snap to Grid", "Ctrl+G"},
                                     {ID_UNDO_ENABLED, "Undo Enabled", ""},
                                     {ID_LOCK_MODULE, "Lock Module", ""},
                                     {0, "", ""},
                                     {ID_MOVE_TO_FRONT, "Move To Front", ""},
                                     {ID_MOVE_TO_BACK, "Move To Back", ""},
                                     {0, "", ""},
                                     {ID_PREFERENCES, "P&references...", ""}});
    add(bar.AppendSubMenu("&View"),
        {{ID_VIEW_TOOLBAR, "&Toolbar", ""}, {ID_VIEW_STATUS_BAR, "&Status Bar", ""}});
    add(bar.AppendSubMenu("&Insert"), {{32789, "&Prefab...", ""}});
    add(bar.AppendSubMenu("&Audio"),
        {{ID_AUDIO_PLAY, "&Play / Reset", "F5 / SPC"}, {ID_AUDIO_STOP, "&Stop", "F4 / SPC"}});
    add(bar.AppendSubMenu("&Window"), {{ID_WINDOW_CASCADE, "&Cascade", ""}, {ID_WINDOW_TILE, "&Tile", ""}});
    add(bar.AppendSubMenu("&Help"), {{ID_HELP_TOPICS, "&Help Topics", ""},
                                     {ID_ONLINE_ADVICE, "Online Advice...", ""},
                                     {ID_ONLINE_NEWS, "Online News...", ""},
                                     {0, "", ""},
                                     {ID_APP_ABOUT, "&About Korvantis...", ""}});
    return bar;
}

// Pairs a key and its modifier with a command id. The shortcut texts in make_main_menu are
// separate strings, so moving a key means changing both places. Ctrl+C, Ctrl+X, Ctrl+V and plain
// Delete use the _KEY ids and not those of the Edit menu: Ctrl+C gives ID_COPY_KEY, the Copy item
// ID_EDIT_COPY. Function keys count up from vk_f1, so vk_f1 + 4 is F5. The modifier tells two uses
// of one key apart: F5 alone gives ID_AUDIO_PLAY, with accel_alt it gives ID_SELF_TEST.
const std::vector<platform::Accelerator>& main_accelerators() {
    using namespace platform;
    // Every key a menu item shows is bound here.
    static const std::vector<Accelerator> table = {
        {'C', mk_control, ID_COPY_KEY},        {vk_insert, mk_control, ID_COPY_KEY},
        {'X', mk_control, ID_CUT_KEY},         {vk_delete, 0, ID_DELETE_KEY},
        {vk_delete, mk_shift, ID_EDIT_DELETE}, {'V', mk_control, ID_PASTE_KEY},
        {vk_insert, mk_shift, ID_PASTE_KEY},   {'A', mk_control, ID_EDIT_SELECT_ALL},
        {vk_back, accel_alt, ID_EDIT_UNDO},    {'Z', mk_control, ID_EDIT_UNDO},
        {'Y', mk_control, ID_EDIT_REDO},       {'N', mk_control, ID_FILE_NEW},
        {'O', mk_control, ID_FILE_OPEN},       {'P', mk_control, ID_PRINT},
        {'S', mk_control, ID_FILE_SAVE},       {vk_f1, 0, ID_HELP_TOPICS},
        {vk_f1, mk_shift, ID_HELP_TOPICS},     {vk_f1 + 5, 0, ID_NEXT_PANE},
        {vk_f1 + 5, mk_shift, ID_PREV_PANE},   {vk_f1 + 4, 0, ID_AUDIO_PLAY},
        {vk_f1 + 3, 0, ID_AUDIO_STOP},         {vk_f1 + 4, accel_alt, ID_SELF_TEST},
        {'G', mk_control, ID_SNAP_TO_GRID},
    };
    return table;
}

// CMyToolBar walks this list once, from left to right, in its constructor: 0 adds a gap,
// ID_CPU_PLACEHOLDER becomes the CPU-load display, and any other id becomes a button. The 13
// entries therefore give ten buttons, two gaps and the display. A new id also needs an icon in the
// strip, because toolbar_icon returns an empty surface for an unknown id and the button would show
// no picture.
const std::vector<int>& toolbar_buttons() {
    static const std::vector<int> buttons = {
        ID_FILE_NEW,   ID_FILE_OPEN,   ID_FILE_SAVE, 0, ID_EDIT_CUT,        ID_EDIT_COPY,
        ID_EDIT_PASTE, ID_LOCK_MODULE, ID_APP_ABOUT, 0, ID_CPU_PLACEHOLDER, ID_AUDIO_PLAY,
        ID_AUDIO_STOP};
    return buttons;
}

} // namespace kv
