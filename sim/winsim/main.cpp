// The start-up of the windows-sim build. The MinGW runtime calls main, whose
// own version does nothing but call WinMain; this one first puts the
// simulated card set in place (sim/card_set.h), on real time so that the
// cards' busy times pass as a person would see them.
//
// A card-set item that cannot be read ends the program before the tool
// starts: the message names it on the standard error, which Wine passes to
// the terminal, and the exit code is 2.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/card_set.h"
#include "sim/sim.h"

// After the seam's header, whose names <windows.h> would otherwise turn into macros.
#include <windows.h>

int main() {
    const char* env = std::getenv("FLASH_PCIE_SIM_CARDS");
    const std::string list = env ? env : "rev2,rev1";
    std::vector<sim::CardSpec> cards;
    std::string bad;
    if (!sim::parse_card_set(list, cards, bad)) {
        std::fprintf(stderr,
                     "FLASH_PCIE_SIM_CARDS: cannot read the card \"%s\" in \"%s\" "
                     "(a card is rev2, rev1 or TYPE:VERSION[:BOARD]; cards are separated by commas)\n",
                     bad.c_str(), list.c_str());
        return 2;
    }
    sim::use_real_time(true);
    sim::add_card_set(cards);
    return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT);
}
