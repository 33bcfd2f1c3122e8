// What the provider imports from the host audio library zel32: the seven host
// functions, the interface-table row record and its codes.
//
// The host library is closed and outside this project; the declarations here
// are its binary interface as the provider sees it. Every host function uses
// the host's calling convention (__stdcall on 32-bit Windows, the platform's C
// convention elsewhere) and C linkage.
#ifndef LAGRANGE_HOST_HOST_INTERFACE_H
#define LAGRANGE_HOST_HOST_INTERFACE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZEL_CALL __stdcall
#else
#define ZEL_CALL
#endif

// The host library marks its own definitions with ZEL32_BUILDING_HOST; the
// provider sees them as imports.
#if defined(_WIN32)
#if defined(ZEL32_BUILDING_HOST)
#define ZEL_HOST_API __declspec(dllexport)
#else
#define ZEL_HOST_API __declspec(dllimport)
#endif
#else
#define ZEL_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Row kinds of an interface table.
enum {
    ENTRY_FUNCTION = 0,    // token is an operation's entry point
    ENTRY_ATTRIBUTE = 1,   // token names a value the table's attribute operation answers
    ENTRY_PREFERENCE = 2,  // token names a value the table's preference operation sets
};

// Value subtypes of an attribute or preference row.
enum {
    VALUE_NONE = 0,     // every operation row
    VALUE_INTEGER = 3,  // a 32-bit integer
    VALUE_REAL = 4,     // a single-precision real, as its 32-bit pattern / by address
    VALUE_TEXT = 7,     // the address of a NUL-terminated text
};

// One row of an interface table. A table is a plain array of rows whose count
// travels beside it. `token` holds an entry point, or a sign-extended token.
typedef struct InterfaceEntry {
    int32_t kind;
    const char *name;
    uintptr_t token;
    int32_t subtype;
} InterfaceEntry;

// Interface broker.
ZEL_HOST_API uint32_t ZEL_CALL KEP_provider_library_handle(void);
ZEL_HOST_API int32_t ZEL_CALL KEP_register_interface(uint32_t provider, const char *name,
                                                     int32_t count, const InterfaceEntry *rows);
ZEL_HOST_API int32_t ZEL_CALL KEP_unregister_interface(uint32_t provider, const char *name,
                                                       int32_t count, const InterfaceEntry *rows);

// Audio services.
ZEL_HOST_API void *ZEL_CALL HOV_mem_alloc_lock(uint32_t size);
ZEL_HOST_API void ZEL_CALL HOV_mem_free_lock(void *block);
ZEL_HOST_API int32_t ZEL_CALL HOV_digital_configuration(uint32_t driver, int32_t *rate,
                                                        void *reserved_a, void *reserved_b);
ZEL_HOST_API int32_t ZEL_CALL HOV_sample_playback_rate(uint32_t sample);

#ifdef __cplusplus
}
#endif

#endif
