// The version display: the open card's hardware revision, current and new
// versions with their flavours, the fallback version and the up-to-date state,
// and the version words that the next run reads.
#include <cstdio>

#include "card/card.h"
#include "images/catalogue.h"
#include "sflash/sflash.h"
#include "state/state.h"
#include "ui/dlg.h"

namespace {

constexpr int TEXT_SIZE = 64;

// The version that an update would write to the open card in the chosen
// flavour; 0 when no image applies.
std::int32_t new_version_for_card(std::int32_t driverkit) {
    const std::uint32_t type = card_identity.card_type;
    if (!card_identity.hw_rev2) {
        for (int column = 0; column < REV1_VERSION_COLUMNS; ++column)
            if (REV1_VERSION_COLUMN_TYPES[column] == type) return rev1_version_table[driverkit ? 0 : 1][column];
        return 0;
    }

    // Read for every revision-2 card, also for types that need no board id.
    const std::int32_t board_id = sflash_read_board_id();
    // A revision-2 card of type 212 runs a version below 200, so its unsigned
    // version and the signed bound of the catalogue agree.
    const auto version = static_cast<std::int32_t>(card_identity.firmware_version.load());
    const FirmwareImage* image = sflash_image_for_card(type, driverkit, version, board_id);
    return image != nullptr ? image->version : 0;
}

// What the controls show for a card whose identity is unknown: the texts of
// the dialog template, so that no other card's versions stand for it.
void show_unknown_card() {
    dlg_set_item_text(IDC_HW_REVISION, "PCIe");
    dlg_set_item_text(IDC_CURRENT_VERSION, "");
    dlg_set_item_text(IDC_NEW_VERSION, "");
    dlg_set_item_text(IDC_FALLBACK_VERSION, "");
    dlg_set_item_text(IDC_FALLBACK_LABEL, "Fallback");
    dlg_set_item_text(IDC_STATUS, "");
}

}  // namespace

void dlg_show_versions(std::int32_t index) {
    if (index < 0 || index >= card_count) return;

    up_to_date = 0;
    dlg_set_progress(IDC_PROGRESS, 0);
    update_status_clear();

    if (!dlg_card_identified) {
        new_version = 0;
        show_unknown_card();
        return;
    }

    const std::int32_t driverkit = driverkit_flavour;
    new_version = new_version_for_card(driverkit);

    char text[TEXT_SIZE];
    std::snprintf(text, sizeof text, "PCIe, HW Rev. %d", card_identity.hw_rev2 ? 2 : 1);
    dlg_set_item_text(IDC_HW_REVISION, text);

    current_version = static_cast<std::int32_t>(card_identity.firmware_version.load());
    // The flavour the card runs, as its device path shows it.
    std::snprintf(text, sizeof text, "%d, %s", current_version.load(),
                  card_is_driverkit_compatible() ? "DriverKit comp." : "Legacy");
    dlg_set_item_text(IDC_CURRENT_VERSION, text);

    // The flavour chosen, also where no image applies or both flavours share one.
    std::snprintf(text, sizeof text, "%d, %s", new_version.load(), driverkit ? "DriverKit comp." : "Legacy");
    dlg_set_item_text(IDC_NEW_VERSION, text);

    if (card_identity.hw_rev2) {
        fallback_version = static_cast<std::int32_t>(sflash_read_version_word(VERSION_WORD_FALLBACK));
        std::snprintf(text, sizeof text, "%d", fallback_version.load());
        dlg_set_item_text(IDC_FALLBACK_VERSION, text);
        dlg_set_item_text(IDC_FALLBACK_LABEL, "Fallback");
    } else {
        dlg_set_item_text(IDC_FALLBACK_VERSION, " ");
        dlg_set_item_text(IDC_FALLBACK_LABEL, " ");
    }

    if (current_version >= new_version) up_to_date = 1;
    dlg_set_item_text(IDC_STATUS, up_to_date == 1 ? "Up-to-date" : "Not updated");
}
