#pragma once
/* Binary interface between the program and a module plug-in library (files "*.kvp", "*.kvm").
 * Plain C so that plug-ins may be written in C; laid out for 64-bit Linux, every size and offset
 * pinned below. An object "word N" is the pointer-sized slot N of the object.
 *
 * Every entry point on both sides uses the platform's C calling convention. Index, value and
 * result words are pointer-sized (intptr_t) so that an address fits wherever one travels.
 *
 * Texts crossing this interface are zero-terminated 8-bit texts in Windows-1252; the host
 * converts them and never keeps the plug-in's pointers past the call that gave them. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this interface, in thousandths of a major version; host opcode 24 answers it. */
#define KV_MODULE_SDK_VERSION 101500

/* Export names, looked up by name; any of them may be missing. */
#define KV_EXPORT_GET_MODULE_PROPERTIES "getModuleProperties"
#define KV_EXPORT_MAIN "main"
#define KV_EXPORT_MAKE_MODULE "makeModule"

/* Signatures of the objects a library makes, held in word 0: the four characters, first one
 * highest. */
#define KV_SIGNATURE_ENGINE_OBJECT 0x4B56504Cu /* 'KVPL' */
#define KV_SIGNATURE_GUI_OBJECT 0x4B56504Du    /* 'KVPM' */

/* Kinds asked of makeModule. */
#define KV_MAKE_ENGINE_OBJECT 1
#define KV_MAKE_GUI_OBJECT 2

/* Size of the text buffers the host hands to opcodes 4 and 5 and host opcode 16. The host zeroes
 * the buffer before the call and forces a terminator into its last byte after it, so a plug-in
 * that writes too long a text is cut, never read past. */
#define KV_TEXT_BUFFER_SIZE 256

/* One module type of a library. The host zeroes the record before every call; a null id means
 * the record was not filled. */
typedef struct ModuleProperties {
    const char* name;        /* display name in menus */
    const char* id;          /* unique module id, the catalogue key */
    const char* description; /* help text of the catalogue record */
    uint32_t engine_flags;   /* ORed into the flags word of every engine object of this type */
    int32_t module_flags;    /* non-zero: replaces the catalogue flags except bit 0x1000 */
    int32_t sdk_version;     /* the kit's version in thousandths; 0 = ask the engine object */
    int32_t reserved;        /* zero */
} ModuleProperties;

/* Plug data types a pin may declare. */
enum {
    KV_PIN_ENUM = 0,
    KV_PIN_TEXT = 1,
    KV_PIN_MIDI = 2,
    KV_PIN_DOUBLE = 3,
    KV_PIN_BOOL = 4,
    KV_PIN_AUDIO = 5,
    KV_PIN_FLOAT = 6,
    KV_PIN_INT = 8
};

/* The variable a pin names, by data type: KV_PIN_ENUM int16_t, KV_PIN_DOUBLE double, KV_PIN_BOOL
 * bool (one byte), KV_PIN_FLOAT float, KV_PIN_INT int32_t, the host writing each value there
 * before the event that announces it; KV_PIN_AUDIO a float* that receives the sample buffer of
 * the current engine block at open; KV_PIN_TEXT a const char* that the host points at its own
 * 8-bit copy of the text (null after close). KV_PIN_MIDI pins name no variable: MIDI arrives as
 * events and leaves through host opcode 4. */

/* Pin flags the host itself reads; the others pass to the plug's descriptor unchanged. */
#define KV_PIN_FLAG_POLYPHONIC 0x1u /* added to audio pins that lack KV_PIN_FLAG_MONOPHONIC */
#define KV_PIN_FLAG_MONOPHONIC 0x200u
#define KV_PIN_FLAG_NO_ENGINE_PLUG 0x400u /* the pin has no engine plug ... */
#define KV_PIN_FLAG_ENGINE_PLUG 0x8000u   /* ... unless this is set as well */

/* One pin of an engine object, filled by opcode 6; the host zeroes it before each call. */
typedef struct PinProperties {
    /* The plug-in's variable bound to the pin: for an audio pin its pointer variable that receives
     * the sample buffer address, for a text pin its text pointer variable. */
    void* variable;
    int32_t direction; /* 0 input, 1 output */
    int32_t datatype;  /* KV_PIN_* */
    const char* name;
    const char* default_value;
    const char* metadata; /* enumeration list or "range" text */
    uint32_t flags;
    int32_t reserved; /* not read by the host */
} PinProperties;

