// The stand-in host library's own control functions, for tests, tools and
// host programs that test their mixer against the provider (the kit installs
// this header as <lagrange/standin/zel32_control.h>): not part of the host
// interface that the provider imports. They set what the seven host
// functions answer and read back what the provider asked of them.
#ifndef LAGRANGE_ZEL32_ZEL32_CONTROL_H
#define LAGRANGE_ZEL32_ZEL32_CONTROL_H

#include <lagrange/lagrange.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZEL32_BUILDING_HOST)
#define ZEL32_CONTROL __declspec(dllexport)
#else
#define ZEL32_CONTROL __declspec(dllimport)
#endif
#else
#define ZEL32_CONTROL __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One call that the provider made into the host, as the log keeps it.
typedef struct Zel32Call {
    char function[32];  // the host function's name
    uint32_t handle;    // the provider, driver or sample handle passed, else 0
    char name[64];      // the interface name passed, "" for null
    int32_t count;      // the row count passed
    uintptr_t address;  // the rows, block or rate address passed
    uint32_t size;      // the bytes asked of the allocator
    uintptr_t result;   // what the host answered
} Zel32Call;

// Forgets the call log, the rates, pending allocation and registration
// faults, and the next handle; registered interfaces and live blocks stay.
ZEL32_CONTROL void zel32_reset(void);

// Broker. Handles are handed out counting up from the given value.
ZEL32_CONTROL void zel32_set_next_provider_handle(uint32_t handle);
// The next `count` registrations are refused: they answer 0 and keep nothing.
ZEL32_CONTROL void zel32_refuse_registrations(uint32_t count);
// The broker's copy of an interface's rows, or null when it holds none.
ZEL32_CONTROL const InterfaceEntry *zel32_interface(uint32_t provider, const char *name,
                                                    int32_t *count);
// The token of the first row named `row` in that interface, 0 when none.
ZEL32_CONTROL uintptr_t zel32_row_token(uint32_t provider, const char *name, const char *row);
// How many interfaces the broker holds, over every handle.
ZEL32_CONTROL int32_t zel32_interface_total(void);

// Locked-memory allocator. Fresh blocks are filled with 0xA5.
ZEL32_CONTROL void zel32_fail_allocations(uint32_t count);  // the next `count` answer null
ZEL32_CONTROL uint32_t zel32_live_blocks(void);
ZEL32_CONTROL int32_t zel32_block_is_live(const void *block);
ZEL32_CONTROL uint32_t zel32_bad_frees(void);  // frees of blocks that are not live

// Rates. A driver with no rate set writes none; a sample with none plays at 0.
ZEL32_CONTROL void zel32_set_output_rate(uint32_t driver, int32_t rate);
ZEL32_CONTROL void zel32_clear_output_rate(uint32_t driver);
ZEL32_CONTROL void zel32_set_playback_rate(uint32_t sample, int32_t rate);

// Call log, on by default, bounded in length.
ZEL32_CONTROL void zel32_record_calls(int32_t on);
ZEL32_CONTROL uint32_t zel32_call_count(void);
ZEL32_CONTROL int32_t zel32_call(uint32_t index, Zel32Call *out);  // 0 past the end
ZEL32_CONTROL void zel32_clear_calls(void);

#ifdef __cplusplus
}
#endif

#endif
