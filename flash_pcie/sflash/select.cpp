// The entry of the serial-flash updater: the force keys, the card's board id
// and the catalogue entry that fits the card.
#include "card/card.h"
#include "images/catalogue.h"
#include "platform/keys.h"
#include "platform/os.h"
#include "sflash/sflash.h"
#include "state/state.h"

namespace {

// Fallback versions after which a type-210 card is always rewritten whole.
constexpr std::int32_t QUAV_FORCING_FALLBACK_A = 200;
constexpr std::int32_t QUAV_FORCING_FALLBACK_B = 201;

}  // namespace

std::int32_t sflash_read_board_id() {
    return static_cast<std::int32_t>((card_read_register(REG_BOARD_ID) >> BOARD_ID_SHIFT) & BOARD_ID_MASK);
}

const FirmwareImage* sflash_image_for_card(std::uint32_t type, std::int32_t driverkit, std::int32_t version,
                                           std::int32_t board_id) {
    const FirmwareImage* image = image_find(2, type, driverkit, version);
    if (image == nullptr) return nullptr;
    if (image->board_id != BOARD_ID_NONE && image->board_id != board_id) return nullptr;
    return image;
}

std::int32_t sflash_select_image() {
    // All three keys held; each is asked only while the ones before it are held.
    std::uint32_t force = (key_is_down(os::VK_SHIFT) && key_is_down(os::VK_MENU) && key_is_down(os::VK_CONTROL)) ? 1 : 0;

    update_status_clear();

    // Read for every card, whether its type needs a board id or not.
    const std::int32_t board_id = sflash_read_board_id();
    const std::uint32_t type = card_identity.card_type.load(std::memory_order_relaxed);
    const std::int32_t driverkit = driverkit_flavour.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    const std::int32_t current = current_version.load(std::memory_order_relaxed);

    const FirmwareImage* image = sflash_image_for_card(type, driverkit, current, board_id);
    if (image == nullptr) return 0;

    if (type == CARD_TYPE_QUAV) {
        const std::int32_t fallback = fallback_version.load(std::memory_order_relaxed);
        if (fallback == QUAV_FORCING_FALLBACK_A || fallback == QUAV_FORCING_FALLBACK_B) force = 1;
    }
    return sflash_update_card(force, image->data, image->length, image->version);
}
