/* A module plug-in for the engine wrapper's tests, written in C against the interface header. It
 * multiplies its audio input by its "Gain" and records every call the host makes into a fixed
 * table in memory (no allocation, no file: the host calls it on the audio path), which the test
 * reads through the exports at the end. KV_FIXTURE_OLD builds the old generation ("main");
 * KV_FIXTURE_VERSION=n a rebuild of the new one that says it is version n. */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>
#include <unistd.h>

#include "model/catalogue/module_plugin_abi.h"

#define EXPORT __attribute__((visibility("default")))

#if defined(KV_FIXTURE_OVERRUN_THEN_CRASH)
#define KV_FIXTURE_OVERRUN 65536
#endif

/* One call the host made: kind 'o' dispatcher opcode (a index, b value, c opt as an integer),
 * 'p' process (a offset, b count), 'e' event (a time, b type, c value, d value2, e plug). */
typedef struct fixture_call {
    char kind;
    int32_t opcode;
    int64_t a, b, c, d, e;
    void* object;
} fixture_call;

#define FIXTURE_CALLS 4096
static fixture_call g_calls[FIXTURE_CALLS];
static int g_count;
static int g_may_sleep;
static int g_destroyed;

static void record(char kind, int32_t opcode, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e,
                   void* object) {
    if (g_count == FIXTURE_CALLS) return;
    fixture_call* call = &g_calls[g_count++];
    call->kind = kind;
    call->opcode = opcode;
    call->a = a;
    call->b = b;
    call->c = c;
    call->d = d;
    call->e = e;
    call->object = object;
}

typedef struct fixture_state {
    kv_dispatcher_fn host;
    void* object; /* the object handed to the host callback */
    float* in;
    float* out;
    float gain;
    const char* label;
    const char* name;
    int32_t gui_only;
    int16_t shape;
    char last_label[64]; /* the label as the plug-in last saw it at an event */
} fixture_state;

static const PinProperties* pin_template(intptr_t index) {
    static const PinProperties pins[] = {
        {NULL, 0, KV_PIN_AUDIO, "In", "0", "", 0, 0},
        {NULL, 1, KV_PIN_AUDIO, "Out", "", "", 0, 0},
        {NULL, 0, KV_PIN_FLOAT, "Gain", "1", "", 0, 0},
        {NULL, 0, KV_PIN_MIDI, "MIDI In", "", "", 0, 0},
        {NULL, 0, KV_PIN_TEXT, "Label", "Caf\xe9", "", 0, 0},
        {NULL, 0, KV_PIN_INT, "GUI only", "0", "", KV_PIN_FLAG_NO_ENGINE_PLUG, 0},
        {NULL, 0, KV_PIN_MIDI, "MIDI In 2", "", "", 0, 0},
        {NULL, 1, KV_PIN_MIDI, "MIDI Out", "", "", 0, 0},
        {NULL, 0, KV_PIN_TEXT, "Name", "wave", "wav", 0x10, 0},
        {NULL, 0, KV_PIN_ENUM, "Shape", "1", "Sine,Saw,Square", 0, 0},
    };
    if (index < 0 || index >= (intptr_t)(sizeof pins / sizeof pins[0])) return NULL;
    return &pins[index];
}

static void* pin_variable(fixture_state* s, intptr_t index) {
    switch (index) {
    case 0:
        return &s->in;
    case 1:
        return &s->out;
    case 2:
        return &s->gain;
    case 4:
        return &s->label;
    case 5:
        return &s->gui_only;
    case 8:
        return &s->name;
    case 9:
        return &s->shape;
    default:
        return NULL;
    }
}

static void see_event(fixture_state* s, const PluginEvent* event) {
    record('e', 0, event->time, event->type, event->value, event->value2, event->plug, s->object);
    if (event->type == KV_EVENT_PLUG_STATE && event->plug == 4 && s->label != NULL) {
        strncpy(s->last_label, s->label, sizeof s->last_label - 1);
        s->last_label[sizeof s->last_label - 1] = '\0';
    }
}

