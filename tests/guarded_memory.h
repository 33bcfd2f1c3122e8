// Bytes that end right at an inaccessible page, so that any read past their
// end faults at once, in every build (no sanitizer needed) and on every
// platform the tests run on.
#ifndef LAGRANGE_TESTS_GUARDED_MEMORY_H
#define LAGRANGE_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace test_memory {

// [data pages][no access]: `place` copies bytes so that they end at the
// inaccessible page.
class GuardedEnd {
public:
    explicit GuardedEnd(size_t capacity) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        data_size_ = (capacity + page_ - 1) / page_ * page_;
#if defined(_WIN32)
        base_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, data_size_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ == nullptr || !VirtualProtect(base_ + data_size_, page_, PAGE_NOACCESS, &old))
            std::abort();
#else
        void *region = mmap(nullptr, data_size_ + page_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char *>(region);
        if (mprotect(base_ + data_size_, page_, PROT_NONE) != 0) std::abort();
#endif
    }
    GuardedEnd(const GuardedEnd &) = delete;
    GuardedEnd &operator=(const GuardedEnd &) = delete;
    ~GuardedEnd() {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, data_size_ + page_);
#endif
    }

    // Copies `size` bytes to end at the inaccessible page and answers their
    // first byte.
    const unsigned char *place(const void *bytes, size_t size) {
        if (size > data_size_) std::abort();
        unsigned char *start = base_ + data_size_ - size;
        std::memcpy(start, bytes, size);
        return start;
    }

private:
    size_t page_ = 0;
    size_t data_size_ = 0;
    unsigned char *base_ = nullptr;
};

}  // namespace test_memory

#endif
