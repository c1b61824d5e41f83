# The part of the MinGW-w64 toolchain files that the two architectures share;
# the file that includes it sets FLASH_PCIE_MINGW (the target triple),
# CMAKE_SYSTEM_PROCESSOR and the Wine loader that runs the result.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${FLASH_PCIE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FLASH_PCIE_MINGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${FLASH_PCIE_MINGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${FLASH_PCIE_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FLASH_PCIE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