/* Engine event types the host delivers by name; others pass through as queued. */
#define KV_EVENT_PLUG_STATE 0
#define KV_EVENT_MIDI 2

/* An event delivered to an engine object (opcode 7 in the old generation, the event routine in
 * the new one). Host opcode 19 takes the same record, words time to reference, to queue an
 * event. */
typedef struct PluginEvent {
    int64_t time;   /* sample time of the event */
    int32_t type;   /* engine event type */
    int32_t unused; /* zero */
    /* KV_EVENT_PLUG_STATE: the plug's new stream state, at least 1; KV_EVENT_MIDI: status, first
     * data byte shifted by 8, second by 16; other types: the event's first value. */
    intptr_t value;
    /* KV_EVENT_MIDI: the receiving MIDI input counted among the module's MIDI inputs from 0;
     * KV_EVENT_PLUG_STATE of a text plug: a reference to the host's text (for host opcode 2), of
     * another plug: its new value (an integer, or a float's bits); other types: the event's
     * second value. */
    intptr_t value2;
    /* KV_EVENT_PLUG_STATE and KV_EVENT_MIDI: the receiving plug's index; other types: the plug
     * reference as queued. */
    intptr_t plug;
    intptr_t reserved; /* zero */
} PluginEvent;

/* The transport record host opcode 9 answers; the host rewrites it on every such call. */
typedef struct ModuleTimeInfo {
    double sample_pos; /* engine sample count */
    double sample_rate;
    double nano_seconds;
    double ppq_pos; /* quarter notes since the start */
    double tempo;   /* beats per minute */
    double bar_start_pos;
    double cycle_start_pos;
    double cycle_end_pos;
    int32_t time_sig_numerator;
    int32_t time_sig_denominator;
    int32_t smpte_offset;
    int32_t smpte_frame_rate;
    int32_t samples_to_next_clock;
    int32_t flags; /* which fields hold: 0x2 playing, 0x100 nanos, 0x200 ppq, 0x400 tempo, ... */
} ModuleTimeInfo;

/* The five words of host opcode 15, each pointer-sized: only message 9 (take the tempo of
 * time_info) is understood. */
typedef struct ModuleTempoRequest {
    intptr_t message;
    intptr_t unused_1;
    intptr_t unused_2;
    const ModuleTimeInfo* time_info;
    intptr_t unused_4;
} ModuleTempoRequest;

/* The dispatcher of every object and the host callbacks: object is the plug-in object the call
 * concerns. */
typedef intptr_t (*kv_dispatcher_fn)(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                     float opt);
/* Processes sample_count samples starting buffer_offset samples into the plug buffers. */
typedef void (*kv_process_fn)(void* object, int32_t buffer_offset, int32_t sample_count);
typedef void (*kv_event_fn)(void* effect, const PluginEvent* event);

/* Fills the record for module type index and returns non-zero while index names a module type;
 * 0 ends the enumeration. */
typedef int32_t (*kv_get_module_properties_fn)(int32_t index, ModuleProperties* properties);
/* Old generation: a new engine object, or null. */
typedef void* (*kv_main_fn)(kv_dispatcher_fn host_callback);
/* New generation: an engine object (kind 1) or a GUI object (kind 2) of module type index, or
 * null. The plug-in stores host_object in the object (engine word 2, GUI word 3). */
typedef void* (*kv_make_module_fn)(int32_t index, int32_t kind, kv_dispatcher_fn host_callback,
                                   void* host_object);

/* Engine object of the old generation, made by "main". Slots not named are the plug-in's own. */
typedef struct ModulePluginObjectOld {
    uintptr_t signature;         /* word 0: KV_SIGNATURE_ENGINE_OBJECT */
    kv_dispatcher_fn dispatcher; /* word 1 */
    void* plugin_words_2_5[4];
    void* host; /* word 6: written by the host right after "main" returns */
    void* plugin_words_7_10[4];
    kv_process_fn process; /* word 11: first argument is the object itself */
} ModulePluginObjectOld;

/* Engine object of the new generation, made by "makeModule" kind 1. */
typedef struct ModulePluginObject {
    uintptr_t signature; /* word 0: KV_SIGNATURE_ENGINE_OBJECT */
    void* plugin_word_1;
    void* host;   /* word 2: the host object given to makeModule */
    void* effect; /* word 3: first argument of the process and event routines */
    void* plugin_word_4;
    kv_dispatcher_fn dispatcher; /* word 5 */
    kv_process_fn process;       /* word 6: read again when the plug-in calls host opcode 22 */
    kv_event_fn event;           /* word 7 */
} ModulePluginObject;

