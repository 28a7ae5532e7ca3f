# The ALSA sequencer. Without a sequencer at run time (no /dev/snd/seq) the device lists are empty.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_MIDI_LIBS REQUIRED IMPORTED_TARGET alsa)
target_link_libraries(${name} PRIVATE PkgConfig::KV_MIDI_LIBS)
