// The provider loaded, driven and unloaded again and again in one process, as
// a host that unloads its providers while they are idle does. A driver and
// samples opened by the first load are host memory and outlive it: every
// later load drives them, now and then one of them is released by a later
// load and opened again, and the last load releases them all. The passes and
// answers must be bit for bit those of the same series under one load, every
// load must start from the load-time state, and nothing may stay behind.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pass_record.h"
#include "provider_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define LAGRANGE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LAGRANGE_TEST_ASAN 1
#endif
#endif
#if defined(LAGRANGE_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace test_host {
namespace {

constexpr int cycles = 200;

// Samples that live across loads.
struct Slot {
    uint32_t flags;
    int32_t playback_rate;  // the driver's output rate is 48000
};
const std::vector<Slot> slots = {
    {stereo_out_stereo_src, 44100}, {stereo_out_mono_src, 22050}, {mono_out_stereo_src, 96000}};
const std::vector<float> orders = {1.0f, 2.5f, 0.0f, 1.7f, 2.0f, 3.0f};

// What one slot saw in one cycle: the pass, and the answer of the order
// setting made before it (0xFFFFFFFF when none was).
struct SlotCycle {
    uint32_t order_answer = 0xFFFFFFFFu;
    PassRecord pass;
};

// One load of the provider: its library and the operations from its rows.
struct Load {
    void *library = nullptr;
    zel32_host::Operations ops{};
};

// Loads the provider under a handle of its own, which must find it in the
// load-time state: no error text, not started.
void load(Load &l, uint32_t handle) {
    l.library = zel32_host::load_provider(provider_path(), handle, l.ops);
    ASSERT_NE(l.library, nullptr);
    ASSERT_TRUE(zel32_host::all_resolved(l.ops));
    EXPECT_TRUE(zel32_host::library_is_loaded(provider_path()));
    EXPECT_EQ(l.ops.error(), nullptr) << "load " << handle;
    EXPECT_EQ(l.ops.startup(), FILTER_OK) << "load " << handle;  // never shut down
}

// Unloads it: both interfaces withdrawn and the library gone from the process.
void unload(Load &l) {
    ASSERT_TRUE(zel32_host::unload_library(l.library));
    l.library = nullptr;
    EXPECT_EQ(zel32_interface_total(), 0);
    EXPECT_FALSE(zel32_host::library_is_loaded(provider_path()));
}

constexpr uint32_t host_driver = 0xD1, first_sample = 0x51;

class ReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel32_reset();
        zel32_record_calls(0);
        zel32_set_output_rate(host_driver, 48000);
        for (size_t s = 0; s < slots.size(); ++s) {
            zel32_set_playback_rate(first_sample + s, slots[s].playback_rate);
            samples.push_back(noise(3000 * source_channels(slots[s].flags), 0x5107u + s));
        }
    }
    void TearDown() override {
        EXPECT_EQ(zel32_live_blocks(), 0u) << "records left allocated";
        EXPECT_EQ(zel32_bad_frees(), 0u);
    }

    // The series of passes and settings, under one load or under a load of
    // its own for every cycle. `take` receives what each slot saw, in order;
    // `after_unload` runs after each unload with the cycle that it ended.
    void drive(bool reload_every_cycle, const std::function<void(size_t, SlotCycle)> &take,
               const std::function<void(int)> &after_unload) {
        std::vector<PassSeries> series;
        for (size_t s = 0; s < slots.size(); ++s)
            series.emplace_back(samples[s], slots[s].flags, 700, 0xC0DEu + s);
        DriverContext *driver = nullptr;
        std::vector<SampleContext *> contexts(slots.size());
        Load current;
        size_t index = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (current.library == nullptr) {
                ASSERT_NO_FATAL_FAILURE(load(current, 0x7000u + cycle));
            }
            const zel32_host::Operations &ops = current.ops;
            if (cycle == 0) {
                driver = ops.open_driver(host_driver, 0, 0);
                ASSERT_NE(driver, nullptr);
                for (size_t s = 0; s < slots.size(); ++s) {
                    contexts[s] = ops.open_sample(driver, first_sample + s);
                    ASSERT_NE(contexts[s], nullptr);
                }
            }
            for (size_t s = 0; s < slots.size(); ++s) {
                SlotCycle seen;
                if (cycle % 25 == static_cast<int>(12 + s)) {
                    // Released by this load, whichever load opened it.
                    EXPECT_EQ(ops.close_driver(contexts[s]), FILTER_OK);
                    contexts[s] = ops.open_sample(driver, first_sample + s);
                    ASSERT_NE(contexts[s], nullptr);
                }
                if ((cycle + s) % 7 == 0) {
                    const float order = orders[(cycle / 7) % orders.size()];
                    seen.order_answer =
                        ops.set_sample_preference(contexts[s], ATTR_FILTER_ORDER, &order);
                }
                const PassInput input = series[s].next();
                seen.pass = host_pass(ops, contexts[s], input);
                series[s].continue_after(seen.pass);
                take(index++, std::move(seen));
            }
            const bool last = cycle + 1 == cycles;
            if (last) {
                for (SampleContext *context : contexts)
                    EXPECT_EQ(ops.close_driver(context), FILTER_OK);
                EXPECT_EQ(ops.close_driver(driver), FILTER_OK);
            }
            if (reload_every_cycle || last) {
                ASSERT_NO_FATAL_FAILURE(unload(current));
                after_unload(cycle);
            }
        }
    }

    std::vector<std::vector<int16_t>> samples;
};

