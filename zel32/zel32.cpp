// The stand-in host library: an interface broker, a locked-memory allocator,
// output and playback rates, and a log of what the provider called.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <lagrange/host_functions.h>
#include "zel32/zel32_control.h"

namespace {

constexpr uint32_t first_provider_handle = 0x5A310001u;
constexpr size_t call_log_limit = 100000;
constexpr unsigned char fresh_block_fill = 0xA5;

// Everything the exported functions share, reached through locked(). The two fault counts,
// refusals and allocation_failures, run down by one for each call they make fail.
struct HostState {
    std::mutex lock;
    uint32_t next_handle = first_provider_handle;
    uint32_t refusals = 0;
    // Rows as registered, their pointers unchanged, per handle and name.
    std::map<std::pair<uint32_t, std::string>, std::vector<InterfaceEntry>> interfaces;
    uint32_t allocation_failures = 0;
    // Blocks handed out and not yet freed, with the size asked for, so a request for 0 bytes is
    // kept as 0.
    std::map<const void *, uint32_t> live;
    uint32_t bad_frees = 0;
    std::map<uint32_t, int32_t> output_rates;
    std::map<uint32_t, int32_t> playback_rates;
    bool recording = true;
    std::vector<Zel32Call> calls;
};

// The one host state. It is never destroyed: a provider still loaded at
// process exit withdraws its interfaces from its own unload-time destructor,
// after this library's exit handlers have run.
HostState &host_state() {
    static HostState &instance = *new HostState;
    return instance;
}

// Runs `work` on the host state with its lock held.
template <typename Work>
auto locked(Work &&work) {
    // The mutex is not recursive: `work` must not call locked() again, nor any exported function,
    // or the thread blocks on itself. The plain `auto` return type hands results back by value, so
    // no reference into the state gets out this way.
    HostState &s = host_state();
    std::lock_guard<std::mutex> guard(s.lock);
    return work(s);
}

// strncpy leaves no terminator when the text fills the space, hence the explicit last byte: a
// 32-byte field keeps at most 31 characters. `capacity` must be at least 1.
void copy_text(char *to, size_t capacity, const char *from) {
    if (from == nullptr) from = "";
    std::strncpy(to, from, capacity - 1);
    to[capacity - 1] = '\0';
}

// Call sites fill this by position, so reordering the fields would silently put values in the
// wrong columns of the log.
struct CallRecord {
    const char *function;
    uint32_t handle = 0;
    const char *name = nullptr;
    int32_t count = 0;
    const void *address = nullptr;
    uint32_t size = 0;
};

// Needs the lock held, as it appends to the shared log. Once the log is full new calls are dropped
// and the oldest stay, so an index already read keeps its meaning.
void record(HostState &s, const CallRecord &what, uintptr_t result) {
    if (!s.recording || s.calls.size() >= call_log_limit) return;
    Zel32Call call{};
    copy_text(call.function, sizeof call.function, what.function);
    call.handle = what.handle;
    copy_text(call.name, sizeof call.name, what.name);
    call.count = what.count;
    call.address = reinterpret_cast<uintptr_t>(what.address);
    call.size = what.size;
    call.result = result;
    s.calls.push_back(call);
}

// Going through uint32_t stops sign extension: -1 is logged as 0xFFFFFFFF, also where uintptr_t
// has 64 bits.
uintptr_t word(int32_t value) { return static_cast<uintptr_t>(static_cast<uint32_t>(value)); }

}  // namespace

