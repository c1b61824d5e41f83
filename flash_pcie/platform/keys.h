// The key test that the keyboard overrides of both updaters read.
#pragma once

#include "platform/os.h"

// 1 when the virtual key is held at the moment of the call. Bit 15 of the
// key state says held now; bit 0 (pressed since the last query) is not
// looked at.
inline int key_is_down(int virtual_key) {
    return (static_cast<unsigned short>(os::GetAsyncKeyState(virtual_key)) & 0x8000u) ? 1 : 0;
}
