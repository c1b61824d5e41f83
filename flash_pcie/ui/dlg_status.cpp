// The status display: the 500 ms timer turns the status record into the
// programming-status text, the bar's position, the shut-down note and, at the
// end of a run, the re-enabling of the controls that Update disabled.
#include <cstdio>

#include "state/state.h"
#include "ui/dlg.h"

namespace {

constexpr int TEXT_SIZE = 64;

// Longer than the text buffer: passed whole, never formatted into it.
constexpr const char* SHUTDOWN_NOTE = "Shut down and power off the computer for the update to become active.";

void format_phase(char* text, std::int32_t p) {
    const char* stage = update_status.stage.load(std::memory_order_relaxed) == STAGE_FALLBACK
                            ? "fallback bitstream"
                            : "PCIe Firmware";
    switch (update_status.operation.load(std::memory_order_relaxed)) {
    case OP_PROGRAMMING:
        std::snprintf(text, TEXT_SIZE, "Programming %s... %d %%", stage, p);
        break;
    case OP_ERASING:
        std::snprintf(text, TEXT_SIZE, "Erasing %s... %d %%", stage, p);
        break;
    case OP_BLANK_CHECK:
        std::snprintf(text, TEXT_SIZE, "Blank check, %s... %d %%", stage, p);
        break;
    case OP_VERIFYING:
        std::snprintf(text, TEXT_SIZE, "Verifying %s... %d %%", stage, p);
        break;
    default:
        std::snprintf(text, TEXT_SIZE, "%s... %d %%", stage, p);
        break;
    }
}

std::int32_t bar_position(std::int32_t p) { return p > PROGRESS_FULL ? PROGRESS_FULL : p; }

}  // namespace

os::LRESULT dlg_set_item_text(std::int32_t control_id, const char* text) {
    return os::SendDlgItemMessageA(dialog_window, control_id, os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(text));
}

os::LRESULT dlg_set_progress(std::int32_t control_id, std::int32_t position) {
    return os::SendDlgItemMessageA(dialog_window, control_id, os::PBM_SETPOS, static_cast<os::WPARAM>(position), 0);
}

void dlg_on_timer() {
    std::int32_t p;
    if (!update_status_take_change(&p)) return;

    char text[TEXT_SIZE];
    if (p != PROGRESS_FAILED && p != PROGRESS_DONE) {
        format_phase(text, p);
        dlg_set_item_text(IDC_STATUS, text);
        dlg_set_progress(IDC_PROGRESS, bar_position(p));
        return;
    }

    const std::int32_t written = update_status.written.load(std::memory_order_relaxed);
    if (p == PROGRESS_FAILED) {
        std::snprintf(text, TEXT_SIZE, "Failed with error %X/%d",
                      static_cast<unsigned>(update_status.error_code.load(std::memory_order_relaxed)),
                      update_status.stage.load(std::memory_order_relaxed));
    } else {
        std::snprintf(text, TEXT_SIZE, "Update completed successfully");
        if (written) dlg_set_item_text(IDC_NOTE, SHUTDOWN_NOTE);
    }

    const os::HWND window = dialog_window;
    for (int id : RUN_LOCKED_CONTROLS)
        os::EnableWindow(os::GetDlgItem(window, id), os::TRUE);

    // A run that wrote nothing leaves the texts and the bar of the card's display.
    if (p == PROGRESS_FAILED || written) {
        dlg_set_item_text(IDC_STATUS, text);
        dlg_set_progress(IDC_PROGRESS, bar_position(p));
    }
}
