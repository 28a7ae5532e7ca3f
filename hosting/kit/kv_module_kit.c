/* The module kit's helper (see kv_module_kit.h). */

#include "hosting/kit/kv_module_kit.h"

#include <stdlib.h>
#include <string.h>

/* Whether a pin has an engine plug, as the host counts them. */
static int has_engine_plug(const kv_kit_pin* pin) {
    /* A pin has a plug unless a flag denies it, and KV_PIN_FLAG_ENGINE_PLUG wins when both flags
       are set. */
    return (pin->flags & KV_PIN_FLAG_ENGINE_PLUG) != 0 || (pin->flags & KV_PIN_FLAG_NO_ENGINE_PLUG) == 0;
}

/* The kit's engine-side requests pass through here; without a module or a host the answer is 0, so
   kv_kit_module_time then reports 0. */
intptr_t kv_kit_call_host(kv_kit_module* module, int32_t opcode, intptr_t index, intptr_t value, void* data,
                          float opt) {
    if (module == NULL || module->host == NULL) return 0;
    return module->host(module, opcode, index, value, data, opt);
}

int64_t kv_kit_module_time(kv_kit_module* module) {
    return (int64_t)kv_kit_call_host(module, KV_HOST_GET_MODULE_TIME, 0, 0, NULL, 0.0f);
}

/* The call has no parameter for a time, so the time travels in the data pointer's place and is not
   an address. */
void kv_kit_transmit_state(kv_kit_module* module, int32_t plug, int32_t state, int64_t time) {
    kv_kit_call_host(module, KV_HOST_TRANSMIT_STATE, plug, state, (void*)(intptr_t)time, 0.0f);
}

/* A note-on for note 60 at velocity 100 is 0x90 | 60 << 8 | 100 << 16 = 0x643C90. */
void kv_kit_transmit_midi(kv_kit_module* module, int32_t plug, int32_t message, int64_t time) {
    kv_kit_call_host(module, KV_HOST_TRANSMIT_MIDI, plug, message, (void*)(intptr_t)time, 0.0f);
}

static void open_module(kv_kit_module* module) {
    /* Audio outputs run from the start: the modules behind them read every block. */
    int32_t plug = 0;
    /* Read once, so that all outputs start at the same sample time. */
    const int64_t now = kv_kit_module_time(module);
    for (int32_t i = 0; i < module->type->pin_count; ++i) {
        const kv_kit_pin* pin = &module->type->pins[i];
        /* A pin without a plug must not advance the count: with such a pin first, the second pin
           is plug 0. */
        if (!has_engine_plug(pin)) continue;
        if (pin->datatype == KV_PIN_AUDIO && pin->direction == 1) kv_kit_transmit_state(module, plug, 2, now);
        ++plug;
    }
    /* The type's own open comes last, so a state it transmits for an output follows the running
       state sent above. */
    if (module->type->open != NULL) module->type->open(module);
}

/* The object is the first field of kv_kit_module, so its address is also the module's and the cast
   holds. */
static intptr_t kit_dispatcher(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                               float opt) {
    kv_kit_module* module = (kv_kit_module*)object;
    const kv_kit_type* type = module->type;
    switch (opcode) {
    case KV_OP_OPEN:
        open_module(module);
        return 0;
    case KV_OP_CLOSE:
        if (type->close != NULL) type->close(module);
        return 0;
    case KV_OP_SET_SAMPLE_RATE:
        module->sample_rate = opt;
        return 0;
    case KV_OP_SET_BLOCK_SIZE:
        module->block_size = (int32_t)value;
        return 0;
    case KV_OP_GET_PIN: {
        if (index < 0 || index >= type->pin_count || data == NULL) return 0;
        const kv_kit_pin* pin = &type->pins[index];
        PinProperties* out = (PinProperties*)data;
        /* The offset becomes an address inside this module's own state: with 8-byte pointers,
           offset 16 is the third field of {float*, float*, float}. */
        out->variable =
            pin->variable_offset == KV_KIT_NO_VARIABLE ? NULL : (char*)module->state + pin->variable_offset;
        out->direction = pin->direction;
        out->datatype = pin->datatype;
        out->name = pin->name;
        out->default_value = pin->default_value;
        out->metadata = pin->metadata;
        out->flags = pin->flags;
        return 1;
    }
    case KV_OP_GET_MODULE_PROPERTIES:
        /* The module knows just its own type, so it is passed as a table of one, read at index 0. */
        return kv_kit_get_module_properties(type, 1, 0, (ModuleProperties*)data);
    case KV_OP_GET_SDK_VERSION:
        return KV_MODULE_SDK_VERSION;
    case KV_OP_DESTROY:
        /* The state lies in the same block and goes with it; the module must not be touched
           afterwards. */
        free(module);
        return 0;
    default:
        return 0;
    }
}

static void kit_process(void* effect, int32_t offset, int32_t count) {
    kv_kit_module* module = (kv_kit_module*)effect;
    /* Called unchecked, because kv_kit_make_module refuses an engine object to a type without
       process. */
    module->type->process(module, offset, count);
}

