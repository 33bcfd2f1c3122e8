// What the provider imports from the host audio library zel32: its seven
// functions, three of the interface broker and four of the audio services.
//
// The host library is closed and outside this project; these declarations
// are its binary interface as the provider sees it. Every function has C
// linkage and the host's calling convention (ZEL_CALL); the row record they
// register, InterfaceEntry, is in the public header.
#ifndef LAGRANGE_HOST_HOST_INTERFACE_H
#define LAGRANGE_HOST_HOST_INTERFACE_H

#include <lagrange/lagrange.h>
#include <stdint.h>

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
