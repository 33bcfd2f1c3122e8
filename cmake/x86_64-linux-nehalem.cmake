# The x86-64 Linux build with its tests run through qemu-x86_64 (Debian
# qemu-user) as a Nehalem CPU: SSE2 to SSE4.2, no AVX, so the provider picks
# its baseline body at load time, and any AVX instruction would fault. The
# native compilers build it; naming the system makes CMake treat the build
# as a cross-build, which puts the emulator in front of every test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -cpu Nehalem)
