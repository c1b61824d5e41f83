# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (posix thread model).
set(FLASH_PCIE_MINGW i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
