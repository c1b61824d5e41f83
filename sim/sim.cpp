// The simulator's shared state: clock, keys, message boxes, allocation
// faults and the driver side of a card (costs, faults, recording).
// Every window access of a revision-1 update passes through here: optimised
// in every build, so that the debug tests stay quick.
#pragma GCC optimize("O2")

#include "sim/sim.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "sim/sim_internal.h"

namespace sim {

namespace {

// Virtual clock in nanoseconds; it moves only through advance_ns, or with real time added in
// now_ns.
std::atomic<std::uint64_t> clock_ns{0};
std::atomic<bool> real_time{false};
std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
// Difference between ms_counter and the clock's whole milliseconds, kept signed so set_ms_counter
// can move the counter back.
std::atomic<std::int64_t> ms_offset{0};

// Indexed by the key code's low 8 bits, so every code lands in range.
std::atomic<bool> keys[256];
std::atomic<int> key_query_counts[256];
std::atomic<bool> keys_pressed[256];  // pressed since the last query

std::mutex box_mutex;
std::vector<MessageBoxCall> boxes;
std::function<void()> box_action;

std::mutex clock_hook_mutex;
std::function<void()> clock_action;

// Allocations left before the forced failure; -1 means none is planned.
std::atomic<int> alloc_fail_countdown{-1};
std::atomic<std::size_t> alloc_fail_size{0};
std::atomic<int> allocations{0};

}  // namespace

std::uint64_t now_ns() {
    std::uint64_t t = clock_ns.load(std::memory_order_relaxed);
    if (real_time.load(std::memory_order_relaxed)) {
        // In real-time mode the steady-clock time since use_real_time or reset_core is added to
        // the virtual clock, which advance_ns can still move forward.
        t += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - real_start)
                .count());
    }
    return t;
}

void advance_ns(std::uint64_t ns) { clock_ns.fetch_add(ns, std::memory_order_relaxed); }

void use_real_time(bool on) {
    real_start = std::chrono::steady_clock::now();
    real_time.store(on);
}

std::uint32_t ms_counter() {
    // Truncated to 32 bits, so the counter wraps. set_ms_counter(100) at 2500 ms stores an offset
    // of -2400, and at 3000 ms the counter reads 600.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(now_ns() / 1000000) + ms_offset.load());
}

void set_ms_counter(std::uint32_t ms) {
    ms_offset.store(static_cast<std::int64_t>(ms) - static_cast<std::int64_t>(now_ns() / 1000000));
}

void on_clock_read(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(clock_hook_mutex);
    clock_action = std::move(action);
}

void clock_read() {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(clock_hook_mutex);
        if (!clock_action) return;
        // The hook is copied under the lock and called after releasing it, so it may call
        // on_clock_read itself without deadlock.
        action = clock_action;
    }
    action();
}

void set_key(int vk, bool down) {
    keys[vk & 0xFF].store(down);
    // The latch stays set until key_pressed_since_query reads and clears it, so a press released
    // before the query is not lost.
    if (down) keys_pressed[vk & 0xFF].store(true);
}
bool key_pressed_since_query(int vk) { return keys_pressed[vk & 0xFF].exchange(false); }
bool key_held(int vk) {
    key_query_counts[vk & 0xFF].fetch_add(1);
    return keys[vk & 0xFF].load();
}
int key_queries(int vk) { return key_query_counts[vk & 0xFF].load(); }

std::vector<MessageBoxCall> message_boxes() {
    std::lock_guard<std::mutex> lock(box_mutex);
    return boxes;
}

void on_message_box(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(box_mutex);
    box_action = std::move(action);
}

void record_message_box(os::HWND owner, const char* text, const char* caption, os::UINT style) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(box_mutex);
        // Null text or caption is stored as an empty string; the hook is again called outside the
        // lock.
        boxes.push_back({owner, text ? text : "", caption ? caption : "", style});
        action = box_action;
    }
    if (action) action();
}

void fail_alloc_at(int n) { alloc_fail_countdown.store(n); }
void fail_alloc_from_size(std::size_t bytes) { alloc_fail_size.store(bytes); }
int live_allocations() { return allocations.load(); }

bool alloc_should_fail(std::size_t bytes) {
    int n = alloc_fail_countdown.load();
    if (n >= 0) {
        // Counts down on every call: fail_alloc_at(2) lets two allocations through and fails the
        // third, after which the countdown stays below zero.
        alloc_fail_countdown.store(n - 1);
        if (n == 0) return true;
    }
    std::size_t limit = alloc_fail_size.load();
    // A size limit of 0 turns this check off.
    return limit != 0 && bytes >= limit;
}

void count_allocation(int delta) { allocations.fetch_add(delta); }

// The real-time flag and the live allocation count are left as they are.
void reset_core() {
    clock_ns.store(0);
    real_start = std::chrono::steady_clock::now();
    ms_offset.store(0);
    on_clock_read(nullptr);
    for (auto& k : keys) k.store(false);
    for (auto& n : key_query_counts) n.store(0);
    for (auto& k : keys_pressed) k.store(false);
    {
        std::lock_guard<std::mutex> lock(box_mutex);
        boxes.clear();
        box_action = nullptr;
    }
    alloc_fail_countdown.store(-1);
    alloc_fail_size.store(0);
}

