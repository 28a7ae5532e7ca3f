# The hearing test runs judge scripts from the source tree.
if(TARGET kv_shell_tests)
  target_compile_definitions(kv_shell_tests PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The help tests read the pages the build ships beside the program.
  add_dependencies(kv_shell_tests kv_installed_skins kv_module_help_pages)
endif()

# The window program on a real display, each case run with a fresh program folder and settings,
# driven by xdotool. Skipped where Xvfb, xdotool or xwd are missing (scripts/deps.sh installs them).
#
# Each case has an Xvfb display of its own (own_display.py starts it and stops it again) and a
# folder of its own under build/xvfb/<case> for the display's name, its logs and the pictures and
# recordings it keeps when it fails. Cases share no display, window manager, JACK server name or
# file, so they run side by side as the other tests do instead of taking turns: most of a case's
# time is waiting for a window or a sound, which another case's waiting overlaps.
function(kv_window_case name script)
  set(_state ${CMAKE_BINARY_DIR}/xvfb/${name})
  add_test(NAME window.${name}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/xvfb/own_display.py ${_state}
                   /usr/bin/python3 ${script} ${ARGN} ${_state} $<TARGET_FILE:korvantis> ${CMAKE_SOURCE_DIR})
endfunction()

if(TARGET korvantis AND KV_WINDOW_TESTS)
  find_program(KV_XVFB Xvfb)
  find_program(KV_XDOTOOL xdotool)
  find_program(KV_XWD xwd)
  if(KV_XVFB AND KV_XDOTOOL AND KV_XWD)
    set(_kv_suite ${CMAKE_CURRENT_LIST_DIR}/xvfb/window_suite.py)
    # The cases find modules in the insert menu by name through the program's own listing of it.
    add_executable(kv_insert_menu_listing ${CMAKE_CURRENT_LIST_DIR}/xvfb/insert_menu_listing.cpp)
    target_link_libraries(kv_insert_menu_listing PRIVATE kv_shell)
    # The knob case plays a copy of the polyphonic example made by this tool, and reads back its values.
    add_executable(kv_knob_panel_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/knob_panel_document.cpp)
    target_link_libraries(kv_knob_panel_document PRIVATE kv_shell)
    target_include_directories(kv_knob_panel_document PRIVATE ${CMAKE_SOURCE_DIR})
    # The panel tab group case opens a document made by this tool.
    add_executable(kv_panel_tab_group_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/panel_tab_group_document.cpp)
    target_link_libraries(kv_panel_tab_group_document PRIVATE kv_shell)
    target_include_directories(kv_panel_tab_group_document PRIVATE ${CMAKE_SOURCE_DIR})
    # The list entry case opens a document made by this tool and reads back the entry's choice.
    add_executable(kv_list_entry_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/list_entry_document.cpp)
    target_link_libraries(kv_list_entry_document PRIVATE kv_shell)
    target_include_directories(kv_list_entry_document PRIVATE ${CMAKE_SOURCE_DIR})
    foreach(_case first_start first_start_plugin_folder_set open_play_stop placement menubar_golden container_opens drag_undo screenshot_matches
                  wire_connect mouse_synth_heard knob_panel_heard panel_tab_group_roundtrip
                  list_entry_pick reopen_release reopen_release_wm program_bar_steps program_bar_steps_wm
                  pane_frame_whole pane_frame_whole_wm)
      kv_window_case(${_case} ${_kv_suite} ${_case})
      set_tests_properties(window.${_case} PROPERTIES TIMEOUT 600
                           ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>;KV_KNOB_PANEL_DOCUMENT=$<TARGET_FILE:kv_knob_panel_document>;KV_PANEL_TAB_GROUP_DOCUMENT=$<TARGET_FILE:kv_panel_tab_group_document>;KV_LIST_ENTRY_DOCUMENT=$<TARGET_FILE:kv_list_entry_document>")
    endforeach()
    # Heard through a JACK server of its own: skipped where the JACK tools or numpy are missing.
    set_tests_properties(window.mouse_synth_heard window.knob_panel_heard window.reopen_release
                       window.reopen_release_wm PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
    # A hosted plug-in's editor in its pane, our fixture's and an LSP one.
    if(TARGET kv_vst_fixture_editor AND KV_X11_LIBRARY)
      add_executable(kv_vst_editor_window ${CMAKE_CURRENT_LIST_DIR}/xvfb/vst_editor_window.cpp)
      target_link_libraries(kv_vst_editor_window PRIVATE kv_shell ${KV_X11_LIBRARY})
      foreach(_case vst_editor_parent vst_editor_cycles)
        kv_window_case(${_case} ${_kv_suite} ${_case})
        set_tests_properties(window.${_case} PROPERTIES TIMEOUT 300
                             SKIP_REGULAR_EXPRESSION "SKIPPED:"
                             ENVIRONMENT "KV_VST_EDITOR_WINDOW=$<TARGET_FILE:kv_vst_editor_window>;KV_VST_FIXTURE_EDITOR=$<TARGET_FILE:kv_vst_fixture_editor>")
      endforeach()
    endif()
    # A module's help page in the help window.
    kv_window_case(module_help_page ${CMAKE_CURRENT_LIST_DIR}/xvfb/help_window.py module_help_page)
    set_tests_properties(window.module_help_page PROPERTIES TIMEOUT 600)
    # The Preferences sheet.
    kv_window_case(preferences_general ${CMAKE_CURRENT_LIST_DIR}/xvfb/preferences_window.py preferences_general)
    set_tests_properties(window.preferences_general PROPERTIES TIMEOUT 600)
    # The first scan of Debian's VST folder: progress, a menu that opens meanwhile, Cancel; at the
    # first start and after Preferences named the folder; on the bare display and under openbox
    # (skipped where openbox is missing).
    foreach(_wm bare wm)
      kv_window_case(first_plugin_scan_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/plugin_scan_window.py first_scan ${_wm})
      kv_window_case(plugin_scan_from_preferences_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/plugin_scan_window.py scan_from_preferences ${_wm})
      set_tests_properties(window.first_plugin_scan_${_wm} window.plugin_scan_from_preferences_${_wm} PROPERTIES
                           TIMEOUT 600
                           SKIP_REGULAR_EXPRESSION "SKIPPED:")
    endforeach()
  else()
    message(STATUS "Xvfb, xdotool or xwd missing: the window tests on a real display are left out")
  endif()
endif()

# A hosted plug-in's panel, our fixture's table under the program selector bar, worked with real X
# input on the bare display and under openbox (skipped where openbox is missing): a knob dragged and
# a value typed, heard through a JACK server of the case's own (skipped without the JACK tools,
# numpy or scipy); the program stepped by the bar's arrows and picked from its list.
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case table_heard program_bar)
    foreach(_wm bare wm)
      kv_window_case(plugin_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/plugin_pane_cases.py ${_case} ${_wm})
      set_tests_properties(window.plugin_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                           ENVIRONMENT "KV_VST_FIXTURE=$<TARGET_FILE:kv_vst_fixture>;KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
    endforeach()
  endforeach()
endif()

# The commands a user is shown, chosen with real X input: Insert > Prefab..., Lock Module, Undo
# Enabled with the named Undo and Redo items and their keys, an insert from the menu bar that a
# later Undo keeps; each case once on the bare display
# and once under a window manager of its own (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  add_executable(kv_command_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/command_document.cpp)
  target_link_libraries(kv_command_document PRIVATE kv_shell)
  target_include_directories(kv_command_document PRIVATE ${CMAKE_SOURCE_DIR})
  foreach(_case prefab_insert prefab_in_view lock_module undo_enabled insert_drag_undo)
    foreach(_wm bare wm)
      kv_window_case(${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/command_cases.py ${_case} ${_wm})
      set_tests_properties(window.${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                           ENVIRONMENT "KV_COMMAND_DOCUMENT=$<TARGET_FILE:kv_command_document>;KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
    endforeach()
  endforeach()
endif()

# Keys typed into the panes' fields with real X key events, on the bare display and again with
# openbox managing it (those cases are skipped where openbox is missing). The property pane's
# cases play through a JACK server of their own (skipped where the JACK tools or numpy are
# missing); the automation pane's read the saved release back through kv_knob_panel_document. A
# JACK server ended while the program plays through it is shown, and the program stays.
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case keys_property_pane keys_property_pane_wm keys_automation_pane keys_automation_pane_wm
                jack_lost_while_playing jack_lost_while_playing_wm)
    kv_window_case(${_case} ${_kv_suite} ${_case})
    set_tests_properties(window.${_case} PROPERTIES TIMEOUT 600
                         SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_KNOB_PANEL_DOCUMENT=$<TARGET_FILE:kv_knob_panel_document>")
  endforeach()
endif()

# Drawn panel controls: the CPU history while the program plays through a JACK
# server of the case's own (skipped without the JACK tools), a module's line and, in a container of
# eight voices, the squares of its engine copies (the second on the bare display and under openbox,
# skipped where openbox is missing); and the envelope editor's row of edit boxes typed into with
# real keys.
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  # The envelope case opens a document made by this tool and reads back the points it saved.
  add_executable(kv_envelope_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/envelope_document.cpp)
  target_link_libraries(kv_envelope_document PRIVATE kv_shell)
  target_include_directories(kv_envelope_document PRIVATE ${CMAKE_SOURCE_DIR})
  foreach(_case cpu_history_playing cpu_history_voices cpu_history_voices_wm envelope_row_typed)
    kv_window_case(${_case} ${CMAKE_CURRENT_LIST_DIR}/xvfb/panel_cases.py ${_case})
    set_tests_properties(window.${_case} PROPERTIES TIMEOUT 600
                         SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>;KV_ENVELOPE_DOCUMENT=$<TARGET_FILE:kv_envelope_document>")
  endforeach()
endif()

# Playing a front panel as a user finds out how: Main's own panel opened from its structure view,
# Lock Module chosen with the panel in front, a knob turned by a real drag and heard through a JACK
# server of the case's own (skipped without the JACK tools or numpy); on the bare display and under
# openbox (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  add_executable(kv_panel_play_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/panel_play_document.cpp)
  target_link_libraries(kv_panel_play_document PRIVATE kv_shell)
  target_include_directories(kv_panel_play_document PRIVATE ${CMAKE_SOURCE_DIR})
  foreach(_wm bare wm)
    kv_window_case(panel_play_locked_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/panel_play_cases.py locked_main_panel ${_wm})
    set_tests_properties(window.panel_play_locked_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_PANEL_PLAY_DOCUMENT=$<TARGET_FILE:kv_panel_play_document>")
  endforeach()
endif()

# Document windows inside the main window: opened beside a maximised one, cascaded and tiled with
# every title bar painted, and context menus on every right click; each case once on the bare
# display and once under openbox (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case maximised_open cascade_tile context_menus)
    foreach(_wm bare wm)
      kv_window_case(mdi_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/mdi_cases.py ${_case} ${_wm})
      set_tests_properties(window.mdi_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:")
    endforeach()
  endforeach()
endif()

# Edits made while the program plays, heard through a JACK server of the case's own (skipped
# without the JACK tools or numpy): a waveform chosen in the property pane, heard within 100 ms of
# the choice; the voices' release slider dragged on their panel, each note's tail longer than the
# last. Once on the bare display and once under openbox (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case waveform_heard release_slider)
    foreach(_wm bare wm)
      kv_window_case(live_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/live_edit_cases.py ${_case} ${_wm})
      set_tests_properties(window.live_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                           ENVIRONMENT "KV_KNOB_PANEL_DOCUMENT=$<TARGET_FILE:kv_knob_panel_document>")
    endforeach()
  endforeach()
endif()

# What the window tells and keeps, with real X input: the status bar and Stop after a document
# opened while playing, with a MIDI connection made by hand standing again after the restart (a
# JACK server of the case's own; skipped without the JACK tools); a folder typed into File
# Locations; Space on a focused check box of a pane; one click on a field of a window behind
# another. Each on the bare display and under openbox
# (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case open_while_playing folder_typed space_check_box first_click_field)
    foreach(_wm bare wm)
      kv_window_case(state_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/state_cases.py ${_case} ${_wm})
      set_tests_properties(window.state_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:")
    endforeach()
  endforeach()
endif()

# Hosted plug-ins' editors and the document that goes after them: amsynth and a few DPF and LSP
# plug-ins inserted, their editors opened and the document replaced with File > New, on the bare
# display and under openbox (skipped where openbox or Debian's plug-ins are missing); and the
# rest of Debian's DPF plug-ins and a sample of the LSP ones replaced one after another through
# kv_vst_editor_window.
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_wm bare wm)
    kv_window_case(editor_new_after_editor_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/editor_replace_cases.py new_after_editor ${_wm})
    set_tests_properties(window.editor_new_after_editor_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
  endforeach()
  if(TARGET kv_vst_editor_window)
    kv_window_case(editor_replace_each ${CMAKE_CURRENT_LIST_DIR}/xvfb/editor_replace_cases.py replace_each bare)
    set_tests_properties(window.editor_replace_each PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_VST_EDITOR_WINDOW=$<TARGET_FILE:kv_vst_editor_window>")
  endif()
endif()

# Hosted plug-ins' editors come up in front of Main and active, with the main window and Main's
# view each maximised and not, and again when opened while Main is in front of them; on the bare
# display and under openbox (skipped where openbox or Debian's plug-ins are missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_wm bare wm)
    kv_window_case(editor_in_front_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/editor_front_cases.py editor_in_front ${_wm})
    set_tests_properties(window.editor_in_front_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
  endforeach()
endif()

# A hosted plug-in inserted and wired while the program plays is heard without a restart, through
# a JACK server of the case's own: an effect inserted through the structure view's context menu and
# through the menu bar's Insert menu, a synth played from MIDI, an effect inside a container of
# voices; on the bare display and under openbox (skipped where openbox, the JACK tools, numpy or
# Debian's plug-ins are missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case context_menu menu_bar instrument polyphonic)
    foreach(_wm bare wm)
      kv_window_case(vst_live_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/vst_live_cases.py ${_case} ${_wm})
      set_tests_properties(window.vst_live_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                           ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
    endforeach()
  endforeach()
endif()

# Hosted plug-ins that never return from a call, in the window program: one stuck when the engine
# switches it on (a box that offers to save), one stuck in its open on the main thread (a box from
# a process of the program's own); each on the bare display and under openbox (skipped where
# openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  add_executable(kv_plugin_hang_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/plugin_hang_document.cpp)
  target_link_libraries(kv_plugin_hang_document PRIVATE kv_shell)
  target_include_directories(kv_plugin_hang_document PRIVATE ${CMAKE_SOURCE_DIR})
  foreach(_case engine_hang open_hang slow_open)
    foreach(_wm bare wm)
      kv_window_case(plugin_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/plugin_hang_cases.py ${_case} ${_wm})
      set_tests_properties(window.plugin_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                           ENVIRONMENT "KV_PLUGIN_HANG_DOCUMENT=$<TARGET_FILE:kv_plugin_hang_document>;KV_VST_FIXTURE_HANG_RESUME=$<TARGET_FILE:kv_vst_fixture_hang_resume>;KV_VST_FIXTURE_HANG_OPEN=$<TARGET_FILE:kv_vst_fixture_hang_open>;KV_VST_FIXTURE_SLOW_OPEN=$<TARGET_FILE:kv_vst_fixture_slow_open>;KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
    endforeach()
  endforeach()
endif()

# A structure view scrolled by the wheel and by its bar's arrow moves a module's own child window
# (the Soundfont Player's display) with the contents; on the bare display and under openbox
# (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_wm bare wm)
    kv_window_case(child_window_scrolls_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/scroll_cases.py
                   child_window_scrolls ${_wm})
    set_tests_properties(window.child_window_scrolls_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>")
  endforeach()
endif()
# The cases that play through a JACK server of their own run in two lines of turns: a machine
# holds only a few JACK servers at once (jackd refuses the next with "Too many servers already
# active"), and many servers recording side by side on a loaded machine have lost a recording;
# each server runs its clients in step, so two at once keep up. They are most of the window cases'
# time, so they are put first in the queue (a cost, which ctest's own record of earlier runs
# replaces) and their lines run beside everything else from the start. The list holds each case's
# bare and openbox variants side by side. A new case that starts a JACK server joins this list.
# The cases whose servers share a name share a line: two at once would need a second name, and
# every name a server leaves behind on a loaded machine takes one of the machine's few slots.
set(_kv_jack_line_1 reopen_release reopen_release_wm live_release_slider_bare live_release_slider_wm
                    plugin_table_heard_bare plugin_table_heard_wm cpu_history_voices cpu_history_voices_wm
                    panel_play_locked_bare panel_play_locked_wm mouse_synth_heard keys_property_pane
                    keys_property_pane_wm live_waveform_heard_bare live_waveform_heard_wm)
foreach(_case mouse_synth_heard knob_panel_heard keys_property_pane keys_property_pane_wm reopen_release
              reopen_release_wm jack_lost_while_playing jack_lost_while_playing_wm cpu_history_playing
              cpu_history_voices cpu_history_voices_wm panel_play_locked_bare panel_play_locked_wm
              live_waveform_heard_bare live_waveform_heard_wm live_release_slider_bare live_release_slider_wm
              state_open_while_playing_bare state_open_while_playing_wm editor_new_after_editor_bare
              editor_new_after_editor_wm vst_live_context_menu_bare vst_live_context_menu_wm
              vst_live_menu_bar_bare vst_live_menu_bar_wm vst_live_instrument_bare vst_live_instrument_wm
              vst_live_polyphonic_bare vst_live_polyphonic_wm plugin_table_heard_bare plugin_table_heard_wm)
  if(TEST window.${_case})
    set(_kv_line 0)
    if(_case IN_LIST _kv_jack_line_1)
      set(_kv_line 1)
    endif()
    set_tests_properties(window.${_case} PROPERTIES RESOURCE_LOCK kv_jack_${_kv_line} COST 1000)
  endif()
endforeach()
# The longest of the others start next, so that none of them is left running alone at the end.
foreach(_case editor_in_front_bare editor_in_front_wm editor_replace_each)
  if(TEST window.${_case})
    set_tests_properties(window.${_case} PROPERTIES COST 500)
  endif()
endforeach()
# What a hosted plug-in's editors leave of the display connections they open: our fixture whose
# editors each leave one, in the window program, on the bare display and under openbox.
if(TARGET korvantis AND TARGET kv_vst_fixture_editor_leaves_display AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL
   AND KV_XWD)
  foreach(_wm bare wm)
    kv_window_case(editor_left_connections_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/editor_connection_cases.py
                   left_connections ${_wm})
    set_tests_properties(window.editor_left_connections_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_INSERT_MENU_LISTING=$<TARGET_FILE:kv_insert_menu_listing>;KV_VST_FIXTURE_EDITOR_LEAVES_DISPLAY=$<TARGET_FILE:kv_vst_fixture_editor_leaves_display>")
  endforeach()
endif()

# A text typed into a front panel's text entry and Return, seen on the panel and in the saved
# document, on the bare display and under openbox (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  foreach(_case text_entry_typed text_entry_typed_wm)
    kv_window_case(${_case} ${_kv_suite} ${_case})
    set_tests_properties(window.${_case} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                         ENVIRONMENT "KV_LIST_ENTRY_DOCUMENT=$<TARGET_FILE:kv_list_entry_document>")
  endforeach()
endif()

# The drawn-elements checks once more with the toolkit on a real X display (tall_display.py): each
# element judged by the pixels the display shows, so that what never reaches the screen is named.
# One entry per check and half of the catalogue, so that they run side by side. Left out where
# xwininfo is missing (scripts/deps.sh installs it).
find_program(KV_XWININFO xwininfo)
if(TARGET kv_shell_tests AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XWD AND KV_XWININFO)
  foreach(_check property_panes_0:*DrawnElementsTest.*PropertyPane*/0 property_panes_1:*DrawnElementsTest.*PropertyPane*/1
                 panels_0:*DrawnElementsTest.*OfThePanel*/0 panels_1:*DrawnElementsTest.*OfThePanel*/1
                 plugin_panes:VstPanelWindowTest.*)
    string(REPLACE ":" ";" _check ${_check})
    list(GET _check 0 _name)
    list(GET _check 1 _filter)
    add_test(NAME window.drawn_elements_${_name}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/xvfb/tall_display.py
                     ${CMAKE_BINARY_DIR}/xvfb/drawn_elements_${_name} $<TARGET_FILE:kv_shell_tests>
                     --gtest_filter=${_filter})
    set_tests_properties(window.drawn_elements_${_name} PROPERTIES TIMEOUT 600
                         ENVIRONMENT "KV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  endforeach()
  # The editor pane, whose plug-in opens a window of its own on the display.
  if(TARGET kv_vst_fixture_editor)
    add_executable(kv_editor_pane_display_tests ${CMAKE_CURRENT_LIST_DIR}/xvfb/editor_pane_display_test.cpp)
    target_link_libraries(kv_editor_pane_display_tests PRIVATE kv_shell GTest::gtest GTest::gtest_main kv_test_support)
    target_compile_options(kv_editor_pane_display_tests PRIVATE ${KV_TEST_CODE_FLAGS})
    target_compile_definitions(kv_editor_pane_display_tests PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               KV_VST_FIXTURE_EDITOR_PATH="$<TARGET_FILE:kv_vst_fixture_editor>")
    add_dependencies(kv_editor_pane_display_tests kv_vst_fixture_editor)
    add_test(NAME window.drawn_elements_editor_pane
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/xvfb/tall_display.py
                     ${CMAKE_BINARY_DIR}/xvfb/drawn_elements_editor_pane $<TARGET_FILE:kv_editor_pane_display_tests>)
    set_tests_properties(window.drawn_elements_editor_pane PROPERTIES TIMEOUT 600
                         ENVIRONMENT "KV_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  endif()
endif()

# List memories wired into each other, with real X input: a chain of 1,000 (each one's List Out
# into the next one's Value) opened from the command line, painted, answering a click and closed
# again; List Outs dragged back into their own chain's Value by the mouse (loops), the wires drawn,
# another program picked and a name typed, saved with keys and opened again. Each on the bare
# display and under openbox (skipped where openbox is missing).
if(TARGET korvantis AND KV_WINDOW_TESTS AND KV_XVFB AND KV_XDOTOOL AND KV_XWD)
  add_executable(kv_list_memory_document ${CMAKE_CURRENT_LIST_DIR}/xvfb/list_memory_document.cpp)
  target_link_libraries(kv_list_memory_document PRIVATE kv_shell)
  target_include_directories(kv_list_memory_document PRIVATE ${CMAKE_SOURCE_DIR})
  foreach(_case long_chain loop_wired)
    foreach(_wm bare wm)
      kv_window_case(list_memory_${_case}_${_wm} ${CMAKE_CURRENT_LIST_DIR}/xvfb/list_memory_cases.py ${_case} ${_wm})
      set_tests_properties(window.list_memory_${_case}_${_wm} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                           ENVIRONMENT "KV_LIST_MEMORY_DOCUMENT=$<TARGET_FILE:kv_list_memory_document>")
    endforeach()
  endforeach()
endif()

# Keep this last: it reaches every case registered above.
# The cases under openbox run in two lines of turns too: many side by side on a loaded machine, each
# with its own display and window manager, missed windows and keys that they see one at a time.
get_property(_kv_tests DIRECTORY PROPERTY TESTS)
set(_kv_wm_count 0)
foreach(_test ${_kv_tests})
  if(_test MATCHES "^window\\..*_wm$")
    math(EXPR _kv_line "${_kv_wm_count} % 2")
    math(EXPR _kv_wm_count "${_kv_wm_count} + 1")
    set_property(TEST ${_test} APPEND PROPERTY RESOURCE_LOCK kv_wm_${_kv_line})
    # Next in the queue after the JACK cases, so that these lines too run beside everything else
    # from the start instead of alone at the end.
    get_property(_kv_cost TEST ${_test} PROPERTY COST)
    if(NOT _kv_cost)
      set_property(TEST ${_test} PROPERTY COST 800)
    endif()
  endif()
endforeach()
