#pragma once
/* Binary interface between the program and a module plug-in library (files "*.kvp", "*.kvm"):
 * the part needed to describe a library's module types. Plain C so that plug-ins may be
 * written in C; laid out for 64-bit Linux, every size and offset pinned below.
 *
 * Texts crossing this interface are zero-terminated 8-bit texts in Windows-1252; the host
 * converts them and never keeps the plug-in's pointers. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this interface, in thousandths of a major version. */
#define KV_MODULE_SDK_VERSION 101500

/* Export names, looked up by name; any of them may be missing. */
#define KV_EXPORT_GET_MODULE_PROPERTIES "getModuleProperties"
#define KV_EXPORT_MAIN "main"
#define KV_EXPORT_MAKE_MODULE "makeModule"

/* Signatures of the objects a library makes: the four characters, first one highest. */
#define KV_SIGNATURE_ENGINE_OBJECT 0x4B56504Cu /* 'KVPL' */
#define KV_SIGNATURE_GUI_OBJECT 0x4B56504Du    /* 'KVPM' */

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

/* Fills the record for module type index and returns non-zero while index names a module type;
 * 0 ends the enumeration. */
typedef int32_t (*kv_get_module_properties_fn)(int32_t index, ModuleProperties* properties);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(void*) == 8, "the module plug-in interface is laid out for 64-bit");
static_assert(offsetof(ModuleProperties, name) == 0);
static_assert(offsetof(ModuleProperties, id) == 8);
static_assert(offsetof(ModuleProperties, description) == 16);
static_assert(offsetof(ModuleProperties, engine_flags) == 24);
static_assert(offsetof(ModuleProperties, module_flags) == 28);
static_assert(offsetof(ModuleProperties, sdk_version) == 32);
static_assert(sizeof(ModuleProperties) == 40);
#else
_Static_assert(sizeof(void*) == 8, "the module plug-in interface is laid out for 64-bit");
_Static_assert(offsetof(ModuleProperties, id) == 8, "ModuleProperties layout");
_Static_assert(offsetof(ModuleProperties, sdk_version) == 32, "ModuleProperties layout");
_Static_assert(sizeof(ModuleProperties) == 40, "ModuleProperties layout");
#endif
