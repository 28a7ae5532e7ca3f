#pragma once
// The program's command vocabulary: the main menu, the accelerator keys and the tool bar, all
// our own resources, and the command ids they share.

#include "model/undo/command_mgr.h" // ID_EDIT_UNDO, ID_EDIT_REDO
#include "platform/gui/menu.h"

#include <vector>

namespace kv {

enum : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_MRU_FIRST = 57616, // to ID_FILE_MRU_FIRST + 7
    ID_APP_EXIT = 57665,
    ID_APP_ABOUT = 57664,
    ID_FILE_SAVE_VST = 35284,
    ID_FILE_PROPERTIES = 32782,
    ID_EDIT_CUT = 57635,
    ID_EDIT_COPY = 57634,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_DELETE = 32794,
    ID_EDIT_SELECT = 35290,
    ID_EDIT_SELECT_ALL = 57642,
    ID_CONTAINERISE = 32795,
    ID_SCREENSHOT = 35297,
    ID_SNAP_TO_GRID = 32793,
    ID_UNDO_ENABLED = 35291,
    ID_LOCK_MODULE = 32791,
    ID_MOVE_TO_FRONT = 35298,
    ID_MOVE_TO_BACK = 35299,
    ID_PREFERENCES = 35294,
    // Reached only as a command: the menus carry no item for it.
    ID_DEBUG_OPTIONS = 32786,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_AUDIO_PLAY = 32775,
    ID_AUDIO_STOP = 32780,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE = 57651,
    ID_HELP_TOPICS = 32818,
    ID_ONLINE_ADVICE = 181,
    ID_ONLINE_NEWS = 183,
    ID_CPU_PLACEHOLDER = 32805,
    ID_OPEN_COMMENT = 32801,
    ID_SELF_TEST = 34914,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_PRINT = 57607,
    ID_COPY_KEY = 32798,
    ID_CUT_KEY = 32797,
    ID_DELETE_KEY = 32796,
    ID_PASTE_KEY = 32799,
};

// The main menu as the running program shows it: File, Edit, View, Insert (holding only
// "&Prefab..." until it is filled), Audio, Window, Help.
platform::Menu make_main_menu();
// The key table of the main frame: it binds every shortcut the menus show.
const std::vector<platform::Accelerator>& main_accelerators();

// The tool bar: command ids in order, 0 for a separator.
const std::vector<int>& toolbar_buttons();

} // namespace kv
