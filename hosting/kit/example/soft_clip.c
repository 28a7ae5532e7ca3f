/* An example module built with the module kit: a soft clipper. Its output is tanh(drive x input),
 * which stays within +-1 (10 volts) however hard it is driven and is nearly linear for small
 * signals. Its drawn face shows that curve for the current drive. */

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

enum { k_drive_plug = 2 };

/* The curve from input -1 to 1 (left to right) to output -1 to 1 (bottom to top), over a grey
 * straight line that marks the unclipped signal. */
static void soft_clip_paint(kv_kit_gui* gui, const ModuleDrawContext* draw,
                            const ModuleVisualRecord* visual) {
    void* c = draw->context;
    const int32_t w = visual->width;
    const int32_t h = visual->height;
    const float drive = kv_kit_plug_float(gui, k_drive_plug);
    draw->fill_rect(c, 0, 0, w, h, 0x00201810u);
    draw->line(c, 0, h / 2, w, h / 2, 0x00404040u, 1);
    draw->line(c, w / 2, 0, w / 2, h, 0x00404040u, 1);
    draw->line(c, 0, h - 1, w - 1, 0, 0x00606060u, 1);
    int32_t last_x = 0;
    int32_t last_y = 0;
    for (int32_t x = 0; x < w; ++x) {
        const float in = 2.0f * (float)x / (float)(w - 1) - 1.0f;
        const float out = tanhf(drive * in);
        const int32_t y = (int32_t)lrintf((1.0f - out) * 0.5f * (float)(h - 1));
        if (x > 0) draw->line(c, last_x, last_y, x, y, 0x0000C0FFu, 2);
        last_x = x;
        last_y = y;
    }
    draw->frame_rect(c, 0, 0, w, h, 0x00808080u);
}

static const kv_kit_face k_soft_clip_face = {.width = 64, .height = 48, .paint = soft_clip_paint};

static const kv_kit_type k_types[] = {{
    .name = "Soft Clip",
    .id = "Kit Soft Clip",
    .description = "Rounds off loud signals: tanh(Drive x input). An example of the module kit.",
    .pins = k_soft_clip_pins,
    .pin_count = (int32_t)(sizeof k_soft_clip_pins / sizeof k_soft_clip_pins[0]),
    .state_size = sizeof(soft_clip),
    .process = soft_clip_process,
    .face = &k_soft_clip_face,
}};

KV_KIT_EXPORT_TYPES(k_types)
