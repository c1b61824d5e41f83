// The simulator: what stands in for the cards, their driver and the parts of
// the platform that the tests control.
//
// Emulated here:
//   - the list of present audio device interfaces that SetupAPI reports, with
//     failures injectable at each enumeration call;
//   - the cards' driver: open (exclusive, read access), the six private
//     control codes with their buffer sizes, failures of any chosen call, a
//     short identity reply, a map that answers address 0;
//   - a virtual clock in microseconds that driver calls, window accesses and
//     Sleep advance, and the millisecond counter derived from it; a thread
//     held off the processor at a look at that counter;
//   - held keys, message boxes (recorded, answered at once) and LocalAlloc
//     with injectable failures;
//   - a card that stops answering after its Nth access: register and window
//     loads then read all ones, stores are lost, block reads fill 0xFF.
// Not emulated: overlapped I/O, the platform's last-error value, any control
// code or buffer size the tool does not use (answered as a failure).
//
// The flash models of the two card revisions (rev2_card.h, rev1_card.h)
// derive from Card and implement its access hooks.
//
// The simulator writes its numbers itself (control codes and buffer sizes,
// the identity record's offsets, register numbers, flash geometry, interface
// paths, the revision rule) and never takes the tool's constants: it is the
// oracle the tool is tested against, and a model built on the tool's
// constants could not catch a wrong one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"

namespace sim {

// ---- virtual clock ------------------------------------------------------------
// Nanoseconds since reset. On the host only costs and Sleep move it; with
// real time on (the Windows build on simulated cards) the real time elapsed
// since reset is added, so that the models' busy times pass as on a card.
std::uint64_t now_ns();
inline std::uint64_t now_us() { return now_ns() / 1000; }
void advance_ns(std::uint64_t ns);
inline void advance_us(std::uint64_t us) { advance_ns(us * 1000); }
void use_real_time(bool on);
// The millisecond counter that timeGetTime answers on the host.
std::uint32_t ms_counter();
// Makes ms_counter() answer `ms` right now; the counter then runs on from it.
void set_ms_counter(std::uint32_t ms);
// Runs inside the host's timeGetTime before it answers, as the processor
// would hold the calling thread off there (nullptr: nothing); reset clears it.
void on_clock_read(std::function<void()> action);

// ---- keys, message boxes, allocation -------------------------------------------------
void set_key(int vk, bool down);
// How often the tool asked for the state of the key since the last reset.
int key_queries(int vk);

struct MessageBoxCall {
    os::HWND owner;
    std::string text;
    std::string caption;
    os::UINT style;
};
std::vector<MessageBoxCall> message_boxes();
// Runs inside MessageBoxA before it returns, as a user would act while the box is up.
void on_message_box(std::function<void()> action);

// The LocalAlloc call `n` calls from now (0: the next) answers nullptr.
void fail_alloc_at(int n);
// Every LocalAlloc of at least `bytes` answers nullptr (0: no such limit).
void fail_alloc_from_size(std::size_t bytes);
int live_allocations();

// ---- threads (host build) ----------------------------------------------------------------
// The next CreateThread answers 0: no thread is made.
void fail_next_thread();
// While held, a started and resumed thread waits before its routine runs;
// releasing lets every waiting thread go.
void hold_threads(bool held);
// Threads that CreateThread made since reset.
int threads_started();
// Thread handles that have not been closed.
int open_thread_handles();

// ---- cards and their driver ---------------------------------------------------------
struct DriverCall {
    std::uint32_t code;
    std::vector<std::uint8_t> input;
    std::uint32_t output_size;
};

struct WindowAccess {
    bool store;
    std::uint32_t offset;
    std::uint32_t value;  // stored, or loaded
};

class Card {
public:
    Card();
    virtual ~Card();

    // Identity record fields.
    std::uint32_t card_type = 0;
    std::uint32_t firmware_version = 0;
    char serial[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};