/* GUI object, made by "makeModule" kind 2. */
typedef struct ModulePluginGuiObject {
    uintptr_t signature; /* word 0: KV_SIGNATURE_GUI_OBJECT */
    void* plugin_word_1;
    kv_dispatcher_fn dispatcher; /* word 2 */
    void* host;                  /* word 3: the host object given to makeModule */
} ModulePluginGuiObject;

/* Opcodes the host sends to an engine object's dispatcher (opt is 0 unless stated). */
enum {
    KV_OP_OPEN = 0,            /* value 1; after opcodes 2 and 3 */
    KV_OP_CLOSE = 1,           /* after the host set every text pointer it serves to null */
    KV_OP_SET_SAMPLE_RATE = 2, /* opt = sample rate in Hz */
    KV_OP_SET_BLOCK_SIZE = 3,  /* value = engine block size */
    KV_OP_GET_ID = 4,          /* data = zeroed KV_TEXT_BUFFER_SIZE buffer for the module id */
    KV_OP_GET_NAME = 5,        /* data = the same buffer for the name */
    KV_OP_GET_PIN = 6,         /* index = pin, data = zeroed PinProperties; non-zero while the pin exists */
    KV_OP_EVENT = 7,           /* old generation: data = PluginEvent */
    KV_OP_WAKE = 8,            /* index 0: re-armed because events are queued; 1: woken, none pending */
    KV_OP_GET_MODULE_PROPERTIES = 9, /* data = ModuleProperties */
    KV_OP_MAY_SLEEP = 10,            /* answer 1 when the module may sleep */
    KV_OP_GET_SDK_VERSION = 11,      /* answer the kit's version */
    KV_OP_GUI_DATA = 12,             /* index = byte count, value = GUI's value, data = the bytes */
    KV_OP_BEFORE_INFO_BOX = 13,      /* on a temporary object, before its information box is shown */
    /* The host is done with the object and never names it again: the plug-in frees it and
     * everything it owns. Sent exactly once, last, to every object the host received, whether or
     * not it was ever opened (a closed object gets KV_OP_CLOSE first). */
    KV_OP_DESTROY = 14
};

/* Opcodes an engine object sends through the host callback; "the plug" is the module's engine
 * plug number index. Unlisted opcodes and a plug index the module does not have answer 0. */
enum {
    KV_HOST_TRANSMIT_STATE = 0, /* value = stream state (0 stop, 1 static, 2 run), data = sample time */
    KV_HOST_IS_LIVE = 1,
    KV_HOST_SET_TEXT_REFERENCE = 2, /* value = PluginEvent.value2 of a text plug's change */
    KV_HOST_GET_MODULE_TIME = 3,
    KV_HOST_TRANSMIT_MIDI = 4, /* value = MIDI message, data = sample time */
    KV_HOST_AUDIO_INPUT_COUNT = 5,
    KV_HOST_AUDIO_OUTPUT_COUNT = 6,
    KV_HOST_GET_SAMPLE_BUFFER = 7,
    KV_HOST_GET_BLOCK_START_TIME = 8,
    KV_HOST_GET_TIME_INFO = 9, /* value = filter bits */
    KV_HOST_SUSPEND_IF_IDLE = 10,
    KV_HOST_GET_PRIMARY_INSTANCE = 12, /* data = address of a pointer */
    KV_HOST_GET_NEXT_CLONE = 13,       /* data = address of a pointer */
    KV_HOST_PLUG_COUNT = 14,
    KV_HOST_SET_TEMPO = 15,     /* data = ModuleTempoRequest */
    KV_HOST_COMPLETE_PATH = 16, /* index = text plug, value = buffer bytes, data = buffer */
    KV_HOST_SEND_TO_GUI = 17,   /* index = byte count, value = user value, data = bytes */
    KV_HOST_GET_HANDLE = 18,
    /* data = PluginEvent, fields time to plug; comes back through the event routine (opcode 7)
     * unchanged. Types 0 and 2 and the engine's own kinds 20 and 21 are refused. */
    KV_HOST_QUEUE_EVENT = 19,
    KV_HOST_GET_LOOKUP_TABLE = 20, /* data = name, opt = rate tag, value = floats, index = float** */
    KV_HOST_SET_TEXT = 21,         /* index = text plug, data = text */
    KV_HOST_RELOAD_PROCESS = 22,
    KV_HOST_COMPLETE_PATH_WIDE = 23, /* index = name, value = characters, data = 16-bit buffer */
    KV_HOST_GET_VERSION = 24
};

