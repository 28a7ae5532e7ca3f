# "OS Command" starts programs through the process layer.
target_link_libraries(kv_modules_control PUBLIC kv_platform_process)
