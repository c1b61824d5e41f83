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

// Answers 0 without writing anything when no image fits the card; otherwise
// the update sequence's result.
std::int32_t sflash_select_image() {
    // All three keys held; each is asked only while the ones before it are held.
    std::uint32_t force = (key_is_down(os::VK_SHIFT) && key_is_down(os::VK_MENU) && key_is_down(os::VK_CONTROL)) ? 1 : 0;

    update_status_clear();

    // Read for every card, whether its type needs a board id or not.
    const std::int32_t board_id = static_cast<std::int32_t>((card_read_register(REG_BOARD_ID) >> 16) & 0xFF);
    const std::uint32_t type = card_identity.card_type.load(std::memory_order_relaxed);
    const std::int32_t driverkit = driverkit_flavour.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    const std::int32_t current = current_version.load(std::memory_order_relaxed);

    switch (type) {
    case CARD_TYPE_TESSAN:
        break;
    case CARD_TYPE_QUAV: {
        if (board_id != BOARD_ID_QUAV) return 0;
        const std::int32_t fallback = fallback_version.load(std::memory_order_relaxed);
        if (fallback == QUAV_FORCING_FALLBACK_A || fallback == QUAV_FORCING_FALLBACK_B) force = 1;
        break;
    }
    case CARD_TYPE_LOMVAR:
        if (board_id != BOARD_ID_LOMVAR) return 0;
        break;
    case CARD_TYPE_QUILO:
        if (board_id != BOARD_ID_QUILO) return 0;
        break;
    default:
        return 0;
    }

    const FirmwareImage* image = image_find(2, type, driverkit, current);
    if (image == nullptr) return 0;
    return sflash_update_card(force, image->data, image->length, image->version);
}
