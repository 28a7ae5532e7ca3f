# Signal values reach float-to-integer conversions here (pitch, phase, widths): the sanitizer
# build also traps a conversion that overflows, which -fsanitize=undefined leaves out.
if(KV_SANITIZE)
  target_compile_options(kv_modules_sound PRIVATE -fsanitize=float-cast-overflow
                                                  -fno-sanitize-recover=float-cast-overflow)
endif()
