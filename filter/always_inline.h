// Every function of the filter's headers that a body of the fast pass uses
// is inlined where it is used, at every optimization level: each body is
// built for its own instruction set, and an out-of-line copy emitted by one
// body's file could be taken by the linker for every caller, AVX2 code on a
// CPU without it (tests/check_body_symbols.sh checks the bodies' objects).
#ifndef LAGRANGE_FILTER_ALWAYS_INLINE_H
#define LAGRANGE_FILTER_ALWAYS_INLINE_H

#define LAGRANGE_ALWAYS_INLINE [[gnu::always_inline]] inline

#endif
