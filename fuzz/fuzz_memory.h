// Memory for fuzzing the pass: blocks that sit against inaccessible pages, so
// that a read or a write just before or after a block faults at once. The
// source block and the accumulator stretch each have one.
#ifndef LAGRANGE_FUZZ_FUZZ_MEMORY_H
#define LAGRANGE_FUZZ_FUZZ_MEMORY_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace fuzz {

// [no access][data pages][no access]. A block is placed either right after
// the first guard page or ending right at the second one; the rest of the
// data pages hold a fill byte, so that a write beside the block shows too.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_size_ = (capacity + page_ - 1) / page_ * page_;
        void *region = mmap(nullptr, data_size_ + 2 * page_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char *>(region);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + data_size_, page_, PROT_NONE);
    }
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;
    ~GuardedBlock() { munmap(base_, data_size_ + 2 * page_); }

    size_t capacity() const { return data_size_; }

    // Every data byte, the block and what lies beside it.
    std::span<unsigned char> data() { return {base_ + page_, data_size_}; }

    // Fills the data pages with `fill` and copies `bytes` into a block
    // against the first or the second guard page; answers its first byte.
    // The block starts on a boundary of `alignment` bytes (2 for the host's
    // source blocks, 4 for its accumulators); a block placed at the end whose
    // length is not a multiple of it keeps the slack up to one.
    unsigned char *place(std::span<const unsigned char> bytes, bool at_end, size_t alignment,
                         unsigned char fill) {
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

}  // namespace fuzz

#endif
