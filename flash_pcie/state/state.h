// The program-wide words: what the dialog, the worker thread, card access and
// both updaters share, defined in one place with the one reset beside them.
// Every layer of the tool may include this header; it includes only the
// platform seam.
//
// The user-interface thread and at most one worker share these words without
// locks: each is read and written whole, as an atomic access. The open card's
// words are here too, not under card/, so that one reset reaches every word
// the program starts with without this layer depending on card access.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"

// ---- the open card ------------------------------------------------------------------
constexpr int MAX_CARDS = 6;
constexpr int DEVICE_PATH_SIZE = 256;

struct DevicePathTable {
    char path[MAX_CARDS][DEVICE_PATH_SIZE];
};

// What the system holds for the card last identified. Each field is a whole
// word shared between the dialog and the worker thread.
struct CardIdentity {
    std::atomic<std::uint32_t> card_type;
    char serial_chars[8];
    std::atomic<std::uint32_t> hw_rev2;
    std::atomic<std::uint32_t> firmware_version;
};

extern DevicePathTable device_paths;
extern std::atomic<std::int32_t> card_count;
extern std::atomic<std::int32_t> selected_index;
extern std::atomic<os::HANDLE> card_handle;  // nullptr: no card open
extern CardIdentity card_identity;
extern std::atomic<std::uint32_t> register_window;  // 0: never mapped

// ---- options and versions ---------------------------------------------------------------
extern std::atomic<std::int32_t> flash_all;
extern std::atomic<std::int32_t> driverkit_flavour;

// Computed only by the version display; the updaters read them.
extern std::atomic<std::int32_t> new_version;
extern std::atomic<std::int32_t> current_version;
extern std::atomic<std::int32_t> fallback_version;
extern std::atomic<std::int32_t> up_to_date;

// ---- the dialog and its worker ------------------------------------------------------------
extern std::atomic<os::HWND> dialog_window;
extern std::atomic<os::HANDLE> worker_thread;
extern std::atomic<std::int32_t> worker_busy;

// 1 while the selected card is open and answered its identity query, so that
// card_identity is its own; 0 otherwise. Written and read on the dialog's thread.
extern std::atomic<std::int32_t> dlg_card_identified;

// ---- the status record that an update run fills and the dialog's timer shows ---------------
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

// ---- start values -------------------------------------------------------------------------
// Puts every word above back to its value at program start. Touches no card
// and no platform object: closing an open card's handle is card_close's job,
// and comes first when a card may be open.
void program_state_reset();
