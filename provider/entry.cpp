#include "provider/entry.h"

#include <type_traits>

#include "filter/sample_context.h"
#include "filter/sample_process.h"
#include "provider/driver_services.h"

namespace {

constexpr char driver_interface[] = "ZEL pipeline filter";
constexpr char sample_interface[] = "Pipeline filter sample services";
constexpr char filter_order_name[] = "LaGrange Filter Order";

// The broker's handle for this library: written at attach, read at detach.
uint32_t provider_handle = 0;

InterfaceEntry operation_row(const char *name, uintptr_t entry_point) {
    return InterfaceEntry{ENTRY_FUNCTION, name, entry_point, VALUE_NONE};
}

template <typename Operation>
uintptr_t entry_point(Operation operation) {
    return reinterpret_cast<uintptr_t>(operation);
}

InterfaceEntry value_row(int32_t kind, const char *name, int32_t token, int32_t subtype) {
    // Tokens travel sign-extended to the width of the row.
    return InterfaceEntry{kind, name, static_cast<uintptr_t>(static_cast<intptr_t>(token)),
                          subtype};
}

// The entry points have exactly the types a host calls them through.
static_assert(std::is_same_v<decltype(&PROVIDER_query_attribute), PROVIDER_query_attribute_fn>);
static_assert(std::is_same_v<decltype(&FLT_startup), FLT_startup_fn>);
static_assert(std::is_same_v<decltype(&FLT_error), FLT_error_fn>);
static_assert(std::is_same_v<decltype(&FLT_shutdown), FLT_shutdown_fn>);
static_assert(std::is_same_v<decltype(&FLT_open_driver), FLT_open_driver_fn>);
static_assert(std::is_same_v<decltype(&FLT_close_driver), FLT_close_driver_fn>);
static_assert(std::is_same_v<decltype(&FLT_premix_process), FLT_premix_process_fn>);
static_assert(
    std::is_same_v<decltype(&FLT_set_provider_preference), FLT_set_provider_preference_fn>);
static_assert(std::is_same_v<decltype(&FLTSMP_open_sample), FLTSMP_open_sample_fn>);
static_assert(std::is_same_v<decltype(&FLTSMP_sample_process), FLTSMP_sample_process_fn>);
static_assert(std::is_same_v<decltype(&FLTSMP_sample_attribute), FLTSMP_sample_attribute_fn>);
static_assert(
    std::is_same_v<decltype(&FLTSMP_set_sample_preference), FLTSMP_set_sample_preference_fn>);

}  // namespace

namespace lagrange {

bool attach_provider() {
    provider_handle = KEP_provider_library_handle();

    // The rows live only until attach returns; the broker keeps what it needs
    // of them during each call. Names and entry points are constants.
    const InterfaceEntry driver_rows[] = {
        value_row(ENTRY_ATTRIBUTE, "Name", ATTR_NAME, VALUE_TEXT),
        value_row(ENTRY_ATTRIBUTE, "Version", ATTR_VERSION, VALUE_INTEGER),
        operation_row("PROVIDER_query_attribute", entry_point(&PROVIDER_query_attribute)),
        operation_row("FLT_startup", entry_point(&FLT_startup)),
        operation_row("FLT_error", entry_point(&FLT_error)),
        operation_row("FLT_shutdown", entry_point(&FLT_shutdown)),
        operation_row("FLT_open_driver", entry_point(&FLT_open_driver)),
        operation_row("FLT_close_driver", entry_point(&FLT_close_driver)),
        operation_row("FLT_premix_process", entry_point(&FLT_premix_process)),
        operation_row("FLT_postmix_process", entry_point(&FLT_premix_process)),
        operation_row("FLT_set_provider_preference", entry_point(&FLT_set_provider_preference)),
    };
    static_assert(sizeof driver_rows / sizeof driver_rows[0] == 11);
    KEP_register_interface(provider_handle, driver_interface, 11, driver_rows);

    const InterfaceEntry sample_rows[] = {
        operation_row("FLTSMP_open_sample", entry_point(&FLTSMP_open_sample)),
        operation_row("FLTSMP_close_sample", entry_point(&FLT_close_driver)),
        operation_row("FLTSMP_sample_process", entry_point(&FLTSMP_sample_process)),
        operation_row("FLTSMP_sample_attribute", entry_point(&FLTSMP_sample_attribute)),
        operation_row("FLTSMP_set_sample_preference", entry_point(&FLTSMP_set_sample_preference)),
        value_row(ENTRY_ATTRIBUTE, filter_order_name, ATTR_FILTER_ORDER, VALUE_REAL),
        value_row(ENTRY_PREFERENCE, filter_order_name, ATTR_FILTER_ORDER, VALUE_REAL),
    };
    static_assert(sizeof sample_rows / sizeof sample_rows[0] == 7);
    KEP_register_interface(provider_handle, sample_interface, 7, sample_rows);
    return true;
}

bool detach_provider() {
    // One call withdraws every interface registered under the handle.
    KEP_unregister_interface(provider_handle, nullptr, 0, nullptr);
    return true;
}

}  // namespace lagrange