static intptr_t fixture_dispatch(fixture_state* s, void* object, int32_t opcode, intptr_t index,
                                 intptr_t value, void* data, float opt) {
    if (opcode != KV_OP_GET_PIN && opcode != KV_OP_EVENT)
        record('o', opcode, index, value, (int64_t)opt, 0, 0, object);
    switch (opcode) {
    case KV_OP_GET_PIN: {
        const PinProperties* pin = pin_template(index);
        if (pin == NULL) return 0;
        *(PinProperties*)data = *pin;
        ((PinProperties*)data)->variable = pin_variable(s, index);
        return 1;
    }
    case KV_OP_EVENT:
        see_event(s, (const PluginEvent*)data);
        return 0;
    case KV_OP_MAY_SLEEP:
        return g_may_sleep;
    case KV_OP_GET_SDK_VERSION:
        return 1500;
    case KV_OP_GUI_DATA:
        /* Keeps the first bytes for the test: a = count, b = value, c = first four bytes. */
        if (data != NULL && index >= 4) {
            int32_t first;
            memcpy(&first, data, 4);
            g_calls[g_count - 1].c = first;
        }
        return 0;
#if defined(KV_FIXTURE_HANG_OPEN)
    case KV_OP_OPEN:
        /* never returns from being switched on, as a module stuck waiting for a device */
        for (;;) usleep(100000);
#endif
    case KV_OP_DESTROY:
        ++g_destroyed;
        free(object);
        return 0;
    default:
        return 0;
    }
}

/* A host service the object asks for from its next process call (0: none), recorded as 'a':
 * a the answer, b whether the service wrote anything. */
static int32_t g_ask_while_processing;

static void ask_while_processing(fixture_state* s) {
    const int32_t opcode = g_ask_while_processing;
    if (opcode == 0) return;
    g_ask_while_processing = 0;
    static char narrow[64];
    static char16_t wide[64];
    static float* table;
    narrow[0] = 0;
    wide[0] = 0;
    table = NULL;
    intptr_t answer = 0;
    if (opcode == KV_HOST_COMPLETE_PATH)
        answer = s->host(s->object, opcode, 7, sizeof narrow, narrow, 0.0f); /* "Name" */
    else if (opcode == KV_HOST_GET_LOOKUP_TABLE)
        answer = s->host(s->object, opcode, (intptr_t)&table, 16, (void*)"fixture table", 1.0f);
    else if (opcode == KV_HOST_COMPLETE_PATH_WIDE)
        answer = s->host(s->object, opcode, (intptr_t) "take.wav", 64, wide, 0.0f);
    const int wrote = narrow[0] != 0 || wide[0] != 0 || table != NULL;
    record('a', opcode, answer, wrote, 0, 0, 0, s->object);
}

static void process_samples(fixture_state* s, int32_t offset, int32_t count) {
#if defined(KV_FIXTURE_CRASH_PROCESS)
    /* dies in its twentieth block, as a module with a fault only playing shows */
    static int blocks_to_crash = 20;
    if (--blocks_to_crash == 0) abort();
#elif defined(KV_FIXTURE_HANG_PROCESS)
    /* never returns from its twentieth block, as a module stuck in a wait only playing shows */
    static int blocks_to_hang = 20;
    if (--blocks_to_hang == 0)
        for (;;) usleep(100000);
#endif
    record('p', 0, offset, count, 0, 0, 0, s->object);
    ask_while_processing(s);
    if (s->in == NULL || s->out == NULL) return;
    for (int32_t i = offset; i < offset + count; ++i) s->out[i] = s->in[i] * s->gain;
#if defined(KV_FIXTURE_OVERRUN)
    /* writes KV_FIXTURE_OVERRUN samples past what it was asked for, as a module with a wrong length */
    for (int32_t i = offset + count; i < offset + count + KV_FIXTURE_OVERRUN; ++i) s->out[i] = 0.25f;
#if defined(KV_FIXTURE_OVERRUN_THEN_CRASH)
    /* and then dies, as the damage it did would make it do */
    {
        /* an unmapped address read at run time: neither the compiler nor a checker sees it coming */
        static volatile uintptr_t nowhere = 16;
        *(volatile int32_t*)nowhere = 1;
    }
#endif
#endif
}

#if defined(KV_FIXTURE_OLD)
typedef struct old_object {
    ModulePluginObjectOld layout;
    fixture_state state;
} old_object;

static intptr_t old_dispatcher(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                               float opt) {
    return fixture_dispatch(&((old_object*)object)->state, object, opcode, index, value, data, opt);
}

static void old_process(void* object, int32_t offset, int32_t count) {
    process_samples(&((old_object*)object)->state, offset, count);
}

