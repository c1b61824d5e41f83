// The dialog procedure of the update dialog.
#include "ui/dlg.h"

os::INT_PTR OS_WINAPI dlg_proc(os::HWND, os::UINT message, os::WPARAM, os::LPARAM) {
    return message == os::WM_INITDIALOG ? os::TRUE : os::FALSE;
}
