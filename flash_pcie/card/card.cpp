// Card discovery, the one open card, the driver's control codes and the
// identity of the card last identified.
#include "card/card.h"
#include "card/le32.h"

#include <cstring>

const os::GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

namespace {

constexpr int PREFIX_LENGTH = 33;

// The four device-interface prefixes of the family, in the order they are tried.
constexpr const char* CARD_PATH_PREFIXES[4] = {
    "\\\\?\\pci#ven_10ee&dev_5a21&subsys_",
    "\\\\?\\pci#ven_10ee&dev_5a22&subsys_",
    "\\\\?\\pci#ven_6b2d&dev_5a21&subsys_",
    "\\\\?\\pci#ven_6b2d&dev_5a22&subsys_",
};
constexpr const char* QUILO_REV2_PREFIX = "\\\\?\\pci#ven_6b2d&dev_5a22&subsys_";
constexpr const char* CARD_PATH_TAG = "tarvmidi1";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the first 33 characters of `path` equal `prefix`, letter case
// ignored; a shorter path never matches.
bool prefix_matches(const char* path, const char* prefix) {
    for (int i = 0; i < PREFIX_LENGTH; ++i) {
        if (path[i] == '\0' || ascii_lower(path[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

bool path_accepted(const char* path) {
    bool prefix = false;
    for (const char* p : CARD_PATH_PREFIXES) {
        if (prefix_matches(path, p)) {
            prefix = true;
            break;
        }
    }
    return prefix && std::strstr(path, CARD_PATH_TAG) != nullptr;
}

}  // namespace

// ---- discovery and the open card -----------------------------------------------

int card_discover() {
    os::HDEVINFO list = os::SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                                 os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
    if (list == os::INVALID_HANDLE_VALUE) return 0;

    int count = 0;
    for (os::DWORD member = 0; count < MAX_CARDS; ++member) {
        os::SP_DEVICE_INTERFACE_DATA itf{};
        itf.cbSize = sizeof(os::SP_DEVICE_INTERFACE_DATA);
        if (!os::SetupDiEnumDeviceInterfaces(list, nullptr, &KSCATEGORY_AUDIO, member, &itf)) break;

        // The size query fails by design ("buffer too small") and reports the size.
        os::DWORD size = 0;
        os::SetupDiGetDeviceInterfaceDetailA(list, &itf, nullptr, 0, &size, nullptr);

        // A size that cannot hold the record's fixed part and a terminating NUL
        // means the platform reported nothing usable: pass over the interface.
        const os::DWORD fixed = sizeof(os::SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (size < fixed) continue;

        auto* detail = static_cast<os::PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(os::LocalAlloc(os::LPTR, size));
        if (!detail) continue;  // no memory for this one; the next may still fit
        detail->cbSize = fixed;
        if (!os::SetupDiGetDeviceInterfaceDetailA(list, &itf, detail, size, nullptr, nullptr)) {
            os::LocalFree(detail);
            break;
        }

        // The path lies within the block; a path that fills it without a NUL is
        // cut at the block's end rather than read beyond it.
        const std::size_t room = size - offsetof(os::SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        const char* path = detail->DevicePath;
        const std::size_t length = strnlen(path, room);
        // A path no slot can hold whole (255 characters at most) is skipped,
        // never stored cut short.
        if (length < room && length < static_cast<std::size_t>(DEVICE_PATH_SIZE) && path_accepted(path)) {
            std::memcpy(device_paths.path[count], path, length + 1);
            ++count;
        }
        os::LocalFree(detail);
    }
    os::SetupDiDestroyDeviceInfoList(list);
    return count;
}

int card_probe(std::int32_t index) {
    card_count = card_discover();
    const std::int32_t count = card_count;
    if (count < 1 || count > MAX_CARDS) return 0;
    if (index >= count) return 0;
    int r = card_open(index);
    if (r == 1) card_close();
    return r;
}

int card_open(std::int32_t index) {
    selected_index = index;
    if (card_handle.load() != nullptr) return 0;
    os::HANDLE h = os::CreateFileA(device_paths.path[index], os::GENERIC_READ, 0, nullptr, os::OPEN_EXISTING, 0,
                                   nullptr);
    if (h == os::INVALID_HANDLE_VALUE || h == nullptr) return 0;
    card_handle = h;
    return card_query_identity(index);
}

void card_close() {
    os::HANDLE h = card_handle.load();
    if (h == nullptr) return;
    os::CloseHandle(h);
    card_handle = nullptr;
}

int card_is_driverkit_compatible() {
    const char* path = device_paths.path[selected_index];
    return (prefix_matches(path, CARD_PATH_PREFIXES[2]) || prefix_matches(path, CARD_PATH_PREFIXES[3])) ? 1 : 0;
}

// ---- control codes ----------------------------------------------------------------

int card_control(std::uint32_t code, void* input, std::uint32_t input_size, void* output,
                 std::uint32_t output_size) {
    os::HANDLE h = card_handle.load();
    if (h == nullptr) return 0;
    os::DWORD returned = 0;
    return os::DeviceIoControl(h, code, input, input_size, output, output_size, &returned, nullptr) ? 1 : 0;
}

int card_write_block(std::uint32_t reg, const std::uint8_t data[CARD_BLOCK_SIZE]) {
    std::uint8_t record[4 + CARD_BLOCK_SIZE];
    le32_store(record, reg);
    std::memcpy(record + 4, data, CARD_BLOCK_SIZE);
    return card_control(IOCTL_CARD_WRITE_REGISTERS, record, sizeof record, nullptr, 0);
}

int card_read_block(std::uint32_t reg, std::uint8_t out[CARD_BLOCK_SIZE]) {
    std::uint8_t record[4];
    le32_store(record, reg);
    return card_control(IOCTL_CARD_READ_REGISTERS, record, sizeof record, out, CARD_BLOCK_SIZE);
}

int card_write_register(std::uint32_t reg, std::uint32_t value) {
    std::uint8_t record[8];
    le32_store(record, reg);
    le32_store(record + 4, value);
    return card_control(IOCTL_CARD_WRITE_REGISTERS, record, sizeof record, nullptr, 0);
}

std::uint32_t card_read_register(std::uint32_t reg) {
    std::uint8_t record[4];
    le32_store(record, reg);
    std::uint8_t word[4] = {0, 0, 0, 0};
    card_control(IOCTL_CARD_READ_REGISTERS, record, sizeof record, word, sizeof word);
    return le32_load(word);
}

int card_map_registers() {
    std::uint8_t word[4] = {0, 0, 0, 0};
    if (!card_control(IOCTL_CARD_MAP_REGISTERS, nullptr, 0, word, sizeof word)) return 0;
    const std::uint32_t address = le32_load(word);
    if (address == 0) return 0;
    register_window = address;
    return 1;
}

int card_unmap_registers() {
    std::uint8_t record[4];
    le32_store(record, register_window);
    return card_control(IOCTL_CARD_UNMAP_REGISTERS, record, sizeof record, nullptr, 0);
}

std::uint32_t card_read_flash_byte(std::uint32_t address, std::uint32_t second_word) {
    std::uint8_t record[8];
    le32_store(record, address);
    le32_store(record + 4, second_word);
    std::uint8_t word[4] = {0, 0, 0, 0};
    if (!card_control(IOCTL_CARD_READ_FLASH_BYTE, record, sizeof record, word, sizeof word)) return 0;
    return le32_load(word);
}

int card_query_identity(std::int32_t index) {
    IdentityRecord record;
    std::memset(record.bytes, 0, sizeof record.bytes);
    if (!card_control(IOCTL_CARD_GET_IDENTITY, nullptr, 0, record.bytes, IDENTITY_RECORD_SIZE)) return 0;

    const std::uint32_t type = le32_load(record.bytes + IDENTITY_TYPE_OFFSET);
    const std::uint32_t version = le32_load(record.bytes + IDENTITY_VERSION_OFFSET);
    std::uint32_t rev2;
    if (type != CARD_TYPE_QUILO) {
        rev2 = version >= REV2_MIN_FIRMWARE_VERSION ? 1 : 0;
    } else {
        rev2 = (prefix_matches(device_paths.path[index], QUILO_REV2_PREFIX) && version < REV2_MIN_FIRMWARE_VERSION)
                   ? 1
                   : 0;
    }
    card_identity.card_type = type;
    std::memcpy(card_identity.serial_chars, record.bytes + IDENTITY_SERIAL_OFFSET, sizeof card_identity.serial_chars);
    card_identity.firmware_version = version;
    card_identity.hw_rev2 = rev2;
    return 1;
}
