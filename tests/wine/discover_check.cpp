// Card discovery against the real SetupAPI of a computer without cards: the
// device list is had, its enumeration accepts the seam's interface record and
// ends at once, no card is found, the start-up probe answers 0, and no card is
// left open. Prints one line per check; the exit code is the verdict (0: all
// passed).
#include <cstdio>

#include "card/card.h"

namespace {

constexpr unsigned long ERROR_NO_MORE_ITEMS_CODE = 259;

unsigned long last_error();  // the calling thread's last platform error

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// Enumerates member 0 of a fresh device list with the record's cbSize set to
// `cb_size`; answers the last error of the failed call (0 if it succeeded).
unsigned long first_enumeration_error(os::DWORD cb_size, bool& list_ok) {
    os::HDEVINFO list = os::SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                                 os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
    list_ok = list != os::INVALID_HANDLE_VALUE;
    if (!list_ok) return 0;
    os::SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = cb_size;
    const os::BOOL found = os::SetupDiEnumDeviceInterfaces(list, nullptr, &KSCATEGORY_AUDIO, 0, &itf);
    const unsigned long error = found ? 0 : last_error();
    os::SetupDiDestroyDeviceInfoList(list);
    return error;
}

}  // namespace

int main() {
    bool list_ok = false;
    const unsigned long error = first_enumeration_error(sizeof(os::SP_DEVICE_INTERFACE_DATA), list_ok);
    check(list_ok, "SetupDiGetClassDevsA answers a device list for the audio interface class");
    check(error == ERROR_NO_MORE_ITEMS_CODE, "the enumeration accepts the interface record and is empty");
    std::printf("     (first enumeration: error %lu)\n", error);

    const unsigned long bad = first_enumeration_error(sizeof(os::SP_DEVICE_INTERFACE_DATA) + 1, list_ok);
    check(bad != 0 && bad != ERROR_NO_MORE_ITEMS_CODE, "a record of the wrong size is refused");

    check(card_discover() == 0, "card_discover finds no card");
    check(card_probe(0) == 0, "card_probe(0) answers 0");
    check(card_count == 0, "card_count is 0");
    check(card_handle.load() == nullptr, "no card is open");

    std::printf("%s\n", failures == 0 ? "discover check passed" : "discover check FAILED");
    return failures == 0 ? 0 : 1;
}

// Last, so that none of its macros meets the seam's names above.
#include <windows.h>

namespace {
unsigned long last_error() { return ::GetLastError(); }
}  // namespace
