#pragma once
/* The module kit: what a developer outside this program needs to write a module plug-in in C or
 * C++ without handling the host's objects by hand. A library describes its module types in a
 * table of kv_kit_type records and exports them with KV_KIT_EXPORT_TYPES; the kit makes the
 * engine objects, lists their pins, keeps the sample rate and block size, and calls the type's
 * open, process, event and close routines.
 *
 * Build: compile this header's kv_module_kit.c into the library with the program's source root on
 * the include path (the binary interface is model/catalogue/module_plugin_abi.h there, the only header of
 * the program the kit uses), link it as a shared library named "<name>.kvp" and put it in the
 * module folder (setting "ModulePath"); its types appear in the Insert menu on the next scan.
 *
 * Threads: open, process, event and close run on the engine thread and must not allocate, lock,
 * wait or touch files; the kit's own calls there do none of these. A face's routines run on the
 * GUI thread. Units: an audio sample of 1.0
 * is 10 volts; pitch is 1 volt per octave, 5 volts at 440 Hz. */

#include <stddef.h>
#include <stdint.h>

#include "model/catalogue/module_plugin_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pin whose variable is none (MIDI pins, pins the module only reads through events). */
#define KV_KIT_NO_VARIABLE ((ptrdiff_t)-1)
/* The variable of a pin: a field of the module's state struct. Its type follows the pin's data
 * type (see the interface header): float* for audio, float, int32_t, int16_t, bool, double, or a
 * const char* for text. */
#define KV_KIT_VARIABLE(State, field) ((ptrdiff_t)offsetof(State, field))

typedef struct kv_kit_pin {
    const char* name;
    int32_t direction; /* 0 input, 1 output */
    int32_t datatype;  /* KV_PIN_* */
    const char* default_value;
    const char* metadata; /* enumeration list, "range a,b", or a file kind */
    uint32_t flags;
    ptrdiff_t variable_offset; /* KV_KIT_VARIABLE(...) or KV_KIT_NO_VARIABLE */
} kv_kit_pin;

typedef struct kv_kit_module kv_kit_module;
typedef struct kv_kit_gui kv_kit_gui;

/* A drawn face: the module's own picture on the structure view and the panel. Runs on the GUI
 * thread; the routines may be null. */
typedef struct kv_kit_face {
    int32_t width; /* pixels */
    int32_t height;
    /* Draws the whole face through draw (see ModuleDrawContext); visual gives its size. */
    void (*paint)(kv_kit_gui* gui, const ModuleDrawContext* draw, const ModuleVisualRecord* visual);
    /* The left button went down at (x, y) of the face. */
    void (*mouse_down)(kv_kit_gui* gui, int32_t x, int32_t y);
} kv_kit_face;

/* One module type. Routines other than process may be null. */
typedef struct kv_kit_type {
    const char* name;        /* shown in the Insert menu */
    const char* id;          /* unique and never changed: documents name the type by it */
    const char* description; /* shown in the module's information box */
    uint32_t engine_flags;   /* usually 0 */
    int32_t module_flags;    /* 0: structure view; 0x180 also the panel view */
    const kv_kit_pin* pins;
    int32_t pin_count;
    size_t state_size; /* bytes of the state struct; zeroed when the module is made */
    /* The engine opens the module: the rate and block size are known, the variables bound. */
    void (*open)(kv_kit_module* module);
    /* count samples from offset into every audio buffer. */
    void (*process)(kv_kit_module* module, int32_t offset, int32_t count);
    /* A plug changed state (its variable already holds the new value), MIDI arrived, or an
     * event the module queued itself came due. Called at the event's sample time. */
    void (*event)(kv_kit_module* module, const PluginEvent* event);
    void (*close)(kv_kit_module* module);
    const kv_kit_face* face; /* null: no picture of its own */
} kv_kit_type;

/* The GUI object the kit makes for a type with a face. */
struct kv_kit_gui {
    ModulePluginGuiObject object;
    const kv_kit_type* type;
    kv_dispatcher_fn host;
};

/* The GUI side's services. Plug numbers here count all the module's plugs, in pin order. */
intptr_t kv_kit_call_gui_host(kv_kit_gui* gui, int32_t opcode, intptr_t index, intptr_t value, void* data,
                              float opt);
/* The value of a float plug as the document holds it. */
float kv_kit_plug_float(kv_kit_gui* gui, int32_t plug);
/* Asks for the face to be drawn again. */
void kv_kit_redraw(kv_kit_gui* gui);

/* A module made by the kit. The host sees only the object part. */
struct kv_kit_module {
    ModulePluginObject object;
    const kv_kit_type* type;
    kv_dispatcher_fn host;
    float sample_rate;  /* Hz, set before open */
    int32_t block_size; /* samples, set before open */
    void* state;        /* type->state_size bytes */
};

/* The host's services. Plug numbers count the pins that have an engine plug, in pin order. */
intptr_t kv_kit_call_host(kv_kit_module* module, int32_t opcode, intptr_t index, intptr_t value, void* data,
                          float opt);
/* Sample time up to which the module has processed. */
int64_t kv_kit_module_time(kv_kit_module* module);
/* Tells the modules behind an output that it runs (2), stays static (1) or stopped (0) from time
 * on (not earlier than the module time). */
void kv_kit_transmit_state(kv_kit_module* module, int32_t plug, int32_t state, int64_t time);
/* Sends a MIDI message (status | data1 << 8 | data2 << 16) from a MIDI output at time. */
void kv_kit_transmit_midi(kv_kit_module* module, int32_t plug, int32_t message, int64_t time);

/* What the exports do, over a table of types. */
int32_t kv_kit_get_module_properties(const kv_kit_type* types, int32_t count, int32_t index,
                                     ModuleProperties* properties);
void* kv_kit_make_module(const kv_kit_type* types, int32_t count, int32_t index, int32_t kind,
                         kv_dispatcher_fn host, void* host_object);

/* What makeModule answers: an object the kit made, or null. */
typedef void* kv_kit_object;

#ifdef __cplusplus
} /* extern "C" */
#define KV_KIT_EXTERN extern "C"
#else
#define KV_KIT_EXTERN
#endif

/* Defines the library's two exports from a table (an array) of kv_kit_type. */
#define KV_KIT_EXPORT_TYPES(types)                                                                           \
    KV_KIT_EXTERN __attribute__((visibility("default"))) int32_t getModuleProperties(                        \
        int32_t index, ModuleProperties* properties) {                                                       \
        return kv_kit_get_module_properties((types), (int32_t)(sizeof(types) / sizeof((types)[0])), index,   \
                                            properties);                                                     \
    }                                                                                                        \
    KV_KIT_EXTERN __attribute__((visibility("default"))) kv_kit_object makeModule(                           \
        int32_t index, int32_t kind, kv_dispatcher_fn host, void* host_object) {                             \
        return kv_kit_make_module((types), (int32_t)(sizeof(types) / sizeof((types)[0])), index, kind, host, \
                                  host_object);                                                              \
    }