#pragma GCC diagnostic ignored "-Wmain"
EXPORT void* main(kv_dispatcher_fn host) {
    old_object* object = (old_object*)calloc(1, sizeof *object);
    object->layout.signature = KV_SIGNATURE_ENGINE_OBJECT;
    object->layout.dispatcher = old_dispatcher;
    object->layout.process = old_process;
    object->state.host = host;
    object->state.object = object;
    object->state.gain = 1.0f;
    /* Calls back before the host could write itself into the object. */
    record('m', 0, host(object, KV_HOST_GET_VERSION, 0, 0, NULL, 0.0f),
           host(object, KV_HOST_PLUG_COUNT, 0, 0, NULL, 0.0f), 0, 0, 0, object);
    return object;
}
#else
typedef struct new_object {
    ModulePluginObject layout;
    fixture_state state;
} new_object;

static intptr_t new_dispatcher(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                               float opt) {
    return fixture_dispatch(&((new_object*)object)->state, object, opcode, index, value, data, opt);
}

static void new_process(void* effect, int32_t offset, int32_t count) {
    process_samples(&((new_object*)effect)->state, offset, count);
}

/* A second routine that host opcode 22 may switch to: silence. */
static void quiet_process(void* effect, int32_t offset, int32_t count) {
    new_object* o = (new_object*)effect;
    record('q', 0, offset, count, 0, 0, 0, o->state.object);
    if (o->state.out != NULL)
        for (int32_t i = offset; i < offset + count; ++i) o->state.out[i] = 0.0f;
}

static void new_event(void* effect, const PluginEvent* event) {
    see_event(&((new_object*)effect)->state, event);
}

/* The GUI object: records the opcodes it gets ('g': a index, b value, c the host visual of the
 * calls that name one, d opt as an integer) and keeps its host. It asks for a 60 x 30 picture
 * when it is initialised and draws a face on which its last click is marked. */
typedef struct gui_object {
    ModulePluginGuiObject layout;
    kv_dispatcher_fn host;
    int clicked;
    int32_t click_x, click_y;
} gui_object;

#define FIXTURE_FACE_WIDTH 60
#define FIXTURE_FACE_HEIGHT 30

static void paint_face(gui_object* gui, const ModuleDrawContext* draw, const ModuleVisualRecord* visual) {
    void* c = draw->context;
    const int32_t w = visual->width;
    const int32_t h = visual->height;
    draw->fill_rect(c, 0, 0, w, h, 0x00402010u);
    draw->frame_rect(c, 0, 0, w, h, 0x00C0C0C0u);
    draw->line(c, 4, h - 4, w - 4, 4, 0x0000FF00u, 1);
    draw->select_text_style(c, "normal");
    draw->set_text_colour(c, 0x00FFFFFFu);
    draw->draw_text(c, w / 2, 2, "Drawn", 1);
    if (gui->clicked)
        draw->fill_rect(c, gui->click_x - 1, gui->click_y - 1, gui->click_x + 2, gui->click_y + 2,
                        0x0000FFFFu);
}

static intptr_t gui_dispatcher(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                               float opt) {
    gui_object* gui = (gui_object*)object;
    const int names_visual = opcode == KV_GUI_OP_PAINT || opcode == KV_GUI_OP_MOUSE_DOWN ||
                             opcode == KV_GUI_OP_MOUSE_UP || opcode == KV_GUI_OP_MOUSE_MOVE ||
                             opcode == KV_GUI_OP_VISUAL_OPENED || opcode == KV_GUI_OP_VISUAL_CLOSED;
    void* visual = names_visual && data != NULL ? ((ModuleVisualRecord*)data)->host_visual : NULL;
    record('g', opcode, index, value, (int64_t)(intptr_t)visual, (int64_t)opt, 0, object);
    switch (opcode) {
    case KV_GUI_OP_INITIALISE:
        gui->host(object, KV_GUI_HOST_SET_SIZE, FIXTURE_FACE_WIDTH, FIXTURE_FACE_HEIGHT, NULL, 0.0f);
        return 0;
    case KV_GUI_OP_CLOSE:
        ++g_destroyed;
        free(object);
        return 0;
    case KV_GUI_OP_PAINT:
        if (index != 0 && data != NULL)
            paint_face(gui, (const ModuleDrawContext*)index, (const ModuleVisualRecord*)data);
        return 0;
    case KV_GUI_OP_MOUSE_DOWN:
        gui->clicked = 1;
        gui->click_x = (int32_t)index;
        gui->click_y = (int32_t)value;
        gui->host(object, KV_GUI_HOST_REDRAW, 0, 0, NULL, 0.0f);
        return 0;
    default:
        return 0;
    }
}

