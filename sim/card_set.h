// The simulated card set of the windows-sim build, chosen at run time by the
// environment variable FLASH_PCIE_SIM_CARDS: a comma-separated list of cards
// in discovery order (unset: "rev2,rev1"; empty: no card). An item is
//   rev2                  a QUAV card of revision 2, version 205, board 2
//   rev1                  a PCIe card of revision 1, version 20
//   TYPE:VERSION[:BOARD]  any card, in decimal; revision 2 by the identity's
//                         revision rule (the board id applies to revision 2 only)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct CardSpec {
    std::uint32_t type;
    std::uint32_t version;
    std::uint32_t board_id;
    bool rev2;
    bool operator==(const CardSpec&) const = default;
};

// Reads a card-set list. Answers false, with `bad` set to the first item that
// cannot be read, when any item cannot be read.
bool parse_card_set(const std::string& list, std::vector<CardSpec>& cards, std::string& bad);

// Lists the cards in order, with their costs on the virtual clock set to 0 and
// busy times that a person can follow on real time: an update of either
// revision takes some seconds.
void add_card_set(const std::vector<CardSpec>& cards);

}  // namespace sim