/* What a GUI object's paint and mouse opcodes are told of the host visual they concern. */
typedef struct ModuleVisualRecord {
    int32_t width;  /* client width in pixels */
    int32_t height; /* client height */
    void* host_visual;
} ModuleVisualRecord;

/* Where a GUI object draws during KV_GUI_OP_PAINT, handed over as that call's index: the host's
 * routines, each taking `context` first. Coordinates are the host visual's (origin at its top-left
 * corner, x right, y down); rectangles are left, top, right, bottom with right and bottom outside;
 * colours are 0x00BBGGRR. Drawing outside the visual is clipped. The record and its context exist
 * only during the paint call. Texts are 8-bit (Windows-1252). */
typedef struct ModuleDrawContext {
    uint32_t size; /* sizeof(ModuleDrawContext): routines beyond it are missing */
    uint32_t reserved;
    void* context;
    void (*fill_rect)(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t colour);
    /* A one-pixel outline inside the rectangle. */
    void (*frame_rect)(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       uint32_t colour);
    /* From (x0, y0) to (x1, y1), the end point itself not drawn; width 1 is one pixel. */
    void (*line)(void* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                 int32_t width);
    void (*set_pixel)(void* context, int32_t x, int32_t y, uint32_t colour);
    /* Font and colour of a text style of the skin the visual shows ("normal", "small" ...); an
     * unknown name gives the skin's fallback style. */
    void (*select_text_style)(void* context, const char* style_name);
    /* A font handle answered by KV_GUI_HOST_GET_TEXT_STYLE; other values change nothing. */
    void (*select_font)(void* context, intptr_t font);
    void (*set_text_colour)(void* context, uint32_t colour);
    /* One line whose top lies at y; alignment 0: x is its left end, 1 its centre, 2 its right end. */
    void (*draw_text)(void* context, int32_t x, int32_t y, const char* text, int32_t alignment);
    /* The width and height the text takes in the selected font. */
    void (*text_extent)(void* context, const char* text, int32_t* width, int32_t* height);
} ModuleDrawContext;

/* What KV_GUI_HOST_GET_TEXT_STYLE writes: five 32-bit words. */
typedef struct ModuleTextStyle {
    int32_t size;       /* character height in pixels */
    int32_t colour;     /* 0x00BBGGRR */
    int32_t background; /* 0x00BBGGRR, or -1 for none */
    int32_t flags;      /* the skin's style bits */
    int32_t average_char_height;
} ModuleTextStyle;

/* Opcodes the host sends to a GUI object's dispatcher. */
enum {
    KV_GUI_OP_INITIALISE = 0, /* index 1 after reading a document or pasting, else 0 */
    /* The host is done with the object and never names it again: the plug-in frees it. Sent once,
     * last, also to an object replaced by a reload. */
    KV_GUI_OP_CLOSE = 1,
    KV_GUI_OP_PAINT = 2, /* index = ModuleDrawContext*, data = ModuleVisualRecord */
    /* index x, value y (the visual's coordinates), data = ModuleVisualRecord, opt = mouse flags as
     * a whole number (1 left button, 4 shift, 8 control) */
    KV_GUI_OP_MOUSE_DOWN = 3,
    KV_GUI_OP_MOUSE_UP = 4,      /* as 3 */
    KV_GUI_OP_MOUSE_MOVE = 5,    /* as 3 */
    KV_GUI_OP_ENGINE_DATA = 6,   /* index = byte count, value = user value, data = the bytes */
    KV_GUI_OP_PLUG_CHANGED = 7,  /* index = plug */
    KV_GUI_OP_VISUAL_OPENED = 8, /* data = ModuleVisualRecord */
    KV_GUI_OP_VISUAL_CLOSED = 9, /* data = ModuleVisualRecord */
    KV_GUI_OP_IDLE = 10,         /* answer non-zero to stay on the idle list */
    KV_GUI_OP_WIRE_ADDED = 11,   /* index = plug */
    KV_GUI_OP_WIRE_REMOVED = 12  /* index = plug */
};

/* Opcodes a GUI object sends through its host callback; "the plug" is the module's plug number
 * index. Unlisted opcodes and a plug the module does not have answer 0. */
