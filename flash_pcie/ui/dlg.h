// The update dialog: entry point, dialog procedure, worker thread, status
// timer and version display.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "state/state.h"
#include "ui/resource.h"

constexpr os::UINT_PTR STATUS_TIMER_ID = 1;
constexpr os::UINT STATUS_TIMER_PERIOD_MS = 500;
constexpr int SERIAL_LENGTH = 8;

// The controls that Update disables for a run and the run's end enables again.
constexpr int RUN_LOCKED_CONTROLS[] = {IDC_UPDATE, IDC_CARD_LIST, IDC_FLASH_ALL, IDC_DRIVERKIT};

// ---- dialog ------------------------------------------------------------------------
os::INT_PTR OS_WINAPI dlg_proc(os::HWND window, os::UINT message, os::WPARAM wparam, os::LPARAM lparam);
void dlg_select_card(std::int32_t index);
void dlg_read_serial(char serial_text[SERIAL_LENGTH + 1]);

// ---- worker and status display ---------------------------------------------------------
os::DWORD OS_WINAPI update_worker_thread(os::LPVOID parameter);
os::LRESULT dlg_set_item_text(std::int32_t control_id, const char* text);
os::LRESULT dlg_set_progress(std::int32_t control_id, std::int32_t position);
void dlg_on_timer();
// Ends a run that could not be started as a failed one: the record is
// cleared and the failure value stored, so the timer shows the failure text
// and enables the controls again.
void update_report_failed_start();

// ---- version display -----------------------------------------------------------------
void dlg_show_versions(std::int32_t index);
