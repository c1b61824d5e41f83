// The simulated cards of the windows-sim build, put in place before WinMain
// runs. The cards run on real time with their costs on the virtual clock set
// to 0, so that the busy times below pass as a person would see them: an
// update of either revision takes some seconds, long enough to follow.
//
// FLASH_PCIE_SIM_CARDS chooses the set, a comma-separated list in discovery
// order (unset: "rev2,rev1"; empty: no card):
//   rev2                  a QUAV card of revision 2, version 205, board 2
//   rev1                  a PCIe card of revision 1, version 20
//   TYPE:VERSION[:BOARD]  any card; revision 2 by the identity's revision rule
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/rev1_card.h"
#include "sim/rev2_card.h"
#include "sim/sim.h"

namespace sim {

namespace {

const char* const MAKER_5A21 = "\\\\?\\pci#ven_6b2d&dev_5a21&subsys_";
const char* const MAKER_5A22 = "\\\\?\\pci#ven_6b2d&dev_5a22&subsys_";
const char* const FPGA_5A21 = "\\\\?\\pci#ven_10ee&dev_5a21&subsys_";

std::string card_path(const char* prefix, int n) {
    return std::string(prefix) + "0001" + std::to_string(n) +
           "&rev_01#4&1a2b3c&0&00e0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\tarvmidi1";
}

void add_rev2(int n, std::uint32_t type, std::uint32_t version, std::uint32_t board_id) {
    auto card = std::make_shared<Rev2Card>(type, version, board_id);
    card->driver_call_cost_ns = 0;
    card->window_access_cost_ns = 0;
    card->timing.erase_ns = 40'000'000;
    card->timing.program_ns = 500'000;
    card->timing.read_ns = 100'000;
    const std::string serial = "2051443" + std::to_string(n % 10);
    std::memcpy(card->serial, serial.data(), 8);
    add_interface(card_path(type == 212 ? MAKER_5A22 : MAKER_5A21, n), card);
}

void add_rev1(int n, std::uint32_t type, std::uint32_t version) {
    auto card = std::make_shared<Rev1Card>();
    card->card_type = type;
    card->firmware_version = version;
    card->driver_call_cost_ns = 0;
    card->window_access_cost_ns = 0;
    card->program_time_ns = 2'000;
    card->erase_time_ns = 100'000'000;
    const std::string serial = "8765432" + std::to_string(n % 10);
    std::memcpy(card->array.data() + 0x80009, serial.data(), 8);
    add_interface(card_path(FPGA_5A21, n), card);
}

// A card of any type and version, of the revision that the identity's rule gives it.
void add_any(int n, const std::string& item) {
    const std::uint32_t type = static_cast<std::uint32_t>(std::strtoul(item.c_str(), nullptr, 10));
    const std::size_t colon = item.find(':');
    const std::uint32_t version = static_cast<std::uint32_t>(std::strtoul(item.c_str() + colon + 1, nullptr, 10));
    const std::size_t second = item.find(':', colon + 1);
    const std::uint32_t board =
        second == std::string::npos ? 0 : static_cast<std::uint32_t>(std::strtoul(item.c_str() + second + 1, nullptr, 10));
    const bool rev2 = type == 212 ? version < 200 : version >= 200;
    if (rev2)
        add_rev2(n, type, version, board);
    else
        add_rev1(n, type, version);
}

struct CardSet {
    CardSet() {
        use_real_time(true);
        const char* env = std::getenv("FLASH_PCIE_SIM_CARDS");
        const std::string list = env ? env : "rev2,rev1";
        int n = 0;
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            const std::string item = list.substr(start, end - start);
            if (item == "rev2")
                add_rev2(n++, 210, 205, 2);
            else if (item == "rev1")
                add_rev1(n++, 60, 20);
            else if (item.find(':') != std::string::npos)
                add_any(n++, item);
            start = end + 1;
        }
    }
} card_set;

}  // namespace

}  // namespace sim
