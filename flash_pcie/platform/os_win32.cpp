// The seam on Windows: every os:: call forwards to the Windows call of the
// same name, and the build fails where the seam's own declarations of types,
// records and constants differ from the platform's.
//
// With FLASH_PCIE_SIMULATED_DRIVER (the windows-sim build) the card-facing
// calls (SetupAPI enumeration, LocalAlloc/LocalFree, CreateFileA,
// DeviceIoControl, CloseHandle and the register window) come from the
// simulator instead; the rest stays real.
#include "platform/os.h"

#include <cstddef>
#include <type_traits>

// The constants the seam declares itself. Their values are taken here, before
// <windows.h> turns the same names into macros, and compared with the
// platform's after it.
#define FLASH_PCIE_SEAM_CONSTANTS(X)                                                                        \
    X(TRUE) X(FALSE) X(DIGCF_PRESENT) X(DIGCF_DEVICEINTERFACE) X(LMEM_FIXED) X(LMEM_ZEROINIT) X(LPTR)      \
    X(GENERIC_READ) X(OPEN_EXISTING) X(VK_SHIFT) X(VK_CONTROL) X(VK_MENU) X(VK_F1) X(VK_F12)               \
    X(CREATE_SUSPENDED) X(MB_OK) X(MB_ICONERROR) X(MB_ICONINFORMATION) X(IDOK) X(IDCANCEL)                 \
    X(ICC_PROGRESS_CLASS) X(WM_SETTEXT) X(WM_INITDIALOG) X(WM_COMMAND) X(WM_TIMER) X(CB_ADDSTRING)         \
    X(CB_GETCURSEL) X(CB_SETCURSEL) X(CB_ERR) X(CBN_SELENDOK) X(PBM_SETPOS) X(BST_UNCHECKED) X(BST_CHECKED)

// For each listed name this defines a constexpr copy of os::name called seam_name in an anonymous
// namespace. The copies must exist before <windows.h> is included: afterwards a name such as TRUE
// is a macro, and os::TRUE would expand to os::1 and fail to parse.
#define FLASH_PCIE_CAPTURE(name) constexpr auto seam_##name = os::name;
namespace {
// Expands to one seam_ constant for every name in the list. A name added to os.h but not to the
// list is never compared with the platform's value.
FLASH_PCIE_SEAM_CONSTANTS(FLASH_PCIE_CAPTURE)
}  // namespace
#undef FLASH_PCIE_CAPTURE

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <commctrl.h>
#include <mmsystem.h>
// clang-format on

