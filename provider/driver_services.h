// Driver-level services: the provider's attributes, the start-up count, the
// error text, driver contexts, the shared release and the empty hooks.
#ifndef LAGRANGE_PROVIDER_DRIVER_SERVICES_H
#define LAGRANGE_PROVIDER_DRIVER_SERVICES_H

#include <lagrange/lagrange.h>

namespace lagrange {

// The provider's one way of reporting a failure in words: copies the message,
// with its terminating zero, to the start of the provider-wide error text.
void set_error_text(const char *message);

// Written by both opens when the host allocator answers null.
extern const char message_out_of_memory[];

}  // namespace lagrange

extern "C" {
uintptr_t ZEL_CALL PROVIDER_query_attribute(int32_t token);
int32_t ZEL_CALL FLT_startup(void);
const char *ZEL_CALL FLT_error(void);
int32_t ZEL_CALL FLT_shutdown(void);
DriverContext *ZEL_CALL FLT_open_driver(uint32_t host_driver, uint32_t host_value_b,
                                        uint32_t host_value_c);
// The one release operation, registered as FLT_close_driver and FLTSMP_close_sample.
int32_t ZEL_CALL FLT_close_driver(void *record);
// The one do-nothing hook, registered as FLT_premix_process and FLT_postmix_process.
void ZEL_CALL FLT_premix_process(uint32_t value);
int32_t ZEL_CALL FLT_set_provider_preference(int32_t token, uint32_t value);
}

#endif