TEST_F(ReloadTest, RecordsOutliveTheLoadThatOpenedThem) {
    std::vector<SlotCycle> one_load;
    drive(
        false, [&](size_t, SlotCycle seen) { one_load.push_back(std::move(seen)); }, [](int) {});
    ASSERT_EQ(one_load.size(), cycles * slots.size());

    drive(
        true,
        [&](size_t index, SlotCycle seen) {
            const SlotCycle &want = one_load[index];
            const std::string differs = difference(seen.pass, want.pass);
            EXPECT_TRUE(differs.empty()) << "cycle " << index / slots.size() << " slot "
                                         << index % slots.size() << ": " << differs << " differ";
            EXPECT_EQ(seen.order_answer, want.order_answer);
        },
        [&](int cycle) {
            // Only the records that the next load drives are still allocated.
            const uint32_t records = cycle + 1 == cycles ? 0 : 1 + slots.size();
            EXPECT_EQ(zel32_live_blocks(), records) << "cycle " << cycle;
        });
}

// The same work in every cycle, on inputs made before the first: load, drive
// a sample that the first load opened, open, drive and release a driver and
// a sample of this load's own, unload. Then nothing may be left behind but the
// two records that outlive every load, and the heap must not grow.
//
// With glibc's allocator, the heap's in-use bytes after each unload are a
// level, not a running total: everything a cycle allocated has been freed
// again. It need not be the same level after every cycle at first, because
// the allocator keeps freed blocks in caches that count as in use; with the
// same sizes freed in every cycle the caches settle, and the level with them.
// A leak of even one small block per load raises it in every cycle. So the
// level over the second half of the cycles must stay within the highest of
// the first half; one leaked 16-byte block per load would exceed it by at
// least 1600 bytes. Under AddressSanitizer the in-use bytes are no level: the
// coverage runtime keeps a record of each load of an instrumented library
// (1040 bytes every 16 loads), so there the leak checker decides: no block
// may be unreachable once the provider that allocated it is unloaded. The
// Windows build checks the records alone.
TEST_F(ReloadTest, RepeatedLoadsLeaveNothingBehind) {
    const std::vector<int16_t> source = noise(2 * 1024, 0x4EA9u);
    const PassInput input{source, 0, std::vector<int32_t>(2 * 600, 0), stereo_out_stereo_src};
    std::vector<size_t> heap(cycles, 0);  // made before the cycles: they allocate nothing to keep

    Load current;
    ASSERT_NO_FATAL_FAILURE(load(current, 0x7000u));
    DriverContext *driver = current.ops.open_driver(host_driver, 0, 0);
    ASSERT_NE(driver, nullptr);
    SampleContext *kept = current.ops.open_sample(driver, first_sample);
    ASSERT_NE(kept, nullptr);
    ASSERT_NO_FATAL_FAILURE(unload(current));
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(load(current, 0x7001u + cycle));
        const zel32_host::Operations &ops = current.ops;
        EXPECT_EQ(host_pass(ops, kept, input).answer, 0);
        DriverContext *own_driver = ops.open_driver(host_driver, 0, 0);
        ASSERT_NE(own_driver, nullptr);
        SampleContext *own = ops.open_sample(own_driver, first_sample + 1);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(host_pass(ops, own, input).answer, 0);
        EXPECT_EQ(ops.close_driver(own), FILTER_OK);
        EXPECT_EQ(ops.close_driver(own_driver), FILTER_OK);
        ASSERT_NO_FATAL_FAILURE(unload(current));
        EXPECT_EQ(zel32_live_blocks(), 2u) << "cycle " << cycle;
#if defined(__GLIBC__) && !defined(LAGRANGE_TEST_ASAN)
        const struct mallinfo2 info = mallinfo2();
        heap[cycle] = info.uordblks + info.hblkhd;  // small blocks, and blocks of their own
#endif
    }
    ASSERT_NO_FATAL_FAILURE(load(current, 0x6FFFu));
    EXPECT_EQ(current.ops.close_driver(kept), FILTER_OK);
    EXPECT_EQ(current.ops.close_driver(driver), FILTER_OK);
    ASSERT_NO_FATAL_FAILURE(unload(current));

#if defined(LAGRANGE_TEST_ASAN)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "blocks leaked: see the report above";
#elif defined(__GLIBC__)
    const auto half = heap.begin() + cycles / 2;
    const size_t early = *std::max_element(heap.begin(), half);
    const size_t late = *std::max_element(half, heap.end());
    EXPECT_LE(late, early) << "the heap grew from " << early << " to " << late << " bytes";
#endif
}

}  // namespace
}  // namespace test_host