extern "C" {

uint32_t ZEL_CALL KEP_provider_library_handle(void) {
    return locked([](HostState &s) {
        const uint32_t handle = s.next_handle++;
        record(s, {"KEP_provider_library_handle"}, handle);
        return handle;
    });
}

int32_t ZEL_CALL KEP_register_interface(uint32_t provider, const char *name, int32_t count,
                                        const InterfaceEntry *rows) {
    return locked([&](HostState &s) {
        int32_t answer = 0;
        // Checked before the arguments, so an invalid registration uses up a pending refusal too.
        if (s.refusals > 0) {
            --s.refusals;
        } else if (name != nullptr && count >= 0 && (rows != nullptr || count == 0)) {
            // The rows die when the caller returns: keep a copy of each.
            s.interfaces[{provider, name}].assign(rows, rows + count);
            // Registering a name again under the same handle replaces its rows. A count of 0 still
            // leaves an entry, which zel32_interface_total counts.
            answer = 1;
        }
        record(s, {"KEP_register_interface", provider, name, count, rows}, word(answer));
        return answer;
    });
}

int32_t ZEL_CALL KEP_unregister_interface(uint32_t provider, const char *name, int32_t count,
                                          const InterfaceEntry *rows) {
    return locked([&](HostState &s) {
        // A null name withdraws every interface registered under the handle.
        int32_t withdrawn = 0;
        // erase returns the following element, so the iterator advances by itself only when
        // nothing was removed. `count` and `rows` go to the log and do not narrow the match.
        for (auto it = s.interfaces.begin(); it != s.interfaces.end();) {
            if (it->first.first == provider && (name == nullptr || it->first.second == name)) {
                it = s.interfaces.erase(it);
                ++withdrawn;
            } else {
                ++it;
            }
        }
        record(s, {"KEP_unregister_interface", provider, name, count, rows}, word(withdrawn));
        return withdrawn;
    });
}

void *ZEL_CALL HOV_mem_alloc_lock(uint32_t size) {
    return locked([&](HostState &s) {
        void *block = nullptr;
        if (s.allocation_failures > 0) {
            --s.allocation_failures;
        } else {
            // malloc(0) may answer null, which the caller could not tell from a failed allocation;
            // one byte gives it a real address.
            block = std::malloc(size != 0 ? size : 1);
            if (block != nullptr) {
                std::memset(block, fresh_block_fill, size);
                s.live[block] = size;
            }
        }
        CallRecord what{"HOV_mem_alloc_lock"};
        what.size = size;
        record(s, what, reinterpret_cast<uintptr_t>(block));
        return block;
    });
}

void ZEL_CALL HOV_mem_free_lock(void *block) {
    locked([&](HostState &s) {
        CallRecord what{"HOV_mem_free_lock"};
        what.address = block;
        // Logged before the lookup, so that frees of unknown blocks show up as well.
        record(s, what, 0);
        auto it = s.live.find(block);
        // A pointer that is not live never reaches std::free, where a double free would be
        // undefined behaviour. It is counted instead, except null, which is ignored.
        if (it == s.live.end()) {
            if (block != nullptr) ++s.bad_frees;
            return;
        }
        s.live.erase(it);
        std::free(block);
    });
}

int32_t ZEL_CALL HOV_digital_configuration(uint32_t driver, int32_t *rate, void *, void *) {
    return locked([&](HostState &s) {
        auto it = s.output_rates.find(driver);
        // Without a rate set for the driver, `*rate` keeps what the caller put there; the answer
        // is 0 either way.
        if (it != s.output_rates.end() && rate != nullptr) *rate = it->second;
        CallRecord what{"HOV_digital_configuration", driver};
        what.address = rate;
        record(s, what, 0);
        return 0;
    });
}

int32_t ZEL_CALL HOV_sample_playback_rate(uint32_t sample) {
    return locked([&](HostState &s) {
        auto it = s.playback_rates.find(sample);
        const int32_t rate = it != s.playback_rates.end() ? it->second : 0;
        record(s, {"HOV_sample_playback_rate", sample}, word(rate));
        return rate;
    });
}

// Control functions.

void zel32_reset(void) {
    locked([](HostState &s) {
        // Handles start over while interfaces stay, so a later provider can get an earlier one's
        // handle, and its registrations then replace rows held under the same names.
        s.next_handle = first_provider_handle;
        s.refusals = 0;
        s.allocation_failures = 0;
        s.bad_frees = 0;
        s.output_rates.clear();
        s.playback_rates.clear();
        s.recording = true;
        s.calls.clear();
    });
}

void zel32_set_next_provider_handle(uint32_t handle) {
    // Takes effect for the next provider that asks: after setting 7, the handles given are 7, then
    // 8.
    locked([&](HostState &s) { s.next_handle = handle; });
}

void zel32_refuse_registrations(uint32_t count) {
    // Replaces any count still pending rather than adding to it; 0 cancels.
    locked([&](HostState &s) { s.refusals = count; });
}

const InterfaceEntry *zel32_interface(uint32_t provider, const char *name, int32_t *count) {
    return locked([&](HostState &s) -> const InterfaceEntry * {
        // Null is tested first because a std::string key cannot be built from it.
        auto it = name != nullptr ? s.interfaces.find({provider, name}) : s.interfaces.end();
        const bool found = it != s.interfaces.end();
        if (count != nullptr) *count = found ? static_cast<int32_t>(it->second.size()) : 0;
        // Points into the broker's own storage, so it holds only until that interface is
        // registered again or withdrawn.
        return found ? it->second.data() : nullptr;
    });
}

uintptr_t zel32_row_token(uint32_t provider, const char *name, const char *row) {
    int32_t count = 0;
    // zel32_interface takes the lock itself, so this function must not run inside locked(). When
    // nothing is found it sets count to 0 and the loop is skipped.
    const InterfaceEntry *rows = zel32_interface(provider, name, &count);
    for (int32_t i = 0; i < count; ++i) {
        if (rows[i].name != nullptr && std::strcmp(rows[i].name, row) == 0) return rows[i].token;
    }
    return 0;
}

int32_t zel32_interface_total(void) {
    return locked([](HostState &s) { return static_cast<int32_t>(s.interfaces.size()); });
}

void zel32_fail_allocations(uint32_t count) {
    locked([&](HostState &s) { s.allocation_failures = count; });
}

uint32_t zel32_live_blocks(void) {
    return locked([](HostState &s) { return static_cast<uint32_t>(s.live.size()); });
}

int32_t zel32_block_is_live(const void *block) {
    // Matches only the address the allocator returned; a pointer into the middle of a block
    // answers 0.
    return locked([&](HostState &s) { return s.live.count(block) != 0 ? 1 : 0; });
}

uint32_t zel32_bad_frees(void) {
    return locked([](HostState &s) { return s.bad_frees; });
}

void zel32_set_output_rate(uint32_t driver, int32_t rate) {
    locked([&](HostState &s) { s.output_rates[driver] = rate; });
}

void zel32_clear_output_rate(uint32_t driver) {
    // Not the same as setting a rate of 0, which would be written to the caller.
    locked([&](HostState &s) { s.output_rates.erase(driver); });
}

void zel32_set_playback_rate(uint32_t sample, int32_t rate) {
    locked([&](HostState &s) { s.playback_rates[sample] = rate; });
}

void zel32_record_calls(int32_t on) {
    // Switching off keeps the calls already logged.
    locked([&](HostState &s) { s.recording = on != 0; });
}

uint32_t zel32_call_count(void) {
    return locked([](HostState &s) { return static_cast<uint32_t>(s.calls.size()); });
}

int32_t zel32_call(uint32_t index, Zel32Call *out) {
    return locked([&](HostState &s) {
        // Index 0 is the oldest call. On a 0 answer `*out` is left untouched.
        if (index >= s.calls.size() || out == nullptr) return 0;
        *out = s.calls[index];
        return 1;
    });
}

void zel32_clear_calls(void) {
    locked([](HostState &s) { s.calls.clear(); });
}

}  // extern "C"
