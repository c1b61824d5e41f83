// The dialog's program-wide words, shared with the worker thread.
#include "ui/dlg.h"

// Read by the status timer's control calls, all of which go to this one window.
std::atomic<os::HWND> dialog_window{nullptr};
std::atomic<os::HANDLE> worker_thread{nullptr};
std::atomic<std::int32_t> worker_busy{0};
std::atomic<std::int32_t> flash_all{0};
// Starts at 1, so the version display looks up the DriverKit-compatible image until the flavour is
// changed.
std::atomic<std::int32_t> driverkit_flavour{1};

std::atomic<std::int32_t> new_version{0};
std::atomic<std::int32_t> current_version{0};
std::atomic<std::int32_t> fallback_version{0};
std::atomic<std::int32_t> up_to_date{0};
std::atomic<std::int32_t> dlg_card_identified{0};
