# Module plug-in libraries for the engine wrapper's tests: one C source in two generations.
foreach(_variant "kv_wrapper_fixture_new:" "kv_wrapper_fixture_old:KV_FIXTURE_OLD"
                 "kv_wrapper_fixture_crash:KV_FIXTURE_CRASH_AT_LOAD"
                 "kv_wrapper_fixture_crash_process:KV_FIXTURE_CRASH_PROCESS"
                 "kv_wrapper_fixture_hang_process:KV_FIXTURE_HANG_PROCESS"
                 "kv_wrapper_fixture_hang_open:KV_FIXTURE_HANG_OPEN"
                 "kv_wrapper_fixture_overrun:KV_FIXTURE_OVERRUN=65536"
                 "kv_wrapper_fixture_overrun_crash:KV_FIXTURE_OVERRUN_THEN_CRASH")
  string(REPLACE ":" ";" _parts "${_variant}")
  list(GET _parts 0 _name)
  list(LENGTH _parts _n)
  add_library(${_name} MODULE ${CMAKE_CURRENT_LIST_DIR}/wrapper_fixture/wrapper_fixture.c)
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${_name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden)
  if(_n GREATER 1)
    list(GET _parts 1 _definition)
    if(_definition)
      target_compile_definitions(${_name} PRIVATE ${_definition})
    endif()
  endif()
  if(TARGET kv_hosting_tests)
    string(TOUPPER "${_name}" _upper)
    add_dependencies(kv_hosting_tests ${_name})
    target_compile_definitions(kv_hosting_tests PRIVATE "${_upper}_PATH=\"$<TARGET_FILE:${_name}>\"")
  endif()
endforeach()
if(TARGET kv_hosting_tests)
  # The module families are registered from their one list, which lives with the module editors.
  target_link_libraries(kv_hosting_tests PRIVATE kv_engine_harness kv_editors)
