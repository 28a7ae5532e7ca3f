#!/usr/bin/env python3
"""The window program on a real X display, the program driven by xdotool and grabbed with xwd
(window_kit.py). Each case runs on the display noted in its folder STATE (own_display.py starts
one for it).

Usage:
  window_suite.py CASE STATE PROGRAM SOURCE [--update-golden]
     CASE: a name of CASES below. A case whose name ends in _wm runs with openbox managing the
     display; a case that plays through JACK is SKIPPED where its tools or its judge's Python
     modules are missing. --update-golden writes menubar_golden's picture anew.
     The cases that insert modules find them in the insert menu through the program named by
     KV_INSERT_MENU_LISTING (kv_insert_menu_listing; the test registration sets it), and
     knob_panel_heard makes and reads its document through KV_KNOB_PANEL_DOCUMENT
     (kv_knob_panel_document); panel_tab_group_roundtrip makes its tab box prefab and reads its
     document through KV_PANEL_TAB_GROUP_DOCUMENT (kv_panel_tab_group_document), list_entry_pick
     and text_entry_typed make and read their documents through KV_LIST_ENTRY_DOCUMENT
     (kv_list_entry_document), and
     keys_automation_pane reads the release it typed and program_bar_steps its patches through
     KV_KNOB_PANEL_DOCUMENT.

Every wait has a deadline and fails naming what it waited for.
"""

import collections
import sys

import front_panel_cases
import jack_play_cases
import main_window_cases
import mouse_synth_cases
import pane_frame_cases
import pane_keys_cases
import program_bar_cases
import vst_editor_cases
from jack_kit import JACK_MIDI_TOOLS, JACK_TOOLS, jack_or_skip
from window_kit import fail, with_window_manager


# --- the cases ---------------------------------------------------------------------------------

# run(state, program, source) is the case; managed: openbox manages the display while it runs;
# jack: the JACK tools and the judge's Python modules it needs (None: it plays through no JACK);
# golden: it takes --update-golden.
Case = collections.namedtuple("Case", "run managed jack golden", defaults=(False, None, False))

JACK = (JACK_TOOLS, "numpy")
JACK_MIDI = (JACK_MIDI_TOOLS, "numpy")

CASES = {
    "first_start": Case(main_window_cases.first_start),
    "first_start_plugin_folder_set": Case(main_window_cases.first_start_plugin_folder_set),
    "open_play_stop": Case(main_window_cases.open_play_stop),
    "placement": Case(main_window_cases.placement),
    "menubar_golden": Case(main_window_cases.menubar_golden, golden=True),
    "container_opens": Case(main_window_cases.container_opens),
    "drag_undo": Case(main_window_cases.drag_undo),
    "screenshot_matches": Case(main_window_cases.screenshot_matches),
    "wire_connect": Case(mouse_synth_cases.wire_connect),
    "mouse_synth_heard": Case(mouse_synth_cases.mouse_synth_heard, jack=(JACK_MIDI_TOOLS, "numpy, scipy")),
    "knob_panel_heard": Case(front_panel_cases.knob_panel_heard, jack=JACK_MIDI),
    "panel_tab_group_roundtrip": Case(front_panel_cases.panel_tab_group_roundtrip),
    "list_entry_pick": Case(front_panel_cases.list_entry_pick),
    "text_entry_typed": Case(front_panel_cases.text_entry_typed),
    "keys_property_pane": Case(pane_keys_cases.keys_property_pane, jack=JACK),
    "keys_automation_pane": Case(pane_keys_cases.keys_automation_pane),
    "jack_lost_while_playing": Case(jack_play_cases.jack_lost_while_playing, jack=JACK),
    "reopen_release": Case(jack_play_cases.reopen_release, jack=JACK_MIDI),
    "vst_editor_parent": Case(vst_editor_cases.vst_editor_parent),
    "vst_editor_cycles": Case(vst_editor_cases.vst_editor_cycles),
    "program_bar_steps": Case(program_bar_cases.program_bar_steps),
    "pane_frame_whole": Case(pane_frame_cases.pane_frame_whole),
}
# The cases run once more under a window manager, as NAME_wm.
for _name in ("keys_property_pane", "keys_automation_pane", "jack_lost_while_playing", "reopen_release",
              "program_bar_steps", "pane_frame_whole", "text_entry_typed"):
    CASES[_name + "_wm"] = CASES[_name]._replace(managed=True)


def main(argv):
    if len(argv) < 5:
        fail(__doc__)
    name, state, program, source = argv[1:5]
    case = CASES.get(name)
    if case is None:
        fail("unknown case " + name)
    args = (state, program, source) + (("--update-golden" in argv,) if case.golden else ())

    def run():
        if case.jack is not None and not jack_or_skip(*case.jack):
            return
        case.run(*args)

    if case.managed:
        with_window_manager(state, run)
    else:
        run()


if __name__ == "__main__":
    main(sys.argv)