// ---- Card: the driver's side ------------------------------------------------------

Card::Card() = default;
Card::~Card() = default;

std::uint32_t Card::register_read(std::uint32_t) { return 0; }
void Card::register_write(std::uint32_t, std::uint32_t) {}
void Card::block_read(std::uint32_t, std::uint8_t out[256]) { std::memset(out, 0, 256); }
void Card::block_write(std::uint32_t, const std::uint8_t*) {}
// A plain Card reports its flash as erased.
std::uint32_t Card::flash_byte(std::uint32_t) { return 0xFF; }
std::uint32_t Card::window_load(std::uint32_t) { return 0; }
void Card::window_store(std::uint32_t, std::uint32_t) {}

namespace {
std::uint32_t word_at(const void* p, std::uint32_t offset) {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, 4);
    return v;
}
void put_word(void* p, std::uint32_t offset, std::uint32_t v) {
    std::memcpy(static_cast<std::uint8_t*>(p) + offset, &v, 4);
}
}  // namespace

os::BOOL Card::driver_control(std::uint32_t code, const void* input, std::uint32_t input_size, void* output,
                              std::uint32_t output_size) {
    // The index is the count of calls before this one, and fail_call sees it.
    std::uint64_t index = driver_calls++;
    advance_ns(driver_call_cost_ns);
    DriverCall call{code, {}, output_size};
    // The input is copied only when a record or the failure hook needs it.
    if (record || fail_call) {
        if (input && input_size) {
            auto* p = static_cast<const std::uint8_t*>(input);
            call.input.assign(p, p + input_size);
        }
    }
    if (record) calls.push_back(call);
    // An injected failure is checked before the dead-card test, so it applies to a dead card too.
    if (fail_call && fail_call(index, call)) return os::FALSE;

    const bool gone = dead();
    switch (code) {
    case 0x2260E8: {  // identity
        if (!output || output_size < 184) return os::FALSE;
        if (gone) return os::FALSE;
        std::uint8_t rec[184] = {};
        put_word(rec, 4, card_type);
        std::memcpy(rec + 172, serial, 8);
        put_word(rec, 180, firmware_version);
        // identity_reply_bytes can shorten the reply; only that many of the 184 bytes are copied.
        std::uint32_t n = identity_reply_bytes < 184 ? identity_reply_bytes : 184;
        std::memcpy(output, rec, n);
        return os::TRUE;
    }
    case 0x226110: {  // map the register window
        if (!output || output_size < 4) return os::FALSE;
        if (gone) return os::FALSE;
        std::uint32_t address = map_returns_zero ? 0 : map_window(this);
        put_word(output, 0, address);
        return os::TRUE;
    }
    case 0x226114: {  // unmap
        if (!input || input_size != 4) return os::FALSE;
        // Unmap does not check dead(), so it still works on a card that has stopped answering.
        return unmap_window(this, word_at(input, 0)) ? os::TRUE : os::FALSE;
    }
    case 0x22611C: {  // flash byte read
        if (!input || input_size != 8 || !output || output_size < 4) return os::FALSE;
        // The flash address is the first of the two input words.
        put_word(output, 0, gone ? 0xFFFFFFFFu : flash_byte(word_at(input, 0)));
        return os::TRUE;
    }
    case 0x226124: {  // register or block read
        if (!input || input_size != 4 || !output) return os::FALSE;
        std::uint32_t reg = word_at(input, 0);
        if (output_size == 4) {
            // A dead card reads as all ones, as a bus with nothing answering.
            put_word(output, 0, gone ? 0xFFFFFFFFu : register_read(reg));
            return os::TRUE;
        }
        if (output_size == 256) {
            if (gone)
                std::memset(output, 0xFF, 256);
            else
                block_read(reg, static_cast<std::uint8_t*>(output));
            return os::TRUE;
        }
        return os::FALSE;
    }
    case 0x226128: {  // register or block write
        if (!input) return os::FALSE;
        std::uint32_t reg = input_size >= 4 ? word_at(input, 0) : 0;
        // Eight bytes are register and value; 260 bytes are register and a 256-byte block. On a
        // dead card both are dropped but still reported as done.
        if (input_size == 8) {
            if (!gone) register_write(reg, word_at(input, 4));
            return os::TRUE;
        }
        if (input_size == 260) {
            if (!gone) block_write(reg, static_cast<const std::uint8_t*>(input) + 4);
            return os::TRUE;
        }
        return os::FALSE;
    }
    default:
        return os::FALSE;
    }
}

std::uint32_t Card::window_access_load(std::uint32_t offset) {
    ++window_accesses;
    advance_ns(window_access_cost_ns);
    // The logged value is what the driver saw, all ones included.
    std::uint32_t v = dead() ? 0xFFFFFFFFu : window_load(offset);
    if (record) window_log.push_back({false, offset, v});
    return v;
}

void Card::window_access_store(std::uint32_t offset, std::uint32_t value) {
    ++window_accesses;
    advance_ns(window_access_cost_ns);
    // The store is logged even when the dead card drops it.
    if (record) window_log.push_back({true, offset, value});
    if (!dead()) window_store(offset, value);
}

}  // namespace sim
