# The module rig: any catalogue module run offline in a real engine container. Every module test
# suite links it; it brings the whole built-in catalogue along.
add_library(kv_module_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/module_rig.cpp)
target_link_libraries(kv_module_rig PUBLIC kv_engine_harness kv_editors GTest::gtest)
target_include_directories(kv_module_rig PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
foreach(_suite kv_modules_sound_tests kv_modules_control_tests)
  if(TARGET ${_suite})
    target_link_libraries(${_suite} PRIVATE kv_module_rig)
  endif()
endforeach()

# kv_render: plays a document offline into a WAV file (see render_tool.cpp). A test tool.
add_executable(kv_render ${CMAKE_CURRENT_LIST_DIR}/render_tool.cpp)
target_link_libraries(kv_render PRIVATE kv_editors)
target_include_directories(kv_render PRIVATE ${CMAKE_SOURCE_DIR})
# Plug-ins are scanned by the program's scan helper, as the program does.
if(TARGET korvantis-plugin-scan)
  add_dependencies(kv_render korvantis-plugin-scan)
  target_compile_definitions(kv_render PRIVATE KV_PLUGIN_SCAN_HELPER_PATH="$<TARGET_FILE:korvantis-plugin-scan>")
endif()

# kv_make_examples: writes the documents of examples/ through the document model.
add_executable(kv_make_examples ${CMAKE_CURRENT_LIST_DIR}/make_examples.cpp)
target_link_libraries(kv_make_examples PRIVATE kv_editors)
target_include_directories(kv_make_examples PRIVATE ${CMAKE_SOURCE_DIR})
if(TARGET kv_modules_sound_tests)
  add_dependencies(kv_modules_sound_tests kv_make_examples)
  target_compile_definitions(kv_modules_sound_tests PRIVATE KV_MAKE_EXAMPLES_PATH="$<TARGET_FILE:kv_make_examples>")
endif()

if(TARGET kv_modules_sound_tests)
  add_dependencies(kv_modules_sound_tests kv_render)
  target_compile_definitions(kv_modules_sound_tests PRIVATE KV_RENDER_PATH="$<TARGET_FILE:kv_render>")
endif()

# kv_sf2_presets: lists the presets of a SoundFont bank. A test tool.
add_executable(kv_sf2_presets ${CMAKE_CURRENT_LIST_DIR}/sf2_presets_tool.cpp)
target_link_libraries(kv_sf2_presets PRIVATE kv_modules_sound)
target_include_directories(kv_sf2_presets PRIVATE ${CMAKE_SOURCE_DIR})
if(TARGET kv_modules_sound_tests)
  add_dependencies(kv_modules_sound_tests kv_sf2_presets)
  target_compile_definitions(kv_modules_sound_tests PRIVATE KV_SF2_PRESETS_PATH="$<TARGET_FILE:kv_sf2_presets>")
endif()

# kv_make_bench: writes the documents and songs of the engine benchmarks in bench/peers/.
add_executable(kv_make_bench ${CMAKE_CURRENT_LIST_DIR}/make_bench_documents.cpp)
target_link_libraries(kv_make_bench PRIVATE kv_editors)
target_include_directories(kv_make_bench PRIVATE ${CMAKE_SOURCE_DIR})
if(TARGET kv_modules_sound_tests)
  add_dependencies(kv_modules_sound_tests kv_make_bench)
  target_compile_definitions(kv_modules_sound_tests PRIVATE KV_MAKE_BENCH_PATH="$<TARGET_FILE:kv_make_bench>")
endif()

# The in-process sound and MIDI devices with a virtual clock: test code only, so no program links
# them.
add_library(kv_fake_devices STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_audio.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_midi.cpp)
target_link_libraries(kv_fake_devices PUBLIC kv_platform_audio kv_platform_midi)
target_include_directories(kv_fake_devices PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
foreach(_t kv_platform_audio_tests kv_platform_midi_tests)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE kv_fake_devices)
  endif()
endforeach()
