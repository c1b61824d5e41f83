// The status record that an update run fills and the dialog's timer shows.
#pragma once

#include <atomic>
#include <cstdint>

constexpr std::int32_t OP_PROGRAMMING = 0;
constexpr std::int32_t OP_ERASING = 1;
constexpr std::int32_t OP_BLANK_CHECK = 2;
constexpr std::int32_t OP_VERIFYING = 3;

constexpr std::int32_t PROGRESS_FULL = 100;
constexpr std::int32_t PROGRESS_FAILED = 200;
constexpr std::int32_t PROGRESS_DONE = 1000;

constexpr std::int32_t STAGE_FALLBACK = 1;
constexpr std::int32_t STAGE_MAIN = 2;

// Six signed 32-bit words, each written and read whole.
struct UpdateStatus {
    std::atomic<std::int32_t> operation;
    std::atomic<std::int32_t> progress;
    std::atomic<std::int32_t> shown_progress;
    std::atomic<std::int32_t> error_code;
    std::atomic<std::int32_t> stage;
    std::atomic<std::int32_t> written;
};

extern UpdateStatus update_status;

// Sets all six words to 0 together; never interleaves with the timer's test
// of shown_progress.
void update_status_clear();

// The timer's test: reads progress and, when it differs from shown_progress,
// stores it there and answers 1 with the value in *progress; answers 0 when
// nothing changed since the last tick. Never interleaves with a clear.
int update_status_take_change(std::int32_t* progress);

// Stores an error code given as its unsigned 32-bit value.
inline void update_status_set_error(std::uint32_t code) {
    update_status.error_code.store(static_cast<std::int32_t>(code), std::memory_order_relaxed);
}
