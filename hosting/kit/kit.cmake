# The module kit's example, built as a module plug-in library ("kit_soft_clip.kvp" beside the
# other build products). Only the kit and the interface header go into it.
add_library(kv_kit_soft_clip MODULE ${CMAKE_CURRENT_LIST_DIR}/example/soft_clip.c
                                    ${CMAKE_CURRENT_LIST_DIR}/kv_module_kit.c)
target_include_directories(kv_kit_soft_clip PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_kit_soft_clip PRIVATE m)
set_target_properties(kv_kit_soft_clip PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden
                                                  PREFIX "" OUTPUT_NAME kit_soft_clip SUFFIX ".kvp")
