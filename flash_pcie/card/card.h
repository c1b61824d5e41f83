// Card access: discovery of the family's cards, the one open card, the
// driver's private control codes and the identity of the card last identified.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "state/state.h"

// ---- card type codes ---------------------------------------------------------
constexpr std::uint32_t CARD_TYPE_PCIE = 60;
constexpr std::uint32_t CARD_TYPE_QUAV = 210;
constexpr std::uint32_t CARD_TYPE_LOMVAR = 211;
constexpr std::uint32_t CARD_TYPE_QUILO = 212;
constexpr std::uint32_t CARD_TYPE_QUAV_EXPRESSCARD = 213;
constexpr std::uint32_t CARD_TYPE_TESSAN = 240;

// ---- discovery and the open card ------------------------------------------------
// The table of paths, the count, the selection, the handle, the identity and
// the register window are program-wide words (state/state.h).

// The audio device-interface class the cards' driver registers under.
extern const os::GUID KSCATEGORY_AUDIO;

int card_discover();
int card_probe(std::int32_t index);
int card_open(std::int32_t index);
void card_close();
int card_is_driverkit_compatible();

// ---- control codes -----------------------------------------------------------------
constexpr std::uint32_t IOCTL_CARD_GET_IDENTITY = 0x2260E8;
constexpr std::uint32_t IOCTL_CARD_MAP_REGISTERS = 0x226110;
constexpr std::uint32_t IOCTL_CARD_UNMAP_REGISTERS = 0x226114;
constexpr std::uint32_t IOCTL_CARD_READ_FLASH_BYTE = 0x22611C;
constexpr std::uint32_t IOCTL_CARD_READ_REGISTERS = 0x226124;
constexpr std::uint32_t IOCTL_CARD_WRITE_REGISTERS = 0x226128;

constexpr int IDENTITY_RECORD_SIZE = 184;
// Byte offsets in the identity record: the type code and the firmware
// version as little-endian words, the eight serial characters.
constexpr int IDENTITY_TYPE_OFFSET = 4;
constexpr int IDENTITY_SERIAL_OFFSET = 172;
constexpr int IDENTITY_VERSION_OFFSET = 180;

// The bytes of one block that the register calls carry.
constexpr std::uint32_t CARD_BLOCK_SIZE = 256;
constexpr std::uint32_t REV2_MIN_FIRMWARE_VERSION = 200;

struct IdentityRecord {
    std::uint8_t bytes[IDENTITY_RECORD_SIZE];
};

// All answer 1 for success, 0 for failure, and 0 without a driver call when
// no card is open; the two reads answer the value read (0 on failure).
int card_control(std::uint32_t code, void* input, std::uint32_t input_size, void* output,
                 std::uint32_t output_size);
int card_write_block(std::uint32_t reg, const std::uint8_t data[CARD_BLOCK_SIZE]);
int card_read_block(std::uint32_t reg, std::uint8_t out[CARD_BLOCK_SIZE]);
int card_write_register(std::uint32_t reg, std::uint32_t value);
std::uint32_t card_read_register(std::uint32_t reg);
int card_map_registers();
int card_unmap_registers();
std::uint32_t card_read_flash_byte(std::uint32_t address, std::uint32_t second_word);
int card_query_identity(std::int32_t index);
