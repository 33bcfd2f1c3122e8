#include "provider/driver_services.h"

#include <cstring>

#include "host/host_interface.h"

namespace {

constexpr char provider_name[] = "Lagrangian Interpolator";
constexpr uint32_t provider_version = 0x100;

// Provider-wide state, one instance per loaded library. The host calls the
// provider-wide operations one at a time, so these are plain variables.
uint32_t start_count = 0;
char error_text[256] = {};

constexpr char already_started[] = "Already started";
constexpr char not_initialized[] = "Not initialized";

}  // namespace

namespace lagrange {

extern const char message_out_of_memory[] = "Out of memory";

void set_error_text(const char *message) {
    // Copies the message whole, terminator included; the bytes behind it keep
    // what they held. Every message is one of the fixed texts, far below 256.
    std::memcpy(error_text, message, std::strlen(message) + 1);
}

}  // namespace lagrange

extern "C" {

uintptr_t ZEL_CALL PROVIDER_query_attribute(int32_t token) {
    if (token == ATTR_VERSION) return provider_version;
    if (token == ATTR_NAME) return reinterpret_cast<uintptr_t>(provider_name);
    return 0;
}

int32_t ZEL_CALL FLT_startup(void) {
    const uint32_t previous = start_count;
    start_count = previous + 1;  // every start-up counts, even one already started
    if (previous != 0) {
        lagrange::set_error_text(already_started);
        return FILTER_ALREADY_STARTED;
    }
    error_text[0] = '\0';
    return FILTER_OK;
}

const char *ZEL_CALL FLT_error(void) { return error_text[0] != '\0' ? error_text : nullptr; }

int32_t ZEL_CALL FLT_shutdown(void) {
    if (start_count == 0) {
        lagrange::set_error_text(not_initialized);
        return FILTER_NOT_INITIALIZED;
    }
    --start_count;
    return FILTER_OK;
}

DriverContext *ZEL_CALL FLT_open_driver(uint32_t host_driver, uint32_t host_value_b,
                                        uint32_t host_value_c) {
    auto *driver = static_cast<DriverContext *>(HOV_mem_alloc_lock(sizeof(DriverContext)));
    if (driver == nullptr) {
        lagrange::set_error_text(lagrange::message_out_of_memory);
        return nullptr;
    }
    driver->host_driver = host_driver;
    driver->host_value_b = host_value_b;
    driver->host_value_c = host_value_c;
    return driver;
}

int32_t ZEL_CALL FLT_close_driver(void *record) {
    HOV_mem_free_lock(record);
    return FILTER_OK;
}

void ZEL_CALL FLT_premix_process(uint32_t) {}

int32_t ZEL_CALL FLT_set_provider_preference(int32_t, uint32_t) { return -1; }

}  // extern "C"
