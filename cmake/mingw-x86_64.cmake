# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
# Only for running the tool under Wine on machines that execute no 32-bit
# code; the product is the 32-bit build.
set(FLASH_PCIE_MINGW x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
