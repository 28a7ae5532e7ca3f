# ALSA PCM and the JACK client library. Only the development files are needed to build: a JACK
# server is looked for at run time, and its absence only empties the host's driver list.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_AUDIO_LIBS REQUIRED IMPORTED_TARGET alsa jack)
target_link_libraries(${name} PRIVATE PkgConfig::KV_AUDIO_LIBS)
