# The JACK test drives the server directly (buffer-size changes) through libjack.
if(TARGET kv_platform_audio_tests)
  target_link_libraries(kv_platform_audio_tests PRIVATE PkgConfig::KV_AUDIO_LIBS)
endif()
