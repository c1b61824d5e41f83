// The seam on the host: keys, the millisecond clock, Sleep, message boxes and
// threads, all answered by the simulator. Sleep advances the virtual clock
// instead of waiting, so tests never sleep.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "sim/sim_internal.h"

namespace sim {

namespace {

// resumed gates the thread's start: a thread created with CREATE_SUSPENDED waits on resumed_cv
// until ResumeThread or reset_platform sets it.
struct ThreadRec {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable resumed_cv;
    bool resumed = false;
};

std::mutex threads_mutex;
// Keyed by the record's own address, which CreateThread hands out as the handle; an entry leaves
// on close or on reset.
std::map<os::HANDLE, std::shared_ptr<ThreadRec>> threads;
// Threads whose handle was closed run on; reset() still waits for them.
std::vector<std::shared_ptr<ThreadRec>> closed_threads;

// Makes exactly the next CreateThread answer null, and that attempt is not counted in started.
bool fail_next = false;
int started = 0;
std::mutex hold_mutex;
std::condition_variable hold_cv;
// While true, each resumed thread waits in wait_while_held before it runs its routine.
bool held = false;

void wait_while_held() {
    std::unique_lock<std::mutex> l(hold_mutex);
    hold_cv.wait(l, [] { return !held; });
}

}  // namespace

void fail_next_thread() {
    std::lock_guard<std::mutex> lock(threads_mutex);
    fail_next = true;
}

void hold_threads(bool on) {
    std::lock_guard<std::mutex> l(hold_mutex);
    held = on;
    hold_cv.notify_all();
}

int threads_started() {
    std::lock_guard<std::mutex> lock(threads_mutex);
    return started;
}

int open_thread_handles() {
    std::lock_guard<std::mutex> lock(threads_mutex);
    return static_cast<int>(threads.size());
}

os::BOOL close_platform_handle(os::HANDLE handle) {
    {
        std::lock_guard<std::mutex> lock(threads_mutex);
        auto it = threads.find(handle);
        if (it == threads.end()) return os::FALSE;
        // Moved rather than dropped, so that the std::thread is still joined at reset and is never
        // destroyed while joinable, which would end the program.
        closed_threads.push_back(it->second);
        threads.erase(it);
    }
    return os::TRUE;
}

void reset_platform() {
    // Releases held threads first; otherwise a thread waiting in wait_while_held would never
    // finish, and the join below would never return.
    hold_threads(false);
    std::vector<std::shared_ptr<ThreadRec>> all;
    {
        std::lock_guard<std::mutex> lock(threads_mutex);
        fail_next = false;
        started = 0;
        for (auto& [h, rec] : threads) all.push_back(rec);
        for (auto& rec : closed_threads) all.push_back(rec);
        threads.clear();
        closed_threads.clear();
    }
    for (auto& rec : all) {
        {
            std::lock_guard<std::mutex> l(rec->mutex);
            // Resumes still-suspended threads so that each can run its routine to the end and be
            // joined.
            rec->resumed = true;
            rec->resumed_cv.notify_all();
        }
        // The id check skips the calling thread, which cannot join itself.
        if (rec->thread.joinable() && rec->thread.get_id() != std::this_thread::get_id()) rec->thread.join();
    }
}

}  // namespace sim

namespace os {

// Bit 15: held now; bit 0: pressed since the last query.
SHORT GetAsyncKeyState(int vKey) {
    const bool held = sim::key_held(vKey);
    // Example: a key held and also pressed since the last query answers 0x8001, which reads as a
    // negative SHORT.
    return static_cast<SHORT>((held ? 0x8000 : 0) | (sim::key_pressed_since_query(vKey) ? 1 : 0));
}

DWORD timeGetTime() {
    sim::advance_ns(100);  // reading the clock takes time too, so a poll can't spin at a frozen instant
    sim::clock_read();
    return sim::ms_counter();
}

// No real wait: Sleep(500) moves the virtual clock on by 500,000,000 ns at once.
void Sleep(DWORD dwMilliseconds) { sim::advance_ns(static_cast<std::uint64_t>(dwMilliseconds) * 1000000); }

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    sim::record_message_box(hWnd, lpText, lpCaption, uType);
    return IDOK;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD thread_id) {
    auto rec = std::make_shared<sim::ThreadRec>();
    rec->resumed = (flags & CREATE_SUSPENDED) == 0;
    std::lock_guard<std::mutex> lock(sim::threads_mutex);
    if (sim::fail_next) {
        sim::fail_next = false;
        return nullptr;
    }
    ++sim::started;
    // The lambda holds a raw pointer, so the record does not keep itself alive; the maps'
    // shared_ptrs hold it until reset joins the thread.
    rec->thread = std::thread([rec_raw = rec.get(), start, parameter]() {
        {
            std::unique_lock<std::mutex> l(rec_raw->mutex);
            rec_raw->resumed_cv.wait(l, [&] { return rec_raw->resumed; });
        }
        sim::wait_while_held();
        start(parameter);
    });
    HANDLE h = rec.get();
    sim::threads[h] = rec;
    // The thread id is always given as 1.
    if (thread_id) *thread_id = 1;
    return h;
}

DWORD ResumeThread(HANDLE hThread) {
    std::shared_ptr<sim::ThreadRec> rec;
    {
        std::lock_guard<std::mutex> lock(sim::threads_mutex);
        auto it = sim::threads.find(hThread);
        if (it == sim::threads.end()) return static_cast<DWORD>(-1);
        rec = it->second;
    }
    std::lock_guard<std::mutex> l(rec->mutex);
    // Answers the previous suspend count as 1 or 0; an unknown handle answers (DWORD)-1, the
    // Windows failure value.
    DWORD previous = rec->resumed ? 0 : 1;
    rec->resumed = true;
    rec->resumed_cv.notify_all();
    return previous;
}

}  // namespace os