endif()
# The same library rebuilt with another version, which a reload picks up.
add_library(kv_wrapper_fixture_v2 MODULE ${CMAKE_CURRENT_LIST_DIR}/wrapper_fixture/wrapper_fixture.c)
target_include_directories(kv_wrapper_fixture_v2 PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(kv_wrapper_fixture_v2 PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden)
target_compile_definitions(kv_wrapper_fixture_v2 PRIVATE KV_FIXTURE_VERSION=2)
if(TARGET kv_hosting_tests)
  add_dependencies(kv_hosting_tests kv_wrapper_fixture_v2)
  target_compile_definitions(kv_hosting_tests PRIVATE KV_WRAPPER_FIXTURE_V2_PATH="$<TARGET_FILE:kv_wrapper_fixture_v2>")
endif()
# The scan helper loads each plug-in library first, beside the program.
if(TARGET kv_hosting_tests AND TARGET korvantis-plugin-scan)
  add_dependencies(kv_hosting_tests korvantis-plugin-scan)
  target_compile_definitions(kv_hosting_tests PRIVATE KV_PLUGIN_SCAN_HELPER_PATH="$<TARGET_FILE:korvantis-plugin-scan>")
endif()
# The module kit's example, rendered by kv_render and judged by numpy.
if(TARGET kv_hosting_tests)
  add_dependencies(kv_hosting_tests kv_kit_soft_clip kv_render)
  target_compile_definitions(kv_hosting_tests PRIVATE KV_KIT_SOFT_CLIP_PATH="$<TARGET_FILE:kv_kit_soft_clip>"
                                                      KV_RENDER_PATH="$<TARGET_FILE:kv_render>"
                                                      KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# The Insert menu offers the example from a module folder.
if(TARGET kv_shell_tests)
  add_dependencies(kv_shell_tests kv_kit_soft_clip)
  target_compile_definitions(kv_shell_tests PRIVATE KV_KIT_SOFT_CLIP_PATH="$<TARGET_FILE:kv_kit_soft_clip>")
endif()

# VST 2 plug-ins of our own for the hosting tests: one C source, one library per variant
# (name:definitions, the definitions joined by commas). Each library's path reaches the tests as
# <NAME>_PATH.
set(_vst_fixture_variants
  "kv_vst_fixture:"
  "kv_vst_fixture_chunks:KV_VST_CHUNKS"
  "kv_vst_fixture_old:KV_VST_OLD"
  "kv_vst_fixture_rnbw:KV_VST_RNBW"
  "kv_vst_fixture_no_entry:KV_VST_NO_ENTRY"
  "kv_vst_fixture_bad_magic:KV_VST_BAD_MAGIC"
  "kv_vst_fixture_pro52:KV_VST_BROKEN_REPLACING,KV_VST_NAME=\"Pro-52 Edition\""
  "kv_vst_fixture_sampletank:KV_VST_NAME=\"SampleTank Free\""
  "kv_vst_fixture_many:KV_VST_MANY_PARAMS"
  "kv_vst_fixture_huge_params:KV_VST_HUGE_COUNT=numParams"
  "kv_vst_fixture_huge_programs:KV_VST_HUGE_COUNT=numPrograms"
  "kv_vst_fixture_huge_inputs:KV_VST_HUGE_COUNT=numInputs"
  "kv_vst_fixture_huge_outputs:KV_VST_HUGE_COUNT=numOutputs"
  "kv_vst_fixture_crash:KV_VST_CRASH_PROCESS"
  "kv_vst_fixture_hang:KV_VST_HANG_PROCESS"
  "kv_vst_fixture_hang_open:KV_VST_HANG_OPEN"
  "kv_vst_fixture_hang_resume:KV_VST_HANG_RESUME"
  "kv_vst_fixture_overrun_8:KV_VST_OVERRUN=8"
  "kv_vst_fixture_overrun_1024:KV_VST_OVERRUN=1024"
  "kv_vst_fixture_overrun_4096:KV_VST_OVERRUN=4096"
  "kv_vst_fixture_overrun_65536:KV_VST_OVERRUN=65536"
  "kv_vst_fixture_underrun_8:KV_VST_OVERRUN=-8"
  "kv_vst_fixture_underrun_1024:KV_VST_OVERRUN=-1024"
  "kv_vst_fixture_underrun_65536:KV_VST_OVERRUN=-65536"
  "kv_vst_fixture_thread_crash:KV_VST_THREAD_CRASH"
  "kv_vst_fixture_helper_crash:KV_VST_HELPER_CRASH"
  "kv_vst_fixture_slow_open:KV_VST_SLOW_OPEN=9"
  "kv_vst_fixture_open_params:KV_VST_OPEN_COUNT=numParams,KV_VST_OPEN_VALUE=20000000"
  "kv_vst_fixture_open_params_max:KV_VST_OPEN_COUNT=numParams,KV_VST_OPEN_VALUE=2147483647"
  "kv_vst_fixture_open_inputs:KV_VST_OPEN_COUNT=numInputs,KV_VST_OPEN_VALUE=100000"
  "kv_vst_fixture_open_outputs:KV_VST_OPEN_COUNT=numOutputs,KV_VST_OPEN_VALUE=100000"
  "kv_vst_fixture_resume_inputs:KV_VST_RESUME_COUNT=numInputs"
  "kv_vst_fixture_late_inputs:KV_VST_LATE_COUNT=numInputs"
  "kv_vst_fixture_late_outputs:KV_VST_LATE_COUNT=numOutputs"
  "kv_vst_fixture_idle_on_close:KV_VST_IDLE_ON_CLOSE"
  "kv_vst_fixture_editor_leaves:KV_VST_SOCKET_EDITOR=1"
  "kv_vst_fixture_editor_keeps:KV_VST_SOCKET_EDITOR=2")
# With an editor that opens a window of its own on the display (the window cases use it).
find_library(KV_X11_LIBRARY X11)
if(KV_X11_LIBRARY)
  list(APPEND _vst_fixture_variants "kv_vst_fixture_editor:KV_VST_X11_EDITOR"
       "kv_vst_fixture_editor_leaves_display:KV_VST_X11_EDITOR,KV_VST_LEAVES_DISPLAY")
endif()
# The library the helper-crash variant loads by itself.
add_library(kv_vst_fixture_helper MODULE ${CMAKE_CURRENT_LIST_DIR}/vst_fixture/vst_fixture_helper.c)
set_target_properties(kv_vst_fixture_helper PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden
                                                       PREFIX "" SUFFIX ".so")
find_package(Threads REQUIRED)
target_link_libraries(kv_vst_fixture_helper PRIVATE Threads::Threads)
set(_vst_fixture_targets kv_vst_fixture_helper)
set(_vst_fixture_paths)
foreach(_variant ${_vst_fixture_variants})
  string(REPLACE ":" ";" _parts "${_variant}")
  string(REPLACE "," ";" _parts "${_parts}")
  list(GET _parts 0 _name)
  list(REMOVE_AT _parts 0)
  add_library(${_name} MODULE ${CMAKE_CURRENT_LIST_DIR}/vst_fixture/vst_fixture.c)
  set_target_properties(${_name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden
                                            PREFIX "" SUFFIX ".so")
  target_link_libraries(${_name} PRIVATE m)
  if(_name MATCHES "^kv_vst_fixture_editor(_leaves_display)?$")
    target_link_libraries(${_name} PRIVATE ${KV_X11_LIBRARY})
  endif()
  if(_name STREQUAL "kv_vst_fixture_helper_crash")
    target_compile_definitions(${_name} PRIVATE KV_VST_HELPER_PATH="$<TARGET_FILE:kv_vst_fixture_helper>")
    target_link_libraries(${_name} PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(${_name} kv_vst_fixture_helper)
  endif()
  if(_parts)
    target_compile_definitions(${_name} PRIVATE ${_parts})
  endif()
  string(TOUPPER "${_name}" _upper)
  list(APPEND _vst_fixture_targets ${_name})
  list(APPEND _vst_fixture_paths "${_upper}_PATH=\"$<TARGET_FILE:${_name}>\"")
endforeach()

if(TARGET kv_hosting_tests)
  add_dependencies(kv_hosting_tests ${_vst_fixture_targets})
  target_compile_definitions(kv_hosting_tests PRIVATE ${_vst_fixture_paths})
endif()

# The engine side runs in the module rig and is judged by numpy.
if(TARGET kv_hosting_tests)
  target_link_libraries(kv_hosting_tests PRIVATE kv_module_rig)
endif()

# The drawn pictures of module plug-ins, shown by the panels in a real window.
if(TARGET kv_panels AND KV_WINDOW_TESTS)
  kv_test_folder(kv_hosting_drawn_tests tests/hosting/drawn kv_hosting kv_editors kv_panels APART)
  if(TARGET kv_hosting_drawn_tests)
    add_dependencies(kv_hosting_drawn_tests kv_wrapper_fixture_new kv_kit_soft_clip)
    target_compile_definitions(kv_hosting_drawn_tests
      PRIVATE KV_WRAPPER_FIXTURE_NEW_PATH="$<TARGET_FILE:kv_wrapper_fixture_new>"
              KV_KIT_SOFT_CLIP_PATH="$<TARGET_FILE:kv_kit_soft_clip>")
  endif()
endif()

# Loads each of Debian's plug-ins in a process of its own batch, for the sweep over all of them.
if(TARGET kv_hosting_tests)
  add_executable(kv_vst_partner_probe ${CMAKE_CURRENT_LIST_DIR}/vst_partner_probe/probe.cpp)
  target_link_libraries(kv_vst_partner_probe PRIVATE kv_hosting)
  add_dependencies(kv_hosting_tests kv_vst_partner_probe)
  target_compile_definitions(kv_hosting_tests PRIVATE KV_VST_PARTNER_PROBE_PATH="$<TARGET_FILE:kv_vst_partner_probe>")
endif()

# The hosted plug-in panes are shown around the fixture plug-in.
if(TARGET kv_shell_tests)
  add_dependencies(kv_shell_tests kv_vst_fixture)
  target_compile_definitions(kv_shell_tests PRIVATE KV_VST_FIXTURE_PATH="$<TARGET_FILE:kv_vst_fixture>")
endif()

# Fixtures that pass the scan and crash while the program itself loads them (a module plug-in
# and a hosted one), and the programs the record of such a crash is proved with.
add_library(kv_wrapper_fixture_crash_outside MODULE ${CMAKE_CURRENT_LIST_DIR}/wrapper_fixture/wrapper_fixture.c
                                                    ${CMAKE_CURRENT_LIST_DIR}/outside_scan_fixture/crash_outside_scan.c)
target_include_directories(kv_wrapper_fixture_crash_outside PRIVATE ${CMAKE_SOURCE_DIR})
add_library(kv_vst_fixture_crash_outside MODULE ${CMAKE_CURRENT_LIST_DIR}/vst_fixture/vst_fixture.c
                                                ${CMAKE_CURRENT_LIST_DIR}/outside_scan_fixture/crash_outside_scan.c)
target_link_libraries(kv_vst_fixture_crash_outside PRIVATE m)
set_target_properties(kv_vst_fixture_crash_outside PROPERTIES PREFIX "" SUFFIX ".so")
foreach(_name kv_wrapper_fixture_crash_outside kv_vst_fixture_crash_outside)
  set_target_properties(${_name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden)
  if(TARGET kv_hosting_tests)
    string(TOUPPER "${_name}" _upper)
    add_dependencies(kv_hosting_tests ${_name})
    target_compile_definitions(kv_hosting_tests PRIVATE "${_upper}_PATH=\"$<TARGET_FILE:${_name}>\"")
  endif()
endforeach()
if(TARGET kv_hosting_tests AND TARGET korvantis)
  add_dependencies(kv_hosting_tests korvantis)
  target_compile_definitions(kv_hosting_tests PRIVATE KORVANTIS_PATH="$<TARGET_FILE:korvantis>")
endif()
# The window program's start tells refused plug-ins in one box.
if(TARGET kv_shell_tests AND TARGET korvantis-plugin-scan)
  add_dependencies(kv_shell_tests kv_wrapper_fixture_crash korvantis-plugin-scan)
  target_compile_definitions(kv_shell_tests PRIVATE
    KV_WRAPPER_FIXTURE_CRASH_PATH="$<TARGET_FILE:kv_wrapper_fixture_crash>"
    KV_PLUGIN_SCAN_HELPER_PATH="$<TARGET_FILE:korvantis-plugin-scan>")
endif()
