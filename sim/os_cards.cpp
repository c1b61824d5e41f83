// The seam's card-facing calls answered by the simulator: device-interface
// enumeration, LocalAlloc, opening a card, device control, closing, and the
// mapped register window.
// Every window access of a revision-1 update passes through here: optimised
// in every build, so that the debug tests stay quick.
#pragma GCC optimize("O2")

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/sim_internal.h"

namespace sim {

namespace {

// One enumerable device path and the card that opening it reaches; a null card makes CreateFileA
// on that path fail.
struct Interface {
    std::string path;
    std::shared_ptr<Card> card;
};

// Guards interfaces, open_cards and next_handle; faults, counts and the mapped-window globals are
// read and written without it.
std::mutex list_mutex;
// An interface's enumeration index is its position here: SetupDiEnumDeviceInterfaces stores it in
// Reserved and SetupDiGetDeviceInterfaceDetailA reads it back from there.
std::vector<Interface> interfaces;
SetupFaults faults;
SetupCounters counts;

// Card handles are small tagged numbers that no real pointer shares.
constexpr std::uintptr_t CARD_HANDLE_BASE = 0xC0DE0000u;
// Holds a reference to each open card until CloseHandle or reset removes its entry.
std::map<std::uintptr_t, std::shared_ptr<Card>> open_cards;
// Pre-incremented before use, so the first handle is CARD_HANDLE_BASE + 1; reset leaves it alone,
// so handle values keep rising across resets.
std::uintptr_t next_handle = CARD_HANDLE_BASE;

// The one device-information list this simulator hands out; every other SetupDi call compares its
// set against it.
const os::HDEVINFO DEVINFO_LIST = reinterpret_cast<os::HDEVINFO>(std::uintptr_t{0xDE710000u});

// The window currently mapped, for the fast path of every window access.
Card* mapped_card = nullptr;
// The address that window offset 0 maps to; map_window always sets it to WINDOW_BASE.
std::uint32_t mapped_base = 0;

// A null GUID pointer never matches; the comparison is bytewise over the whole GUID.
bool same_guid(const os::GUID* a, const os::GUID& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// KSCATEGORY_AUDIO, as the platform defines it.
constexpr os::GUID AUDIO_CLASS = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

}  // namespace

// Entries are appended, so enumeration order is insertion order; a repeated path is kept, but
// CreateFileA only ever reaches the first entry with that path.
void add_interface(const std::string& path, std::shared_ptr<Card> card) {
    std::lock_guard<std::mutex> lock(list_mutex);
    interfaces.push_back({path, std::move(card)});
}

std::string card_interface_path(const std::string& prefix, int n) {
    return prefix + "0001" + std::to_string(n) +
           "&rev_01#4&1a2b3c&0&00e0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\tarvmidi1";
}

SetupFaults& setup_faults() { return faults; }
SetupCounters& counters() { return counts; }

int open_card_handles() {
    std::lock_guard<std::mutex> lock(list_mutex);
    return static_cast<int>(open_cards.size());
}

// Only one window is mapped at a time: every register access goes to the card mapped last.
std::uint32_t map_window(Card* card) {
    card->mapped = true;
    mapped_card = card;
    mapped_base = WINDOW_BASE;
    return WINDOW_BASE;
}

// Succeeds only for the card and address that map_window last returned; mapped_base keeps its
// value afterwards.
bool unmap_window(Card* card, std::uint32_t address) {
    if (card != mapped_card || address != mapped_base) return false;
    card->mapped = false;
    mapped_card = nullptr;
    return true;
}

// The core and platform are reset before list_mutex is taken.
void reset() {
    reset_core();
    reset_platform();
    std::lock_guard<std::mutex> lock(list_mutex);
    interfaces.clear();
    open_cards.clear();
    faults = SetupFaults{};
    counts = SetupCounters{};
    mapped_card = nullptr;
    mapped_base = 0;
}

// The raw pointer stays valid only while open_cards holds the card.
Card* card_for_handle(os::HANDLE h) {
    std::lock_guard<std::mutex> lock(list_mutex);
    auto it = open_cards.find(reinterpret_cast<std::uintptr_t>(h));
    return it == open_cards.end() ? nullptr : it->second.get();
}

}  // namespace sim

namespace os {

using namespace sim;

// Counted before any check, so failed calls are counted too; only the audio class, with present
// device-interface flags and no enumerator or window, gets the list.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    ++counts.class_devices;
    if (faults.fail_class_devices || !same_guid(ClassGuid, AUDIO_CLASS) || Enumerator || hwndParent ||
        Flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
        return INVALID_HANDLE_VALUE;
    return DEVINFO_LIST;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* cls, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
    ++counts.enumerations;
    if (set != DEVINFO_LIST || info || !same_guid(cls, AUDIO_CLASS) || !data ||
        data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return FALSE;
    // fail_enum_at is compared as an int, so one chosen index fails as if the list ended there.
    if (static_cast<int>(index) == faults.fail_enum_at) return FALSE;
    std::lock_guard<std::mutex> lock(list_mutex);
    if (index >= interfaces.size()) return FALSE;  // end of the list
    data->InterfaceClassGuid = AUDIO_CLASS;
    data->Flags = 1;
    data->Reserved = index;
    return TRUE;
}

// The two-call pattern: first with no buffer for the size, then with one. The size is the offset
// of DevicePath plus the path and its terminator; a 100-character path needs that offset plus 101
// bytes.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                                      PSP_DEVINFO_DATA info) {
    if (set != DEVINFO_LIST || !data || info) return FALSE;
    std::size_t index = data->Reserved;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(list_mutex);
        if (index >= interfaces.size()) return FALSE;
        path = interfaces[index].path;
    }
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (!detail) {
        ++counts.size_queries;
        if (required) {
            if (static_cast<int>(index) == faults.size_query_no_size_at)
                *required = 0;
            else if (static_cast<int>(index) == faults.size_query_small_at)
                *required = 2;
            else
                *required = needed;
        }
        return FALSE;  // the platform answers the size query with "buffer too small"
    }
    ++counts.detail_queries;
    if (static_cast<int>(index) == faults.fail_detail_at) return FALSE;
    // cbSize must be the fixed struct size, not the size passed in, and size must cover the whole
    // path.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || size < needed) return FALSE;
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    if (required) *required = needed;
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    ++counts.destroyed;
    return set == DEVINFO_LIST ? TRUE : FALSE;
}

// A zero-byte request still mallocs one byte so that a non-null block comes back; LMEM_ZEROINIT
// zeroes only the bytes asked for.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if (alloc_should_fail(uBytes)) return nullptr;
    void* p = std::malloc(uBytes ? uBytes : 1);
    if (!p) return nullptr;
    if (uFlags & LMEM_ZEROINIT) std::memset(p, 0, uBytes);
    count_allocation(+1);
    return p;
}

