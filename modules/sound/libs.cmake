# Signal values reach float-to-integer conversions here (pitch, phase, widths): the sanitizer
# build also traps a conversion that overflows, which -fsanitize=undefined leaves out.
if(KV_SANITIZE)
  target_compile_options(kv_modules_sound PRIVATE -fsanitize=float-cast-overflow
                                                  -fno-sanitize-recover=float-cast-overflow)
endif()
# Loops here come in versions built for AVX2 and AVX-512 beside the plain one, and every version
# must give the same bits. Those instruction sets bring fused multiply-add, which a compiler may
# otherwise use for a product and a sum (one rounding instead of two).
target_compile_options(kv_modules_sound PRIVATE -ffp-contract=off)
