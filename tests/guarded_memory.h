// Bytes between inaccessible pages, so that any read or write just before or
// after a block faults at once, in every build (no sanitizer needed) and on
// every platform the tests run on. The fuzzers use it too.
#ifndef LAGRANGE_TESTS_GUARDED_MEMORY_H
#define LAGRANGE_TESTS_GUARDED_MEMORY_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace test_memory {

// [no access][data pages][no access]. A block is placed either right after
// the first guard page or ending right at the second one; the rest of the
// data pages hold a fill byte, so that a write beside the block shows too.
class GuardedPages {
public:
    explicit GuardedPages(size_t capacity) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        data_size_ = (capacity + page_ - 1) / page_ * page_;
        const size_t total = data_size_ + 2 * page_;
#if defined(_WIN32)
        base_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ == nullptr || !VirtualProtect(base_, page_, PAGE_NOACCESS, &old) ||
            !VirtualProtect(base_ + page_ + data_size_, page_, PAGE_NOACCESS, &old)) {
            std::abort();
        }
#else
        void *region = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        if (region == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char *>(region);
        if (mprotect(base_, page_, PROT_NONE) != 0 ||
            mprotect(base_ + page_ + data_size_, page_, PROT_NONE) != 0) {
            std::abort();
        }
#endif
    }
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;
    ~GuardedPages() {
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, data_size_ + 2 * page_);
#endif
    }

    size_t capacity() const { return data_size_; }

    // Every data byte, the block and what lies beside it.
    std::span<unsigned char> data() { return {base_ + page_, data_size_}; }

    // Fills the data pages with `fill` and copies `bytes` into a block
    // against the first or the second guard page; answers its first byte.
    // The block starts on a boundary of `alignment` bytes (2 for the host's
    // source blocks, 4 for its accumulators); a block placed at the end whose
    // length is not a multiple of it keeps the slack up to one.
    unsigned char *place(std::span<const unsigned char> bytes, bool at_end, size_t alignment,
                         unsigned char fill = 0) {
        if (bytes.size() > data_size_) std::abort();
        unsigned char *start = base_ + page_;
        std::memset(start, fill, data_size_);
        if (at_end) {
            const size_t slack = (alignment - bytes.size() % alignment) % alignment;
            start += data_size_ - bytes.size() - slack;
        }
        if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
        return start;
    }

private:
    size_t page_ = 0;
    size_t data_size_ = 0;
    unsigned char *base_ = nullptr;
};

}  // namespace test_memory

#endif
