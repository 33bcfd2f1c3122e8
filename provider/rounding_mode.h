// Round-to-nearest for the length of one operation, whatever rounding mode
// the calling thread runs with.
//
// The filter's arithmetic is defined in round-to-nearest, ties to even: the
// step, every position, weight and sum, the output rate's conversion. A host
// thread may run in another rounding mode; the same arithmetic would then give
// other bits, and other bits again in each body of the fast pass, whose
// operations differ while their round-to-nearest results agree. So every
// operation that computes enters round-to-nearest before its arithmetic: it
// reads the thread's control register (MXCSR on x86, FPCR on 64-bit ARM) and,
// only if its rounding field is not round-to-nearest, clears that field; it
// leaves before it returns, writing the caller's register back. Nothing else
// in the register changes: flush-to-zero, denormals-are-zero and the
// exception masks stay the caller's.
// Where the mode is round-to-nearest already, the common case, it costs one
// read of the register and writes nothing.
//
// The flags. On 64-bit ARM they are not in the FPCR but in the FPSR, which
// this never touches. On x86 they share the MXCSR: the caller's are written
// back with it, and so are those that the operation's own arithmetic raised
// meanwhile (inexact), as they stay where the mode needed no change. So on
// return no flag of the caller's is cleared, and the flags found are the same
// in every rounding mode.
//
// The arithmetic in between is not moved out across either end: both
// accesses of the register are volatile asm that clobbers memory, and every
// value the operations compute comes from memory or a host call after the
// entry and goes to memory before the leaving.
#ifndef LAGRANGE_PROVIDER_ROUNDING_MODE_H
#define LAGRANGE_PROVIDER_ROUNDING_MODE_H

#include <cstdint>

namespace lagrange {

#if defined(__x86_64__) || defined(__i386__)
// MXCSR: the rounding control in bits 13 and 14 (00 is round-to-nearest), the
// six exception flags in bits 0 to 5. An SSE instruction each way, on the
// 32-bit build too: nothing of the x87 unit.
using ControlRegister = uint32_t;
inline constexpr ControlRegister rounding_field = 0x6000u;
inline constexpr ControlRegister register_flags = 0x003Fu;
inline ControlRegister read_control_register() {
    ControlRegister value;
    __asm__ volatile("stmxcsr %0" : "=m"(value) : : "memory");
    return value;
}
inline void write_control_register(ControlRegister value) {
    __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory");
}
#elif defined(__aarch64__)
// FPCR: the rounding mode in bits 22 and 23 (00 is round-to-nearest). It
// holds no flags.
using ControlRegister = uint64_t;
inline constexpr ControlRegister rounding_field = ControlRegister{3} << 22;
inline constexpr ControlRegister register_flags = 0;
inline ControlRegister read_control_register() {
    ControlRegister value;
    __asm__ volatile("mrs %0, fpcr" : "=r"(value) : : "memory");
    return value;
}
inline void write_control_register(ControlRegister value) {
    __asm__ volatile("msr fpcr, %0" : : "r"(value) : "memory");
}
#else
#error "no rounding mode for this processor"
#endif

// Sets round-to-nearest where the caller's mode is another, and answers the
// caller's register for leave_round_to_nearest. A pair of calls rather than
// an object whose destructor restores: a destructor across the host's and the
// body's calls would need unwinding tables, and with them the C++ runtime's
// exception support in the provider (and, on the 32-bit DLL, the x87 code in
// its number formatting).
inline ControlRegister enter_round_to_nearest() {
    const ControlRegister caller = read_control_register();
    if ((caller & rounding_field) != 0) [[unlikely]] {
        write_control_register(caller & ~rounding_field);
    }
    return caller;
}

// Gives the caller's register back, with the flags raised meanwhile, where
// enter_round_to_nearest changed it.
inline void leave_round_to_nearest(ControlRegister caller) {
    if ((caller & rounding_field) != 0) [[unlikely]] {
        write_control_register(caller | (read_control_register() & register_flags));
    }
}

}  // namespace lagrange

#endif
