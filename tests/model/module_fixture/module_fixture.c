/* Module plug-in libraries for the catalogue's scan tests, written in C against the interface
 * header so that the header is proven to serve C plug-ins. One source, one library per variant
 * (KV_FIXTURE_* definitions); each appends what the host asked of it, one line per call, to the
 * file named by the environment variable KV_MODULE_FIXTURE_LOG when it is set. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "model/catalogue/module_plugin_abi.h"

#define EXPORT __attribute__((visibility("default")))

static void note(const char* what, long a, long b) {
    const char* path = getenv("KV_MODULE_FIXTURE_LOG");
    if (path == NULL) return;
    FILE* log = fopen(path, "a");
    if (log == NULL) return;
    fprintf(log, "%s %ld %ld\n", what, a, b);
    fclose(log);
}

__attribute__((unused)) static intptr_t dispatcher(void* object, int32_t opcode, intptr_t index,
                                                   intptr_t value, void* data, float opt) {
    (void)value;
    (void)opt;
    (void)data;
    note("op", opcode, index);
    switch (opcode) {
#if defined(KV_FIXTURE_ASK_OBJECT)
    case KV_OP_GET_MODULE_PROPERTIES: {
        ModuleProperties* properties = (ModuleProperties*)data;
        properties->name = "Asked";
        properties->id = "Fixture Asked";
        properties->description = "Told by the object";
        properties->module_flags = 0x80;
        return 1;
    }
#endif
#if defined(KV_FIXTURE_NAME_OPCODES)
    case KV_OP_GET_NAME:
        /* Fills the whole buffer and leaves no terminator. */
        memset(data, 'N', KV_TEXT_BUFFER_SIZE);
        return 0;
    case KV_OP_GET_ID:
        strcpy((char*)data, "Fixture Named");
        return 0;
#endif
    case KV_OP_GET_PIN: {
        /* An audio input, an audio output of one voice, and a text that has no engine plug. */
        static const PinProperties pins[] = {
            {NULL, 0, KV_PIN_AUDIO, "Signal In", "0", "", 0, 0},
            {NULL, 1, KV_PIN_AUDIO, "Signal Out", "", "", KV_PIN_FLAG_MONOPHONIC, 0},
            {NULL, 0, KV_PIN_TEXT, "Caption", "Caf\xe9", "", KV_PIN_FLAG_NO_ENGINE_PLUG, 0},
        };
#if defined(KV_FIXTURE_ENDLESS_PINS)
        *(PinProperties*)data = pins[0];
        return 1;
#else
        if (index < 0 || index >= (intptr_t)(sizeof pins / sizeof pins[0])) return 0;
        *(PinProperties*)data = pins[index];
        return 1;
#endif
    }
    case KV_OP_GET_SDK_VERSION:
        return 1500;
    case KV_OP_DESTROY:
        free(object);
        return 0;
    default:
        return 0;
    }
}

__attribute__((unused)) static void process(void* object, int32_t offset, int32_t count) {
    (void)object;
    note("process", offset, count);
}

#if !defined(KV_FIXTURE_NO_PROPERTIES)
struct fixture_type {
    const char* name;
    const char* id;
    const char* description;
    int32_t module_flags;
};

#if defined(KV_FIXTURE_ENDLESS)
#elif defined(KV_FIXTURE_BUILTIN_ID)
static const struct fixture_type k_types[] = {{"Impostor", "ADSR", "", 0}};
#elif defined(KV_FIXTURE_GARBAGE_NAME)
static const struct fixture_type k_types[] = {{"Fine", "Fixture Fine", "", 0},
                                              {"Bad\x01\x02", "Fixture Bad", "", 0}};
#elif defined(KV_FIXTURE_ASK_OBJECT)
static const struct fixture_type k_types[] = {{"Listed", NULL, NULL, 0}};
#else
static const struct fixture_type k_types[] = {
    {"Scan A", "Scan Test A", "First test module", 0},
    {"Caf\xe9 B", "Scan Test B", "Second test module", 0x80}, /* name in Windows-1252 */
};
#endif

EXPORT int32_t getModuleProperties(int32_t index, ModuleProperties* properties) {
    note("properties", index, 0);
#if defined(KV_FIXTURE_ENDLESS)
    properties->name = "Again";
    properties->id = "Fixture Again";
    return 1;
#else
    if (index < 0 || index >= (int32_t)(sizeof k_types / sizeof k_types[0])) return 0;
    properties->name = k_types[index].name;
    properties->id = k_types[index].id;
    properties->description = k_types[index].description;
    properties->engine_flags = 0x4;
    properties->module_flags = k_types[index].module_flags;
    properties->sdk_version = k_types[index].id != NULL ? KV_MODULE_SDK_VERSION : 0;
    return 1;
#endif
}
#endif

#if defined(KV_FIXTURE_OLD)
/* The old generation's entry is named like a program's, with its own signature. */
#pragma GCC diagnostic ignored "-Wmain"
EXPORT void* main(kv_dispatcher_fn host) {
    note("main", host != NULL, host != NULL ? (long)host(NULL, KV_HOST_GET_VERSION, 0, 0, NULL, 0.0f) : 0);
    ModulePluginObjectOld* object = (ModulePluginObjectOld*)calloc(1, sizeof *object);
    object->signature = KV_SIGNATURE_ENGINE_OBJECT;
    object->dispatcher = dispatcher;
    object->process = process;
    return object;
}
#elif !defined(KV_FIXTURE_NO_MAKE)
EXPORT void* makeModule(int32_t index, int32_t kind, kv_dispatcher_fn host, void* host_object) {
    note("make", index, kind);
    (void)host;
    if (kind != KV_MAKE_ENGINE_OBJECT) return NULL;
#if defined(KV_FIXTURE_WRONG_TAG)
    /* Not an engine object, so the host never destroys it: it must not need freeing. */
    static ModulePluginGuiObject gui = {KV_SIGNATURE_GUI_OBJECT, NULL, NULL, NULL};
    (void)host_object;
    return &gui;
#else
    ModulePluginObject* object = (ModulePluginObject*)calloc(1, sizeof *object);
    object->signature = KV_SIGNATURE_ENGINE_OBJECT;
    object->host = host_object;
    object->effect = object;
    object->dispatcher = dispatcher;
    object->process = process;
    return object;
#endif
}
#endif