    // Driver behaviour and faults.
    bool open_fails = false;              // held open by another program
    std::uint32_t identity_reply_bytes = 184;
    bool map_returns_zero = false;
    // Answers true for a call that the driver must fail (the call is then
    // counted but not carried out). `index` counts this card's driver calls from 0.
    std::function<bool(std::uint64_t index, const DriverCall& call)> fail_call;
    // The card stops answering once this many accesses (driver calls and
    // window accesses together) have reached it; -1: never.
    std::int64_t dead_after = -1;

    // Costs on the virtual clock.
    std::uint32_t driver_call_cost_ns = 5000;
    std::uint32_t window_access_cost_ns = 200;

    // Recording, off by default (a whole update makes millions of accesses).
    bool record = false;
    std::vector<DriverCall> calls;
    std::vector<WindowAccess> window_log;

    std::uint64_t driver_calls = 0;
    std::uint64_t window_accesses = 0;
    std::uint64_t accesses() const { return driver_calls + window_accesses; }
    bool dead() const { return dead_after >= 0 && static_cast<std::int64_t>(accesses()) > dead_after; }
    bool is_open = false;
    bool mapped = false;

    // ---- hooks the flash models implement; called only while the card answers
    virtual std::uint32_t register_read(std::uint32_t reg);
    virtual void register_write(std::uint32_t reg, std::uint32_t value);
    virtual void block_read(std::uint32_t reg, std::uint8_t out[256]);
    virtual void block_write(std::uint32_t reg, const std::uint8_t data[256]);
    virtual std::uint32_t flash_byte(std::uint32_t address);
    virtual std::uint32_t window_load(std::uint32_t offset);
    virtual void window_store(std::uint32_t offset, std::uint32_t value);

    // Entry points used by the seam; they apply costs, faults and recording.
    os::BOOL driver_control(std::uint32_t code, const void* input, std::uint32_t input_size, void* output,
                            std::uint32_t output_size);
    std::uint32_t window_access_load(std::uint32_t offset);
    void window_access_store(std::uint32_t offset, std::uint32_t value);
};

// The base address of a mapped window in the tool's address space.
constexpr std::uint32_t WINDOW_BASE = 0x40000000u;
constexpr std::uint32_t WINDOW_SIZE = 0x2000u;

// ---- the device-interface list --------------------------------------------------------
// An interface with no card behind it is listed but cannot be opened.
void add_interface(const std::string& path, std::shared_ptr<Card> card = nullptr);

// The starts of the cards' interface paths, one for each hardware id the
// cards come with (the maker's ids and the FPGA vendor's), and the whole path
// of the nth card of such a kind as the platform lists it.
inline const std::string PATH_MAKER_5A21 = "\\\\?\\pci#ven_6b2d&dev_5a21&subsys_";
inline const std::string PATH_MAKER_5A22 = "\\\\?\\pci#ven_6b2d&dev_5a22&subsys_";
inline const std::string PATH_FPGA_5A21 = "\\\\?\\pci#ven_10ee&dev_5a21&subsys_";
inline const std::string PATH_FPGA_5A22 = "\\\\?\\pci#ven_10ee&dev_5a22&subsys_";
std::string card_interface_path(const std::string& prefix, int n);

struct SetupFaults {
    bool fail_class_devices = false;
    int fail_enum_at = -1;            // SetupDiEnumDeviceInterfaces with this member index fails
    int size_query_no_size_at = -1;   // the size query for this member reports no size (0)
    int size_query_small_at = -1;     // ... reports a size below the detail record's fixed part
    int fail_detail_at = -1;          // the detail query for this member fails
};
SetupFaults& setup_faults();

// Calls the tool made that the list answered, for tests of the call order.
struct SetupCounters {
    int class_devices = 0;
    int enumerations = 0;
    int size_queries = 0;
    int detail_queries = 0;
    int destroyed = 0;
    int creates = 0;       // CreateFileA calls
    int closes = 0;        // CloseHandle calls on card handles
    std::uint32_t last_access = 0;
    std::uint32_t last_share = ~0u;
    std::uint32_t last_disposition = 0;
    std::uint32_t last_flags = ~0u;
};
SetupCounters& counters();
int open_card_handles();

// Forgets every interface, card, fault, key, message box and counter, and
// sets the clock back to 0.
void reset();

}  // namespace sim
