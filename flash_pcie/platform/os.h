// The one seam between the tool and its platform.
//
// Every platform call the tool makes is declared here, in namespace os, under
// its Windows name and with the Windows argument order, so that the tool's
// code reads like a plain Win32 program. The types and constants are this
// project's own declarations of the Windows ABI; os_win32.cpp forwards the
// calls to Windows and checks that these declarations match the real ones.
// In the host build and for the simulated cards the same calls are answered
// by the simulator (sim/), chosen at link time.
//
// This header never includes <windows.h>: the tool's sources see only it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define OS_WINAPI __stdcall
#else
#define OS_WINAPI
#endif

namespace os {

// ---- basic types -----------------------------------------------------------
#if defined(_WIN32)
using DWORD = unsigned long;
using ULONG = unsigned long;
using LONG = long;
#else
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
#endif
using BOOL = int;
using UINT = unsigned int;
using SHORT = short;
using BYTE = unsigned char;
using CHAR = char;
using WORD = unsigned short;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPCSTR = const char*;
using PCSTR = const char*;
using LPSTR = char*;

using HANDLE = void*;
using HLOCAL = void*;
using HDEVINFO = void*;
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// ---- SetupAPI: device-interface enumeration ---------------------------------
// The 32-bit platform packs these records to one byte.
#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(push, 1)
#endif
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];  // variable length, NUL-terminated
};
#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(pop)
#endif
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// ---- memory --------------------------------------------------------------------
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);

// ---- files and device control ------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD OPEN_EXISTING = 3;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
BOOL CloseHandle(HANDLE hObject);

// ---- the mapped register window -------------------------------------------------------
// One aligned 32-bit load or store at a byte address inside the window that the
// driver mapped into this process. In the product build each is a single
// volatile access with nothing in between; elsewhere the simulator answers.
#if defined(FLASH_PCIE_REAL_WINDOW)
inline ULONG READ_REGISTER_ULONG(std::uint32_t Register) {
    return *reinterpret_cast<volatile ULONG*>(static_cast<std::uintptr_t>(Register));
}
inline void WRITE_REGISTER_ULONG(std::uint32_t Register, ULONG Value) {
    *reinterpret_cast<volatile ULONG*>(static_cast<std::uintptr_t>(Register)) = Value;
}
#else
ULONG READ_REGISTER_ULONG(std::uint32_t Register);
void WRITE_REGISTER_ULONG(std::uint32_t Register, ULONG Value);
#endif

// ---- keys, clock, sleep -------------------------------------------------------------------
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_F1 = 0x70;
constexpr int VK_F12 = 0x7B;

SHORT GetAsyncKeyState(int vKey);
DWORD timeGetTime();
void Sleep(DWORD dwMilliseconds);

// ---- threads -------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD(OS_WINAPI*)(LPVOID lpThreadParameter);
constexpr DWORD CREATE_SUSPENDED = 0x00000004;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
DWORD ResumeThread(HANDLE hThread);

// ---- message box ----------------------------------------------------------------------------
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---- the dialog -----------------------------------------------------------------------------
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;

using DLGPROC = INT_PTR(OS_WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(OS_WINAPI*)(HWND, UINT, UINT_PTR, DWORD);

constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr int CB_ERR = -1;
constexpr UINT CBN_SELENDOK = 9;
constexpr UINT PBM_SETPOS = 0x0402;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr int IDCANCEL = 2;

inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id)); }
inline WORD LOWORD(ULONG_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(ULONG_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);

}  // namespace os