#define FLASH_PCIE_CHECK_CONSTANT(name)                                                          \
    static_assert(static_cast<long long>(seam_##name) == static_cast<long long>(name),           \
                  "os::" #name " differs from the platform's value");
// Both sides are cast to long long before they are compared. A constant declared unsigned here and
// signed in the platform headers, such as GENERIC_READ or CB_ERR, then still passes when the
// numbers agree. A mismatch stops the build, and the message names the constant.
FLASH_PCIE_SEAM_CONSTANTS(FLASH_PCIE_CHECK_CONSTANT)
#undef FLASH_PCIE_CHECK_CONSTANT
#undef FLASH_PCIE_SEAM_CONSTANTS

// ---- types ------------------------------------------------------------------------
static_assert(std::is_same_v<os::DWORD, ::DWORD>);
// The fixed-width aliases must be the very same types as the platform's, not just the same size.
// Pointers to them, such as RequiredSize and lpThreadId, are passed below without a cast.
static_assert(std::is_same_v<os::ULONG, ::ULONG>);
static_assert(std::is_same_v<os::LONG, ::LONG>);
static_assert(std::is_same_v<os::BOOL, ::BOOL>);
static_assert(std::is_same_v<os::UINT, ::UINT>);
static_assert(std::is_same_v<os::SHORT, ::SHORT>);
static_assert(std::is_same_v<os::BYTE, ::BYTE>);
static_assert(std::is_same_v<os::CHAR, ::CHAR>);
static_assert(std::is_same_v<os::WORD, ::WORD>);
// The pointer-sized integers are spelled with std:: aliases, so they are checked by size and
// signedness rather than by type identity.
static_assert(sizeof(os::INT_PTR) == sizeof(::INT_PTR) && std::is_signed_v<os::INT_PTR>);
static_assert(sizeof(os::UINT_PTR) == sizeof(::UINT_PTR) && std::is_unsigned_v<os::UINT_PTR>);
static_assert(sizeof(os::LONG_PTR) == sizeof(::LONG_PTR) && std::is_signed_v<os::LONG_PTR>);
static_assert(sizeof(os::ULONG_PTR) == sizeof(::ULONG_PTR) && std::is_unsigned_v<os::ULONG_PTR>);
static_assert(sizeof(os::SIZE_T) == sizeof(::SIZE_T) && std::is_unsigned_v<os::SIZE_T>);
static_assert(sizeof(os::WPARAM) == sizeof(::WPARAM) && sizeof(os::LPARAM) == sizeof(::LPARAM));
static_assert(sizeof(os::LRESULT) == sizeof(::LRESULT));
// HANDLE passes between the two sides unconverted. HWND is a different pointer type in os, so it
// goes through win() and ours().
static_assert(sizeof(os::HANDLE) == sizeof(::HANDLE) && sizeof(os::HWND) == sizeof(::HWND));
// This must be an exact type match because CreateThread hands lpStartAddress over without a cast.
static_assert(std::is_same_v<os::LPTHREAD_START_ROUTINE, ::LPTHREAD_START_ROUTINE>);
// The dialog and timer callbacks are only compared by size, because they are passed with
// reinterpret_cast. The cast also relies on OS_WINAPI giving the platform's calling convention.
static_assert(sizeof(os::DLGPROC) == sizeof(::DLGPROC) && sizeof(os::TIMERPROC) == sizeof(::TIMERPROC));

// ---- records ------------------------------------------------------------------------
#define FLASH_PCIE_SAME_FIELD(type, field) \
    static_assert(offsetof(os::type, field) == offsetof(::type, field), "os::" #type "::" #field " is misplaced")

// The GUID and record pointers below are reinterpreted as the platform's. Therefore every field
// offset must match as well as the total size.
static_assert(sizeof(os::GUID) == sizeof(::GUID));
FLASH_PCIE_SAME_FIELD(GUID, Data1);
FLASH_PCIE_SAME_FIELD(GUID, Data2);
FLASH_PCIE_SAME_FIELD(GUID, Data3);
FLASH_PCIE_SAME_FIELD(GUID, Data4);

static_assert(sizeof(os::SP_DEVINFO_DATA) == sizeof(::SP_DEVINFO_DATA));
FLASH_PCIE_SAME_FIELD(SP_DEVINFO_DATA, cbSize);
FLASH_PCIE_SAME_FIELD(SP_DEVINFO_DATA, ClassGuid);
FLASH_PCIE_SAME_FIELD(SP_DEVINFO_DATA, DevInst);
FLASH_PCIE_SAME_FIELD(SP_DEVINFO_DATA, Reserved);

static_assert(sizeof(os::SP_DEVICE_INTERFACE_DATA) == sizeof(::SP_DEVICE_INTERFACE_DATA));
FLASH_PCIE_SAME_FIELD(SP_DEVICE_INTERFACE_DATA, cbSize);
FLASH_PCIE_SAME_FIELD(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid);
FLASH_PCIE_SAME_FIELD(SP_DEVICE_INTERFACE_DATA, Flags);
FLASH_PCIE_SAME_FIELD(SP_DEVICE_INTERFACE_DATA, Reserved);

// SetupAPI checks cbSize against the size of the record's fixed part: 5 on
// 32-bit Windows, where these records are packed to one byte.
static_assert(sizeof(os::SP_DEVICE_INTERFACE_DETAIL_DATA_A) == sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A));
#if !defined(_WIN64)
// This proves that the pack(1) in os.h took effect. Without it the record would pad to 8 bytes,
// and a size taken from it would be rejected.
static_assert(sizeof(os::SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
#endif
FLASH_PCIE_SAME_FIELD(SP_DEVICE_INTERFACE_DETAIL_DATA_A, cbSize);
// DevicePath must start right after cbSize, where SetupAPI writes the variable-length path.
FLASH_PCIE_SAME_FIELD(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

// InitCommonControlsEx reads dwSize and dwICC through a reinterpreted pointer, so their offsets
// are checked too.
static_assert(sizeof(os::INITCOMMONCONTROLSEX) == sizeof(::INITCOMMONCONTROLSEX));
FLASH_PCIE_SAME_FIELD(INITCOMMONCONTROLSEX, dwSize);
FLASH_PCIE_SAME_FIELD(INITCOMMONCONTROLSEX, dwICC);
#undef FLASH_PCIE_SAME_FIELD

namespace os {

namespace {
::HWND win(HWND h) { return reinterpret_cast<::HWND>(h); }
// GetDlgItem is the only call here that hands back an HWND, so it is the only user of this
// conversion.
HWND ours(::HWND h) { return reinterpret_cast<HWND>(h); }
::LPSECURITY_ATTRIBUTES win(LPSECURITY_ATTRIBUTES sa) { return reinterpret_cast<::LPSECURITY_ATTRIBUTES>(sa); }
}  // namespace

// ---- the card-facing calls ----------------------------------------------------------
#if !defined(FLASH_PCIE_SIMULATED_DRIVER)
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    // Only the GUID and window pointers are converted. The returned HDEVINFO is a void pointer on
    // both sides and passes through as is.
    return ::SetupDiGetClassDevsA(reinterpret_cast<const ::GUID*>(ClassGuid), Enumerator, win(hwndParent), Flags);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    // A null DeviceInfoData stays null through reinterpret_cast, so the platform sees the same
    // optional argument the caller gave.
    return ::SetupDiEnumDeviceInterfaces(DeviceInfoSet, reinterpret_cast<::PSP_DEVINFO_DATA>(DeviceInfoData),
                                         reinterpret_cast<const ::GUID*>(InterfaceClassGuid), MemberIndex,
                                         reinterpret_cast<::PSP_DEVICE_INTERFACE_DATA>(DeviceInterfaceData));
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
    // RequiredSize is passed unconverted. This is valid only because the DWORD check above makes
    // os::DWORD and the platform's DWORD one type.
    return ::SetupDiGetDeviceInterfaceDetailA(
        DeviceInfoSet, reinterpret_cast<::PSP_DEVICE_INTERFACE_DATA>(DeviceInterfaceData),
        reinterpret_cast<::PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(DeviceInterfaceDetailData),
        DeviceInterfaceDetailDataSize, RequiredSize, reinterpret_cast<::PSP_DEVINFO_DATA>(DeviceInfoData));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) { return ::SetupDiDestroyDeviceInfoList(DeviceInfoSet); }

// The flag values are checked above, so LMEM_FIXED here means fixed memory. The returned HLOCAL is
// then the block's address, which callers use directly as a buffer.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return ::LocalAlloc(uFlags, uBytes); }

HLOCAL LocalFree(HLOCAL hMem) { return ::LocalFree(hMem); }

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // The result is returned unconverted. On failure it equals os::INVALID_HANDLE_VALUE, which
    // os.h builds from -1 the same way the platform does.
    return ::CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, win(lpSecurityAttributes), dwCreationDisposition,
                         dwFlagsAndAttributes, hTemplateFile);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
    // OVERLAPPED is only forward-declared in os.h. It is never dereferenced here, only
    // reinterpreted and passed on, often as null.
    return ::DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned, reinterpret_cast<::LPOVERLAPPED>(lpOverlapped));
}

BOOL CloseHandle(HANDLE hObject) { return ::CloseHandle(hObject); }
#endif  // !FLASH_PCIE_SIMULATED_DRIVER

// ---- keys, clock, sleep, threads, message box ------------------------------------------
SHORT GetAsyncKeyState(int vKey) { return ::GetAsyncKeyState(vKey); }

// The count comes from the multimedia timer API declared in <mmsystem.h>. It is a millisecond
// counter that wraps, which is why the callers subtract readings as unsigned numbers.
DWORD timeGetTime() { return ::timeGetTime(); }

void Sleep(DWORD dwMilliseconds) { ::Sleep(dwMilliseconds); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId) {
    // Only the attributes pointer needs win(). CREATE_SUSPENDED in dwCreationFlags keeps the
    // thread stopped until ResumeThread is called.
    return ::CreateThread(win(lpThreadAttributes), dwStackSize, lpStartAddress, lpParameter, dwCreationFlags,
                          lpThreadId);
}

DWORD ResumeThread(HANDLE hThread) { return ::ResumeThread(hThread); }

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    // The returned button id is compared by callers with os::IDOK, whose value is checked above.
    return ::MessageBoxA(win(hWnd), lpText, lpCaption, uType);
}

// ---- the dialog ----------------------------------------------------------------------------
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    // The record's dwSize must be set by the caller. The platform uses it to recognise the
    // structure's version.
    return ::InitCommonControlsEx(reinterpret_cast<const ::INITCOMMONCONTROLSEX*>(picce));
}

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
    // HINSTANCE is a distinct pointer type on each side, so it is reinterpreted. The dialog
    // procedure is cast, with only its size asserted. The value later passed to EndDialog becomes
    // this call's return.
    return ::DialogBoxParamA(reinterpret_cast<::HINSTANCE>(hInstance), lpTemplateName, win(hWndParent),
                             reinterpret_cast<::DLGPROC>(lpDialogFunc), dwInitParam);
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // The message numbers are the checked constants, so a CB_GETCURSEL reply can be compared with
    // os::CB_ERR directly.
    return ::SendDlgItemMessageA(win(hDlg), nIDDlgItem, Msg, wParam, lParam);
}

// uCheck takes os::BST_CHECKED or os::BST_UNCHECKED, whose values match the platform's.
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) { return ::CheckDlgButton(win(hDlg), nIDButton, uCheck); }

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) { return ::IsDlgButtonChecked(win(hDlg), nIDButton); }

// A missing control comes back as a null ::HWND, which ours() turns into a null os::HWND.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem) { return ours(::GetDlgItem(win(hDlg), nIDDlgItem)); }

BOOL EnableWindow(HWND hWnd, BOOL bEnable) { return ::EnableWindow(win(hWnd), bEnable); }

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    // A nonzero result is the timer's id. Zero means no timer was made, and the dialog then gets
    // no WM_TIMER messages.
    return ::SetTimer(win(hWnd), nIDEvent, uElapse, reinterpret_cast<::TIMERPROC>(lpTimerFunc));
}

// nResult is what the pending DialogBoxParamA call returns once the dialog closes.
BOOL EndDialog(HWND hDlg, INT_PTR nResult) { return ::EndDialog(win(hDlg), nResult); }

}  // namespace os
