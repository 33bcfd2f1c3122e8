// Memory for fuzzing the pass: a source block that sits against inaccessible
// pages, so a read before or after it faults at once, and an accumulator
// stretch with canary words beyond both ends.
#ifndef LAGRANGE_FUZZ_FUZZ_MEMORY_H
#define LAGRANGE_FUZZ_FUZZ_MEMORY_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

// [no access][data pages][no access]. A block is placed either right after
// the first guard page or ending right at the second one.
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

    // Copies `bytes` into a block against the first or the second guard
    // page and answers its first byte. The block starts on a 2-byte
    // boundary, as the host's blocks do; an odd-length block placed at the
    // end keeps one byte of slack.
    const unsigned char *place(const std::vector<unsigned char> &bytes, bool at_end) {
        unsigned char *data = base_ + page_;
        unsigned char *start = data;
        if (at_end) start = data + data_size_ - bytes.size() - (bytes.size() & 1);
        if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
        return start;
    }

private:
    size_t page_ = 0;
    size_t data_size_ = 0;
    unsigned char *base_ = nullptr;
};

// Accumulator words with canaries before and after the room a pass may use.
class CanaryStretch {
public:
    static constexpr int32_t canary = 0x6B1D5EED;
    static constexpr size_t margin = 64;  // words on each side

    explicit CanaryStretch(size_t words) : storage_(words + 2 * margin, canary), words_(words) {
        for (size_t i = 0; i < words; ++i) storage_[margin + i] = static_cast<int32_t>(i * 977u);
    }
    int32_t *begin() { return storage_.data() + margin; }
    size_t words() const { return words_; }
    bool canaries_intact() const {
        for (size_t i = 0; i < margin; ++i) {
            if (storage_[i] != canary || storage_[margin + words_ + i] != canary) return false;
        }
        return true;
    }

private:
    std::vector<int32_t> storage_;
    size_t words_;
};

}  // namespace fuzz

#endif