enum {
    KV_GUI_HOST_REDRAW = 0,
    KV_GUI_HOST_GET_HANDLE = 1,
    KV_GUI_HOST_SEND_TO_ENGINE = 2, /* index = byte count, value = user value, data = bytes */
    KV_GUI_HOST_SET_SIZE = 3,       /* index = width, value = height */
    KV_GUI_HOST_SET_RESIZABLE = 4,  /* index > 0: resizable */
    KV_GUI_HOST_PLUG_COUNT = 5,
    KV_GUI_HOST_SET_PLUG_TEXT = 6, /* index = plug, data = 8-bit text */
    KV_GUI_HOST_GET_PLUG_TEXT =
        7, /* index = plug; answers the host's 8-bit text, valid until the next call */
    /* data = 8-bit name, value = direction (0 input, 1 output), index = data type (KV_PIN_*):
     * adds a plug to the module, after its others */
    KV_GUI_HOST_ADD_PLUG = 8,
    KV_GUI_HOST_MAKE_PATCH_PARAMETER = 9, /* index = plug: its value follows the patch */
    /* index = host visual, value = 8-bit style name, data = ModuleTextStyle; answers a font
     * handle for ModuleDrawContext.select_font, 0 for a visual the host does not know */
    KV_GUI_HOST_GET_TEXT_STYLE = 10,
    KV_GUI_HOST_SET_WINDOWED = 11,    /* index non-zero: visuals made later own a window */
    KV_GUI_HOST_GET_WINDOW = 12,      /* index = host visual; its window's handle, 0 when windowless */
    KV_GUI_HOST_SET_FLAGS = 13,       /* index = flags: 1 resizable, 2 drawn on the panel only */
    KV_GUI_HOST_SET_METADATA = 16,    /* index = input plug, data = 8-bit list or file kind */
    KV_GUI_HOST_SET_CAPTURE = 18,     /* data = ModuleVisualRecord: mouse moves keep coming to it */
    KV_GUI_HOST_RELEASE_CAPTURE = 19, /* data = ModuleVisualRecord */
    KV_GUI_HOST_HAS_CAPTURE = 20,     /* data = ModuleVisualRecord; 1 while it holds the capture */
    KV_GUI_HOST_WINDOW_HANDLE = 27,   /* index = a handle opcode 12 answered; it again while it lives */
    /* index = source visual, value = target visual, data = two int32 (x, y) converted in place */
    KV_GUI_HOST_MAP_POINT = 28,
    KV_GUI_HOST_LOCAL_TO_WINDOW = 29,  /* index = host visual, data = two int32 (x, y) in place */
    KV_GUI_HOST_INVALIDATE_RECT = 30,  /* index = host visual, data = four int32 (left, top, right, bottom) */
    KV_GUI_HOST_GET_PLUG_VALUE = 14,   /* index = plug, data = 32-bit value (float for float plugs) */
    KV_GUI_HOST_SET_PLUG_VALUE = 15,   /* index = plug; float plugs from opt, others from value */
    KV_GUI_HOST_GET_METADATA = 17,     /* index = plug, value = characters, data = 16-bit buffer */
    KV_GUI_HOST_IDLE = 22,             /* index non-zero: put the module on the idle list */
    KV_GUI_HOST_GET_LIBRARY_PATH = 23, /* value = characters, data = 16-bit buffer */
    KV_GUI_HOST_COMPLETE_PATH = 24,    /* value = characters, data = 8-bit name in, 16-bit path out */
    KV_GUI_HOST_HAS_HOST = 25,
    KV_GUI_HOST_REMOVE_PLUG = 26, /* index = plug */
    KV_GUI_HOST_DOCUMENT_READY = 31
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KV_ABI_ASSERT(condition) static_assert(condition, #condition)
#else
#define KV_ABI_ASSERT(condition) _Static_assert(condition, #condition)
#endif
#define KV_ABI_WORD(n) ((size_t)(n) * sizeof(void*)) /* byte offset of object word n */
KV_ABI_ASSERT(sizeof(void*) == 8);
KV_ABI_ASSERT(sizeof(intptr_t) == 8);
KV_ABI_ASSERT(offsetof(ModuleProperties, name) == 0);
KV_ABI_ASSERT(offsetof(ModuleProperties, id) == 8);
KV_ABI_ASSERT(offsetof(ModuleProperties, description) == 16);
KV_ABI_ASSERT(offsetof(ModuleProperties, engine_flags) == 24);
KV_ABI_ASSERT(offsetof(ModuleProperties, module_flags) == 28);
KV_ABI_ASSERT(offsetof(ModuleProperties, sdk_version) == 32);
KV_ABI_ASSERT(sizeof(ModuleProperties) == 40);
KV_ABI_ASSERT(offsetof(PinProperties, variable) == 0);
KV_ABI_ASSERT(offsetof(PinProperties, direction) == 8);
KV_ABI_ASSERT(offsetof(PinProperties, datatype) == 12);
KV_ABI_ASSERT(offsetof(PinProperties, name) == 16);
KV_ABI_ASSERT(offsetof(PinProperties, default_value) == 24);
KV_ABI_ASSERT(offsetof(PinProperties, metadata) == 32);
KV_ABI_ASSERT(offsetof(PinProperties, flags) == 40);
KV_ABI_ASSERT(sizeof(PinProperties) == 48);
KV_ABI_ASSERT(offsetof(PluginEvent, time) == 0);
KV_ABI_ASSERT(offsetof(PluginEvent, type) == 8);
KV_ABI_ASSERT(offsetof(PluginEvent, value) == 16);
KV_ABI_ASSERT(offsetof(PluginEvent, value2) == 24);
KV_ABI_ASSERT(offsetof(PluginEvent, plug) == 32);
KV_ABI_ASSERT(sizeof(PluginEvent) == 48);
KV_ABI_ASSERT(offsetof(ModuleVisualRecord, host_visual) == 8);
KV_ABI_ASSERT(sizeof(ModuleVisualRecord) == 16);
KV_ABI_ASSERT(offsetof(ModuleDrawContext, context) == 8);
KV_ABI_ASSERT(offsetof(ModuleDrawContext, fill_rect) == 16);
KV_ABI_ASSERT(offsetof(ModuleDrawContext, text_extent) == 80);
KV_ABI_ASSERT(sizeof(ModuleDrawContext) == 88);
KV_ABI_ASSERT(sizeof(ModuleTextStyle) == 20);
KV_ABI_ASSERT(offsetof(ModuleTimeInfo, tempo) == 32);
KV_ABI_ASSERT(offsetof(ModuleTimeInfo, time_sig_numerator) == 64);
KV_ABI_ASSERT(offsetof(ModuleTimeInfo, flags) == 84);
KV_ABI_ASSERT(sizeof(ModuleTimeInfo) == 88);
KV_ABI_ASSERT(offsetof(ModuleTempoRequest, time_info) == 24);
KV_ABI_ASSERT(sizeof(ModuleTempoRequest) == 40);
KV_ABI_ASSERT(offsetof(ModulePluginObjectOld, dispatcher) == KV_ABI_WORD(1));
KV_ABI_ASSERT(offsetof(ModulePluginObjectOld, host) == KV_ABI_WORD(6));
KV_ABI_ASSERT(offsetof(ModulePluginObjectOld, process) == KV_ABI_WORD(11));
KV_ABI_ASSERT(offsetof(ModulePluginObject, host) == KV_ABI_WORD(2));
KV_ABI_ASSERT(offsetof(ModulePluginObject, effect) == KV_ABI_WORD(3));
KV_ABI_ASSERT(offsetof(ModulePluginObject, dispatcher) == KV_ABI_WORD(5));
KV_ABI_ASSERT(offsetof(ModulePluginObject, process) == KV_ABI_WORD(6));
KV_ABI_ASSERT(offsetof(ModulePluginObject, event) == KV_ABI_WORD(7));
KV_ABI_ASSERT(offsetof(ModulePluginGuiObject, dispatcher) == KV_ABI_WORD(2));
KV_ABI_ASSERT(offsetof(ModulePluginGuiObject, host) == KV_ABI_WORD(3));
#undef KV_ABI_ASSERT
#undef KV_ABI_WORD

#ifdef __cplusplus
#include <memory>

namespace kv {

// The host's side of one text pin with an engine plug: the plug-in reads its text through a
// pointer variable of its own, which the host points at an 8-bit copy that it owns and rebuilds
// only when the text changes.
struct StringConversion {
    int32_t plug_index = 0;           // the engine plug the text comes from
    std::unique_ptr<char[]> narrow;   // 8-bit copy handed to the plug-in; null until the first
    const char** target = nullptr;    // the plug-in's text pointer variable, or &own_target
    const char* own_target = nullptr; // stands in when the pin did not name a variable
};

} // namespace kv
#endif
