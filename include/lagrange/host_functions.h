/* The seven functions of the host library zel32 that the provider imports:
 * three of its interface broker and four of its audio services. The
 * provider defines none of them; the loader resolves them, by these names,
 * from the host library already in the process (libzel32.so, whose soname is
 * libzel32.so; zel32.dll on Windows, exporting them under these plain names,
 * not KEP_register_interface@16).
 *
 * One declaration serves both sides. A host library that implements them
 * defines ZEL32_BUILDING_HOST before it includes this header, and on Windows
 * exports them; everyone else, the provider included, imports them. Each has
 * C linkage and the host's calling convention, ZEL_CALL.
 *
 * docs/writing-a-host.md says when the provider calls each one, what it
 * passes and what it relies on. */
#ifndef LAGRANGE_HOST_FUNCTIONS_H
#define LAGRANGE_HOST_FUNCTIONS_H

#include <lagrange/lagrange.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZEL32_BUILDING_HOST)
#define ZEL_HOST_API __declspec(dllexport)
#else
#define ZEL_HOST_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZEL_HOST_API __attribute__((visibility("default")))
#else
#define ZEL_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface broker. */

/* Called once, at load, before both registrations: the handle under which the
 * provider registers its two interfaces and, at unload, withdraws them. */
ZEL_HOST_API uint32_t ZEL_CALL KEP_provider_library_handle(void);

/* Called twice at load: LAGRANGE_DRIVER_INTERFACE with 11 rows, then
 * LAGRANGE_SAMPLE_INTERFACE with 7. The rows live only during the call, so
 * the broker copies what it keeps of them; the names and entry points they
 * point to stay valid until unload. The answer is not used. */
ZEL_HOST_API int32_t ZEL_CALL KEP_register_interface(uint32_t provider, const char *name,
                                                     int32_t count, const InterfaceEntry *rows);

/* Called once, at unload, as (provider, null, 0, null): withdraws both
 * interfaces registered under the handle. The answer is not used. */
ZEL_HOST_API int32_t ZEL_CALL KEP_unregister_interface(uint32_t provider, const char *name,
                                                       int32_t count, const InterfaceEntry *rows);

/* Audio services. */

/* One block of `size` bytes (sizeof a DriverContext or a SampleContext) per
 * open, or null, which fails the open with "Out of memory". */
ZEL_HOST_API void *ZEL_CALL HOV_mem_alloc_lock(uint32_t size);

/* A block from HOV_mem_alloc_lock, as the host handed it to the release. */
ZEL_HOST_API void ZEL_CALL HOV_mem_free_lock(void *block);

/* Called once per sample open, as (host_driver, &rate, null, null): writes
 * the driver's output rate through `rate`. The answer is not used. */
ZEL_HOST_API int32_t ZEL_CALL HOV_digital_configuration(uint32_t driver, int32_t *rate,
                                                        void *reserved_a, void *reserved_b);

/* Called at the start of every pass with the SampleContext's `sample`: the
 * sample's playback rate, in the unit of the output rate. */
ZEL_HOST_API int32_t ZEL_CALL HOV_sample_playback_rate(uint32_t sample);

#ifdef __cplusplus
}
#endif

#endif
