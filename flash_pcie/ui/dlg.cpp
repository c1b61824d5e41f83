// The dialog procedure: the card list, the two options, Update and Quit.
#include <cstdio>
#include <cstring>

#include "card/card.h"
#include "pflash/pflash.h"
#include "ui/dlg.h"

namespace {

// The row of the card last identified, with its serial text.
void format_card_row(char* row, std::size_t size, const char* serial_text) {
    switch (card_identity.card_type.load()) {
    case CARD_TYPE_PCIE:
        std::snprintf(row, size, "TARV PCIe (%s)\n", serial_text);
        break;
    case CARD_TYPE_QUAV:
        std::snprintf(row, size, "TARVe QUAV (%s)\n", serial_text);
        break;
    case CARD_TYPE_LOMVAR:
        std::snprintf(row, size, "TARVe Lomvar (%s)\n", serial_text);
        break;
    case CARD_TYPE_QUILO:
        std::snprintf(row, size, "TARVe %s (%s)\n", card_identity.hw_rev2 ? "Quilo Pro" : "Quilo", serial_text);
        break;
    case CARD_TYPE_QUAV_EXPRESSCARD:
        std::snprintf(row, size, "QUAV ExpressCard (%s)\n", serial_text);
        break;
    case CARD_TYPE_TESSAN:
        std::snprintf(row, size, "TARVe Tessan (%s)\n", serial_text);
        break;
    default:
        std::snprintf(row, size, "Unknown card\n");
        break;
    }
}

void enable_controls(os::HWND window, os::BOOL enable) {
    for (int id : RUN_LOCKED_CONTROLS)
        os::EnableWindow(os::GetDlgItem(window, id), enable);
}

void dlg_on_init(os::HWND window) {
    dialog_window = window;
    // Every card gets exactly one row, in card order, so that row i is card i.
    // A card that cannot be opened or identified is listed as unknown rather
    // than under the identity of the card identified before it.
    const std::int32_t count = card_count;
    for (std::int32_t i = 0; i < count; ++i) {
        char row[64];
        if (card_open(i) == 1) {
            char serial_text[SERIAL_LENGTH + 1];
            dlg_read_serial(serial_text);
            format_card_row(row, sizeof row, serial_text);
        } else {
            std::snprintf(row, sizeof row, "Unknown card\n");
        }
        card_close();
        os::SendDlgItemMessageA(window, IDC_CARD_LIST, os::CB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(row));
    }
    os::SendDlgItemMessageA(window, IDC_CARD_LIST, os::CB_SETCURSEL, 0, 0);
    os::CheckDlgButton(window, IDC_DRIVERKIT, os::BST_CHECKED);
    dlg_select_card(0);
    os::SetTimer(window, STATUS_TIMER_ID, STATUS_TIMER_PERIOD_MS, nullptr);
}

// An update is under way from the Update command, which stores the worker's
// handle before the worker may run, until the worker's final stores.
bool update_under_way() { return worker_busy != 0 || worker_thread.load() != nullptr; }

#ifdef FLASH_PCIE_PLACEHOLDER_IMAGES
// This executable was built for the real driver with placeholder images:
// whatever it wrote would leave the card without a valid configuration.
constexpr char NO_FIRMWARE_TEXT[] =
    "This build of the tool carries no firmware for the cards: its images are placeholders. "
    "It updates no card.";
#endif

void dlg_on_update(os::HWND window) {
#ifdef FLASH_PCIE_PLACEHOLDER_IMAGES
    os::MessageBoxA(window, NO_FIRMWARE_TEXT, DIALOG_CAPTION, os::MB_OK | os::MB_ICONERROR);
    return;
#endif
    enable_controls(window, os::FALSE);
    if (update_under_way()) return;

    // Never write to a card on an identity that is not its own.
    if (!dlg_card_identified) {
        update_report_failed_start();
        return;
    }
    // Started suspended so that its handle is stored before it can reach its
    // final stores: a worker that ends at once still clears the marker.
    os::HANDLE thread =
        os::CreateThread(nullptr, 0, update_worker_thread, nullptr, os::CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        update_report_failed_start();
        return;
    }
    worker_thread = thread;
    os::ResumeThread(thread);
    // The thread runs on without its handle; worker_thread only marks it.
    os::CloseHandle(thread);
}

void dlg_on_card_list(os::HWND window, os::WORD notification) {
    if (notification != os::CBN_SELENDOK) return;
    const auto row = static_cast<std::int32_t>(
        os::SendDlgItemMessageA(window, IDC_CARD_LIST, os::CB_GETCURSEL, 0, 0));
    if (row >= 0 && row < card_count && row != selected_index) dlg_select_card(row);
}

os::INT_PTR dlg_on_command(os::HWND window, os::WPARAM wparam) {
    switch (os::LOWORD(wparam)) {
    case IDC_CARD_LIST:
        dlg_on_card_list(window, os::HIWORD(wparam));
        return os::FALSE;
    case IDC_UPDATE:
        dlg_on_update(window);
        return os::TRUE;
    case IDC_QUIT:
        if (!update_under_way()) os::EndDialog(window, IDC_QUIT);
        return os::TRUE;
    case IDC_FLASH_ALL:
        flash_all = static_cast<std::int32_t>(os::IsDlgButtonChecked(window, IDC_FLASH_ALL));
        return os::TRUE;
    case IDC_DRIVERKIT:
        driverkit_flavour = static_cast<std::int32_t>(os::IsDlgButtonChecked(window, IDC_DRIVERKIT));
        dlg_show_versions(selected_index);
        return os::TRUE;
    default:
        // Escape and the close box arrive as IDCANCEL: they end nothing.
        return os::FALSE;
    }
}

}  // namespace

os::INT_PTR OS_WINAPI dlg_proc(os::HWND window, os::UINT message, os::WPARAM wparam, os::LPARAM) {
    switch (message) {
    case os::WM_INITDIALOG:
        dlg_on_init(window);
        return os::TRUE;
    case os::WM_COMMAND:
        return dlg_on_command(window, wparam);
    case os::WM_TIMER:
        dlg_on_timer();
        return os::FALSE;
    default:
        return os::FALSE;
    }
}

void dlg_select_card(std::int32_t index) {
    card_close();
    dlg_card_identified = card_open(index) == 1 ? 1 : 0;
    dlg_show_versions(index);
}

void dlg_read_serial(char serial_text[SERIAL_LENGTH + 1]) {
    std::memset(serial_text, 'X', SERIAL_LENGTH);
    serial_text[SERIAL_LENGTH] = '\0';
    std::uint8_t source[SERIAL_LENGTH];
    if (card_identity.hw_rev2) {
        std::memcpy(source, card_identity.serial_chars, SERIAL_LENGTH);
    } else {
        // A revision-1 card keeps its serial digits in user bytes 8 to 15 of
        // the upper bank; a failed read answers 0 and leaves an X.
        for (int i = 0; i < SERIAL_LENGTH; ++i)
            source[i] = static_cast<std::uint8_t>(
                card_read_flash_byte(PFLASH_SERIAL_ADDR + static_cast<std::uint32_t>(i), 0xFFFFFFFFu));
    }
    for (int i = 0; i < SERIAL_LENGTH; ++i)
        if (source[i] >= '0' && source[i] <= '9') serial_text[i] = static_cast<char>(source[i]);
}
