// The program-wide words, their start values and the one lock that keeps the
// status record's clears apart from the timer's test of shown_progress.
#include "state/state.h"

#include <cstring>
#include <mutex>

namespace {

// The one word that does not start at 0: the dialog opens on DriverKit.
constexpr std::int32_t DRIVERKIT_FLAVOUR_AT_START = 1;

}  // namespace

DevicePathTable device_paths{};
std::atomic<std::int32_t> card_count{0};
std::atomic<std::int32_t> selected_index{0};
std::atomic<os::HANDLE> card_handle{nullptr};
CardIdentity card_identity{};
std::atomic<std::uint32_t> register_window{0};

std::atomic<std::int32_t> flash_all{0};
std::atomic<std::int32_t> driverkit_flavour{DRIVERKIT_FLAVOUR_AT_START};

std::atomic<std::int32_t> new_version{0};
std::atomic<std::int32_t> current_version{0};
std::atomic<std::int32_t> fallback_version{0};
std::atomic<std::int32_t> up_to_date{0};

std::atomic<os::HWND> dialog_window{nullptr};
std::atomic<os::HANDLE> worker_thread{nullptr};
std::atomic<std::int32_t> worker_busy{0};
std::atomic<std::int32_t> dlg_card_identified{0};

UpdateStatus update_status{};

namespace {

// Held around each clear and around the timer's read, compare and store of
// progress, so that a clear on the worker thread never falls between them.
// Without it a tick could read the previous run's final value, the clear
// could then zero shown_progress, and the tick would store and handle that
// final value again mid-run.
std::mutex status_lock;

}  // namespace

void update_status_clear() {
    std::lock_guard<std::mutex> hold(status_lock);
    update_status.operation.store(0, std::memory_order_relaxed);
    update_status.progress.store(0, std::memory_order_relaxed);
    update_status.shown_progress.store(0, std::memory_order_relaxed);
    update_status.error_code.store(0, std::memory_order_relaxed);
    update_status.stage.store(0, std::memory_order_relaxed);
    update_status.written.store(0, std::memory_order_relaxed);
}

int update_status_take_change(std::int32_t* progress) {
    std::lock_guard<std::mutex> hold(status_lock);
    // Acquire: a final value brings the run's error code, stage and written
    // flag with it, and the worker's stores of worker_busy and worker_thread.
    const std::int32_t p = update_status.progress.load(std::memory_order_acquire);
    if (p == update_status.shown_progress.load(std::memory_order_relaxed)) return 0;
    update_status.shown_progress.store(p, std::memory_order_relaxed);
    *progress = p;
    return 1;
}

void program_state_reset() {
    std::memset(&device_paths, 0, sizeof device_paths);
    card_count = 0;
    selected_index = 0;
    card_handle = nullptr;
    card_identity.card_type = 0;
    std::memset(card_identity.serial_chars, 0, sizeof card_identity.serial_chars);
    card_identity.hw_rev2 = 0;
    card_identity.firmware_version = 0;
    register_window = 0;

    flash_all = 0;
    driverkit_flavour = DRIVERKIT_FLAVOUR_AT_START;

    new_version = 0;
    current_version = 0;
    fallback_version = 0;
    up_to_date = 0;

    dialog_window = nullptr;
    worker_thread = nullptr;
    worker_busy = 0;
    dlg_card_identified = 0;

    update_status_clear();
}