static void kit_event(void* effect, const PluginEvent* event) {
    kv_kit_module* module = (kv_kit_module*)effect;
    if (module->type->event != NULL) module->type->event(module, event);
}

intptr_t kv_kit_call_gui_host(kv_kit_gui* gui, int32_t opcode, intptr_t index, intptr_t value, void* data,
                              float opt) {
    if (gui == NULL || gui->host == NULL) return 0;
    return gui->host(gui, opcode, index, value, data, opt);
}

/* The result stays 0 if the host writes nothing, as for a bad plug number. The plug must be a
   float: for an integer plug the host writes an int32 into the same four bytes. */
float kv_kit_plug_float(kv_kit_gui* gui, int32_t plug) {
    float value = 0.0f;
    kv_kit_call_gui_host(gui, KV_GUI_HOST_GET_PLUG_VALUE, plug, 0, &value, 0.0f);
    return value;
}

void kv_kit_redraw(kv_kit_gui* gui) {
    kv_kit_call_gui_host(gui, KV_GUI_HOST_REDRAW, 0, 0, NULL, 0.0f);
}

static intptr_t kit_gui_dispatcher(void* object, int32_t opcode, intptr_t index, intptr_t value, void* data,
                                   float opt) {
    (void)opt;
    kv_kit_gui* gui = (kv_kit_gui*)object;
    const kv_kit_face* face = gui->type->face;
    switch (opcode) {
    case KV_GUI_OP_INITIALISE:
        /* Sent now rather than in make_gui, because the host must have received the object before
           it can be called back. */
        kv_kit_call_gui_host(gui, KV_GUI_HOST_SET_SIZE, face->width, face->height, NULL, 0.0f);
        return 0;
    case KV_GUI_OP_CLOSE:
        free(gui);
        return 0;
    case KV_GUI_OP_PAINT:
        /* The draw context comes as an integer in index and the visual record in data; both are
           needed to paint. */
        if (face->paint != NULL && index != 0 && data != NULL)
            face->paint(gui, (const ModuleDrawContext*)index, (const ModuleVisualRecord*)data);
        return 0;
    case KV_GUI_OP_MOUSE_DOWN:
        if (face->mouse_down != NULL) face->mouse_down(gui, (int32_t)index, (int32_t)value);
        return 0;
    case KV_GUI_OP_PLUG_CHANGED:
        /* Whichever plug changed, the whole face is repainted, since its paint routine reads plug
           values afresh. */
        kv_kit_redraw(gui);
        return 0;
    default:
        return 0;
    }
}

/* Null tells the caller that the type has no face or that memory ran out. */
static void* make_gui(const kv_kit_type* type, kv_dispatcher_fn host, void* host_object) {
    if (type->face == NULL) return NULL;
    kv_kit_gui* gui = (kv_kit_gui*)calloc(1, sizeof *gui);
    if (gui == NULL) return NULL;
    gui->object.signature = KV_SIGNATURE_GUI_OBJECT;
    gui->object.dispatcher = kit_gui_dispatcher;
    gui->object.host = host_object;
    gui->type = type;
    gui->host = host;
    return gui;
}

/* The strings are handed over as pointers into the table, so the table must outlive their use. */
int32_t kv_kit_get_module_properties(const kv_kit_type* types, int32_t count, int32_t index,
                                     ModuleProperties* properties) {
    if (types == NULL || properties == NULL || index < 0 || index >= count) return 0;
    const kv_kit_type* type = &types[index];
    properties->name = type->name;
    properties->id = type->id;
    properties->description = type->description;
    properties->engine_flags = type->engine_flags;
    properties->module_flags = type->module_flags;
    properties->sdk_version = KV_MODULE_SDK_VERSION;
    return 1;
}

/* Returns null for a bad index, an unknown kind or failed allocation; the result is freed by the
   object's own destroy or close opcode. */
void* kv_kit_make_module(const kv_kit_type* types, int32_t count, int32_t index, int32_t kind,
                         kv_dispatcher_fn host, void* host_object) {
    if (types == NULL || index < 0 || index >= count) return NULL;
    const kv_kit_type* type = &types[index];
    if (kind == KV_MAKE_GUI_OBJECT) return make_gui(type, host, host_object);
    if (kind != KV_MAKE_ENGINE_OBJECT) return NULL;
    if (type->process == NULL) return NULL;
    /* The state follows the module, aligned for any field. */
    const size_t head = (sizeof(kv_kit_module) + 15) & ~(size_t)15;
    /* One zeroed allocation holds both parts. A module of 100 bytes would give (100 + 15) & ~15 =
       112, so the state would begin at byte 112. */
    kv_kit_module* module = (kv_kit_module*)calloc(1, head + type->state_size);
    if (module == NULL) return NULL;
    module->object.signature = KV_SIGNATURE_ENGINE_OBJECT;
    module->object.host = host_object;
    /* The process and event calls receive this pointer, while the dispatcher receives the object. */
    module->object.effect = module;
    module->object.dispatcher = kit_dispatcher;
    module->object.process = kit_process;
    module->object.event = kit_event;
    module->type = type;
    module->host = host;
    module->state = (char*)module + head;
    return module;
}
