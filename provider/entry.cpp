#include "provider/entry.h"

#include <iterator>

#include "host/host_interface.h"
#include "provider/driver_services.h"
#include "provider/sample_services.h"

namespace {

// The broker's handle for this library: written at attach, read at detach.
uint32_t provider_handle = 0;

// A row that carries an operation. The row's name and the type a host calls
// the entry point through come from one identifier, so a row can neither be
// misnamed nor carry an operation of another type.
template <typename Operation>
InterfaceEntry operation_row(const char *name, Operation operation) {
    return InterfaceEntry{ENTRY_FUNCTION, name, reinterpret_cast<uintptr_t>(operation), VALUE_NONE};
}
#define OPERATION_ROW(row, operation) operation_row<row##_fn>(#row, &operation)

InterfaceEntry value_row(int32_t kind, const char *name, int32_t token, int32_t subtype) {
    // Tokens travel sign-extended to the width of the row.
    return InterfaceEntry{kind, name, static_cast<uintptr_t>(static_cast<intptr_t>(token)),
                          subtype};
}

}  // namespace

namespace lagrange {

void attach_provider() {
    choose_pass_body();
    provider_handle = KEP_provider_library_handle();

    // The rows live only until attach returns; the broker keeps what it needs
    // of them during each call. Names and entry points are constants.
    const InterfaceEntry driver_rows[] = {
        value_row(ENTRY_ATTRIBUTE, LAGRANGE_NAME_ROW, ATTR_NAME, VALUE_TEXT),
        value_row(ENTRY_ATTRIBUTE, LAGRANGE_VERSION_ROW, ATTR_VERSION, VALUE_INTEGER),
        OPERATION_ROW(PROVIDER_query_attribute, PROVIDER_query_attribute),
        OPERATION_ROW(FLT_startup, FLT_startup),
        OPERATION_ROW(FLT_error, FLT_error),
        OPERATION_ROW(FLT_shutdown, FLT_shutdown),
        OPERATION_ROW(FLT_open_driver, FLT_open_driver),
        OPERATION_ROW(FLT_close_driver, FLT_close_driver),
        OPERATION_ROW(FLT_premix_process, FLT_premix_process),
        OPERATION_ROW(FLT_postmix_process, FLT_premix_process),
        OPERATION_ROW(FLT_set_provider_preference, FLT_set_provider_preference),
    };
    static_assert(std::size(driver_rows) == LAGRANGE_DRIVER_ROWS);
    KEP_register_interface(provider_handle, LAGRANGE_DRIVER_INTERFACE, std::size(driver_rows),
                           driver_rows);

    const InterfaceEntry sample_rows[] = {
        OPERATION_ROW(FLTSMP_open_sample, FLTSMP_open_sample),
        OPERATION_ROW(FLTSMP_close_sample, FLT_close_driver),
        OPERATION_ROW(FLTSMP_sample_process, FLTSMP_sample_process),
        OPERATION_ROW(FLTSMP_sample_attribute, FLTSMP_sample_attribute),
        OPERATION_ROW(FLTSMP_set_sample_preference, FLTSMP_set_sample_preference),
        value_row(ENTRY_ATTRIBUTE, LAGRANGE_FILTER_ORDER_ROW, ATTR_FILTER_ORDER, VALUE_REAL),
        value_row(ENTRY_PREFERENCE, LAGRANGE_FILTER_ORDER_ROW, ATTR_FILTER_ORDER, VALUE_REAL),
    };
    static_assert(std::size(sample_rows) == LAGRANGE_SAMPLE_ROWS);
    KEP_register_interface(provider_handle, LAGRANGE_SAMPLE_INTERFACE, std::size(sample_rows),
                           sample_rows);
}

void detach_provider() {
    // One call withdraws every interface registered under the handle.
    KEP_unregister_interface(provider_handle, nullptr, 0, nullptr);
}

}  // namespace lagrange
