// What the FPGA of a revision-2 card would load from its configuration flash
// at power-up, kept up to date command by command.
//
// The FPGA reads the flash from address 0 and takes the first sync word
// 0xAA995566 (bytes AA 99 55 66) as the start of its configuration. The card
// is bootable when the image around that sync word is one of the known
// images, complete and byte for byte. A known image that carries a warm-boot
// jump (WBSTAR write with a target, then IPROG) makes the FPGA restart at the
// target and take the first sync word from there on; when the image found
// there is not complete, or jumps again, the FPGA falls back to the image
// that jumped, which is still bootable.
//
// Modelled: the sync-word search, the one warm-boot jump, the fallback.
// Not modelled: packet parsing and CRC (an image counts as good only when it
// equals a known image exactly, at a base given to the check), bus-width
// detection, the FPGA's time-outs, a second jump.
//
// The check holds a shadow of the flash, the positions of every sync word and
// for every pair of known image and base the number of bytes that differ, so
// that each command costs only the bytes it changed.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "sim/rev2_card.h"

namespace sim {

class Rev2BootCheck {
public:
    enum class Boot {
        NONE,        // nothing bootable
        DIRECT,      // an image without a jump, found by the search from 0
        JUMPED,      // an image with a jump, then the complete image at its target
        FELL_BACK,   // an image with a jump whose target holds no complete image
    };
    struct Result {
        Boot boot = Boot::NONE;
        int image = -1;      // index of the known image loaded first
        int target = -1;     // JUMPED: index of the image loaded after the jump
        bool bootable() const { return boot != Boot::NONE; }
    };

    // `images` are the known images (kept by the caller for the check's life);
    // `bases` the flash addresses at which one of them may start.
    Rev2BootCheck(Rev2Card& card, std::vector<const std::vector<std::uint8_t>*> images,
                  std::vector<std::uint32_t> bases);

    Result result() const;
    // Brings the check up to date with one command that has taken effect and
    // counts it when the card is then not bootable. Pass it every command.
    void observe(const FlashCommand& command);

    std::uint64_t observed = 0;
    std::uint64_t unbootable = 0;           // commands after which the card was not bootable
    std::int64_t first_unbootable = -1;     // ordinal of the first such command
    std::int64_t last_unbootable = -1;

private:
    struct Known {
        const std::vector<std::uint8_t>* bytes;
        std::uint32_t sync_offset;
        bool jumps;
        std::uint32_t jump_target;
    };
    void recount(std::uint32_t first, std::uint32_t count);
    int complete_image_at_sync(std::uint32_t sync) const;

    Rev2Card& card_;
    std::vector<Known> known_;
    std::vector<std::uint32_t> bases_;
    std::vector<std::int64_t> differing_;   // [image * bases + base]
    std::vector<std::uint8_t> shadow_;
    std::set<std::uint32_t> syncs_;
};

}  // namespace sim