EXPORT intptr_t kv_fixture_call_gui_host(void* object, int32_t opcode, intptr_t index, intptr_t value,
                                         void* data, float opt) {
    return ((gui_object*)object)->host(object, opcode, index, value, data, opt);
}

EXPORT void* makeModule(int32_t index, int32_t kind, kv_dispatcher_fn host, void* host_object) {
    if (index == 0 && kind == KV_MAKE_GUI_OBJECT) {
        gui_object* gui = (gui_object*)calloc(1, sizeof *gui);
        gui->layout.signature = KV_SIGNATURE_GUI_OBJECT;
        gui->layout.dispatcher = gui_dispatcher;
        gui->layout.host = host_object;
        gui->host = host;
        return gui;
    }
    if (index != 0 || kind != KV_MAKE_ENGINE_OBJECT) return NULL;
    new_object* object = (new_object*)calloc(1, sizeof *object);
    object->layout.signature = KV_SIGNATURE_ENGINE_OBJECT;
    object->layout.host = host_object;
    object->layout.effect = object;
    object->layout.dispatcher = new_dispatcher;
    object->layout.process = new_process;
    object->layout.event = new_event;
    object->state.host = host;
    object->state.object = object;
    object->state.gain = 1.0f;
    return object;
}

/* Switches the object's process routine to silence (the host learns of it through opcode 22). */
EXPORT void kv_fixture_switch_to_quiet(void* object) {
    ((new_object*)object)->layout.process = quiet_process;
}
#endif

EXPORT int32_t getModuleProperties(int32_t index, ModuleProperties* properties) {
#if defined(KV_FIXTURE_CRASH_AT_LOAD)
    /* a library that dies when asked what it is */
    volatile int32_t* nowhere = (volatile int32_t*)(uintptr_t)index;
    *nowhere = 1;
#endif
    if (index != 0) return 0;
#if defined(KV_FIXTURE_OLD)
    properties->name = "Wrapper Old";
    properties->id = "Wrapper Fixture Old";
#elif defined(KV_FIXTURE_OVERRUN)
    properties->name = "Wrapper Fault";
    properties->id = "Wrapper Fixture Fault";
#elif defined(KV_FIXTURE_HANG_PROCESS) || defined(KV_FIXTURE_HANG_OPEN)
    /* a type of its own, so that it can sit in one catalogue with the other builds */
    properties->name = "Wrapper Hang";
    properties->id = "Wrapper Fixture Hang";
#else
    properties->name = "Wrapper New";
    properties->id = "Wrapper Fixture New";
#endif
#if defined(KV_FIXTURE_VERSION)
    properties->description = "Multiplies its input by its gain, rebuilt";
#else
    properties->description = "Multiplies its input by its gain";
#endif
    properties->sdk_version = 1500;
    return 1;
}

/* What the test reads and drives. */
EXPORT int kv_fixture_version(void) {
#if defined(KV_FIXTURE_VERSION)
    return KV_FIXTURE_VERSION;
#else
    return 1;
#endif
}
EXPORT const fixture_call* kv_fixture_calls(int* count) {
    *count = g_count;
    return g_calls;
}
EXPORT void kv_fixture_reset(void) {
    g_count = 0;
}
EXPORT void kv_fixture_ask_while_processing(int32_t opcode) {
    g_ask_while_processing = opcode;
}
EXPORT void kv_fixture_set_may_sleep(int on) {
    g_may_sleep = on;
}
EXPORT int kv_fixture_destroyed(void) {
    return g_destroyed;
}
/* Calls the host as the object would, with the callback the object was given. */
EXPORT intptr_t kv_fixture_call_host(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                     float opt) {
#if defined(KV_FIXTURE_OLD)
    fixture_state* s = &((old_object*)object)->state;
#else
    fixture_state* s = &((new_object*)object)->state;
#endif
    return s->host(object, opcode, index, value, data, opt);
}
/* The plug-in's view of its variables. */
EXPORT float kv_fixture_gain(void* object) {
#if defined(KV_FIXTURE_OLD)
    return ((old_object*)object)->state.gain;
#else
    return ((new_object*)object)->state.gain;
#endif
}
EXPORT const char* kv_fixture_text(void* object, int which) {
#if defined(KV_FIXTURE_OLD)
    fixture_state* s = &((old_object*)object)->state;
#else
    fixture_state* s = &((new_object*)object)->state;
#endif
    return which == 0 ? s->label : which == 1 ? s->name : s->last_label;
}
