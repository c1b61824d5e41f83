// The keyboard overrides of both updaters are read through this one call.
#include "platform/os.h"
#include "sflash/sflash.h"

int key_is_down(int virtual_key) {
    // Bit 15: held now. Bit 0 (pressed since the last query) is not looked at.
    return (static_cast<unsigned short>(os::GetAsyncKeyState(virtual_key)) & 0x8000u) ? 1 : 0;
}
