/* An example module built with the module kit: a soft clipper. Its output is tanh(drive x input),
 * which stays within +-1 (10 volts) however hard it is driven and is nearly linear for small
 * signals. */

#include <math.h>

#include "hosting/kit/kv_module_kit.h"

typedef struct soft_clip {
    float* in;
    float* out;
    float drive; /* input gain before the curve; 1 leaves small signals as they are */
} soft_clip;

static const kv_kit_pin k_soft_clip_pins[] = {
    {"Signal In", 0, KV_PIN_AUDIO, "0", "", 0, KV_KIT_VARIABLE(soft_clip, in)},
    {"Signal Out", 1, KV_PIN_AUDIO, "", "", 0, KV_KIT_VARIABLE(soft_clip, out)},
    {"Drive", 0, KV_PIN_FLOAT, "2", "", 0, KV_KIT_VARIABLE(soft_clip, drive)},
};

static void soft_clip_process(kv_kit_module* module, int32_t offset, int32_t count) {
    soft_clip* s = (soft_clip*)module->state;
    if (s->in == NULL || s->out == NULL) return;
    for (int32_t i = offset; i < offset + count; ++i) s->out[i] = tanhf(s->drive * s->in[i]);
}

static const kv_kit_type k_types[] = {{
    .name = "Soft Clip",
    .id = "Kit Soft Clip",
    .description = "Rounds off loud signals: tanh(Drive x input). An example of the module kit.",
    .pins = k_soft_clip_pins,
    .pin_count = (int32_t)(sizeof k_soft_clip_pins / sizeof k_soft_clip_pins[0]),
    .state_size = sizeof(soft_clip),
    .process = soft_clip_process,
}};

KV_KIT_EXPORT_TYPES(k_types)
