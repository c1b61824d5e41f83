// The simulator's platform side in the Windows build on simulated cards:
// handles that are not a card's (the worker's thread) belong to Windows.
#include "sim/sim_internal.h"

// After the seam's header, whose names <windows.h> would otherwise turn into macros.
#include <windows.h>

namespace sim {

os::BOOL close_platform_handle(os::HANDLE handle) { return ::CloseHandle(handle); }

// Windows keeps no simulator state of its own here.
void reset_platform() {}

}  // namespace sim
