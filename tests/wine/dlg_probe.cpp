// Reads the update dialog of a running flash_pcie.exe from another process
// under the same Wine prefix, so that tests check the real controls' texts
// and states rather than pixels. Texts are read in their wide form and
// written out as ASCII, with a line feed shown as \n.
//
//   dlg_probe find MS            wait up to MS ms for the dialog; exit 0 when found
//   dlg_probe dump               caption, every control's text and state, the list rows
//   dlg_probe wait ID TEXT MS    wait up to MS ms until control ID shows TEXT
//   dlg_probe center ID          screen position of the middle of control ID
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/resource.h"

namespace {

const char* const CAPTION = DIALOG_CAPTION;
const int CONTROL_IDS[] = {IDC_CARD_LIST,   IDC_HW_REVISION, IDC_FALLBACK_LABEL, IDC_CURRENT_VERSION, IDC_FALLBACK_VERSION,
                           IDC_STATUS,      IDC_NEW_VERSION, IDC_FLASH_ALL,      IDC_UPDATE,          IDC_DRIVERKIT,
                           IDC_NOTE,        IDC_PROGRESS,    IDC_QUIT};
const int COMBO_ID = IDC_CARD_LIST;
const int PROGRESS_ID = IDC_PROGRESS;

std::string escaped(const wchar_t* w) {
    std::string s;
    for (; *w; ++w) {
        if (*w == L'\n')
            s += "\\n";
        else if (*w < 0x80)
            s += static_cast<char>(*w);
        else
            s += '?';
    }
    return s;
}

std::string window_text(HWND w) {
    wchar_t buffer[512] = {};
    SendMessageW(w, WM_GETTEXT, sizeof buffer / sizeof buffer[0], reinterpret_cast<LPARAM>(buffer));
    return escaped(buffer);
}

HWND find_dialog() { return FindWindowA("#32770", CAPTION); }

int dump(HWND dialog) {
    std::printf("caption\t%s\n", window_text(dialog).c_str());
    for (int id : CONTROL_IDS) {
        HWND c = GetDlgItem(dialog, id);
        if (!c) {
            std::printf("missing\t%d\n", id);
            continue;
        }
        std::printf("control\t%d\t%d\t%s\n", id, IsWindowEnabled(c) ? 1 : 0, window_text(c).c_str());
    }
    for (int id : {IDC_FLASH_ALL, IDC_DRIVERKIT})
        std::printf("check\t%d\t%d\n", id, static_cast<int>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0)));
    const auto rows = static_cast<int>(SendDlgItemMessageW(dialog, COMBO_ID, CB_GETCOUNT, 0, 0));
    std::printf("rows\t%d\n", rows);
    for (int i = 0; i < rows; ++i) {
        wchar_t row[256] = {};
        SendDlgItemMessageW(dialog, COMBO_ID, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row));
        std::printf("row\t%d\t%s\n", i, escaped(row).c_str());
    }
    std::printf("selection\t%d\n", static_cast<int>(SendDlgItemMessageW(dialog, COMBO_ID, CB_GETCURSEL, 0, 0)));
    std::printf("position\t%d\n", static_cast<int>(SendDlgItemMessageW(dialog, PROGRESS_ID, PBM_GETPOS, 0, 0)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "find") {
        const DWORD limit = argc > 2 ? static_cast<DWORD>(std::atol(argv[2])) : 10000;
        const DWORD start = GetTickCount();
        while (!find_dialog()) {
            if (GetTickCount() - start > limit) return 1;
            Sleep(50);
        }
        return 0;
    }
    HWND dialog = find_dialog();
    if (!dialog) {
        std::printf("no dialog\n");
        return 1;
    }
    if (command == "dump") return dump(dialog);
    if (command == "wait" && argc > 4) {
        HWND c = GetDlgItem(dialog, std::atoi(argv[2]));
        const DWORD limit = static_cast<DWORD>(std::atol(argv[4]));
        const DWORD start = GetTickCount();
        std::string now;
        while ((now = window_text(c)) != argv[3]) {
            if (GetTickCount() - start > limit || !IsWindow(dialog)) {
                std::printf("%s\n", now.c_str());
                return 1;
            }
            Sleep(50);
        }
        return 0;
    }
    if (command == "center" && argc > 2) {
        RECT r;
        if (!GetWindowRect(GetDlgItem(dialog, std::atoi(argv[2])), &r)) return 1;
        std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return 0;
    }
    return 2;
}
