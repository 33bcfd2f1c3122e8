// Binds the attach and detach events to the platform's loader: DllMain on
// Windows, a load-time constructor and unload-time destructor elsewhere.
#include "provider/entry.h"

#if defined(_WIN32)
#include <windows.h>

// Process attach attaches and process detach detaches; thread attach and
// detach and any other reason do nothing. Every reason succeeds.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) lagrange::attach_provider();
    if (reason == DLL_PROCESS_DETACH) lagrange::detach_provider();
    return TRUE;
}

// The mingw-w64 runtime's thread support holds a call of _fpreset (fninit:
// the x87 unit of the calling thread back to its power-on state) for a
// thread-attach event. Its callers in this DLL never pass that event on, but
// the instruction is linked in all the same. The provider leaves every
// thread's floating-point state as the host set it, so its own _fpreset,
// which the linker takes in place of the runtime's, does nothing.
extern "C" void _fpreset(void) {}
#else
namespace {
__attribute__((constructor)) void on_library_load() { lagrange::attach_provider(); }
__attribute__((destructor)) void on_library_unload() { lagrange::detach_provider(); }
}  // namespace
#endif