// A null block is neither freed nor counted; the result is always null.
HLOCAL LocalFree(HLOCAL hMem) {
    if (hMem) {
        std::free(hMem);
        count_allocation(-1);
    }
    return nullptr;
}

// The requested access, share, disposition and flags are recorded before any check, so tests can
// inspect them even when the open fails.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ) {
    ++counts.creates;
    counts.last_access = access;
    counts.last_share = share;
    counts.last_disposition = disposition;
    counts.last_flags = flags;
    std::lock_guard<std::mutex> lock(list_mutex);
    if (!name || sa || templ || disposition != OPEN_EXISTING) return INVALID_HANDLE_VALUE;
    for (auto& itf : interfaces) {
        if (itf.path != name) continue;
        if (!itf.card || itf.card->open_fails) return INVALID_HANDLE_VALUE;
        // Exclusive: a second open of the same card fails while it is open.
        if (itf.card->is_open && share == 0) return INVALID_HANDLE_VALUE;
        itf.card->is_open = true;
        // Each open of a card, even a shared second open, gets its own handle and map entry.
        std::uintptr_t h = ++next_handle;
        open_cards[h] = itf.card;
        return reinterpret_cast<HANDLE>(h);
    }
    return INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
    Card* card = card_for_handle(device);
    // Overlapped requests are refused. On success the whole out_size is reported as returned; on
    // failure the count is 0.
    if (!card || overlapped) return FALSE;
    BOOL ok = card->driver_control(code, in, in_size, out, out_size);
    if (returned) *returned = ok ? out_size : 0;
    return ok;
}

// Handles not in open_cards go on to the platform's handle table.
BOOL CloseHandle(HANDLE h) {
    {
        std::lock_guard<std::mutex> lock(list_mutex);
        auto it = open_cards.find(reinterpret_cast<std::uintptr_t>(h));
        if (it != open_cards.end()) {
            ++counts.closes;
            it->second->is_open = false;
            open_cards.erase(it);
            return TRUE;
        }
    }
    return close_platform_handle(h);
}

ULONG READ_REGISTER_ULONG(std::uint32_t address) {
    Card* card = mapped_card;
    // Unsigned subtraction wraps an address below the base to a large offset, so the range check
    // catches it too; the base plus 0x1C2 fails only the alignment check.
    std::uint32_t offset = address - mapped_base;
    if (!card || offset >= WINDOW_SIZE || (offset & 3)) std::abort();  // a fault on a real card
    return card->window_access_load(offset);
}

void WRITE_REGISTER_ULONG(std::uint32_t address, ULONG value) {
    Card* card = mapped_card;
    std::uint32_t offset = address - mapped_base;
    if (!card || offset >= WINDOW_SIZE || (offset & 3)) std::abort();
    card->window_access_store(offset, value);
}

}  // namespace os
