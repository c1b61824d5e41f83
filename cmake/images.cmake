# The embedded firmware images.
#
# The twenty images are assembled into the program with .incbin, so that
# megabytes of bitstream never pass through the C++ compiler. Without a folder
# of real images the build generates placeholder images (cmake/gen_images.cpp,
# built with the host's compiler also in the cross builds) into the build tree.
#
# Placeholders are for the simulated cards only. A build for the real driver
# (FLASH_PCIE_BUILD=windows) without FLASH_PCIE_IMAGE_DIR stops here, unless
# the builder opts in with -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON; such a build
# defines FLASH_PCIE_PLACEHOLDER_IMAGES, which marks its version resource and
# makes its Update refuse to touch a card. Every placeholder carries
# FLASH_PCIE_PLACEHOLDER_MARKER in its fill, and the check of real images
# refuses a file that carries it.
#
# FLASH_PCIE_IMAGE_DIR names a folder of the real images instead. It must hold
# the twenty files NAME.bin of the list FLASH_PCIE_IMAGES below, each of
# exactly the length the list gives: revision-2 images are 7-series
# bitstreams (big-endian words), revision-1 images bit-reversed Spartan-3E
# bitstreams. The list is the one home of the lengths: the build generates
# the catalogue's constants IMAGE_<NAME>_LENGTH from it.
#
# The configure step checks every file's length and first words (revision 2:
# padding, bus-width and sync words, and the warm-boot jump at words 21 to 24;
# revision 1: the eight header bytes) and that it is no placeholder, and stops
# at the first that does not fit.

set(FLASH_PCIE_IMAGE_DIR "" CACHE PATH "Folder of the real firmware images (empty: placeholders)")
set(FLASH_PCIE_PLACEHOLDER_IMAGES OFF CACHE STRING
    "ON: let a build for the real driver embed placeholder images (it then updates no card)")

# Written into every placeholder's fill at byte 256, past the header words
# that the check reads.
set(FLASH_PCIE_PLACEHOLDER_MARKER "FLASH_PCIE PLACEHOLDER IMAGE: NOT FIRMWARE FOR ANY CARD")

set(FLASH_PCIE_PLACEHOLDER_PRODUCT OFF)
if(FLASH_PCIE_BUILD STREQUAL "windows" AND NOT FLASH_PCIE_IMAGE_DIR)
  if(NOT FLASH_PCIE_PLACEHOLDER_IMAGES STREQUAL "ON")
    message(FATAL_ERROR
      "A build for the real driver needs the real firmware images: without them it would embed "
      "placeholder images, which leave a card written with them without a valid configuration.\n"
      "Pass -DFLASH_PCIE_IMAGE_DIR=<folder> with the twenty real images (names and lengths in "
      "cmake/images.cmake). To build an executable that carries placeholders and refuses every "
      "update (for checks of the build only), pass -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON.")
  endif()
  set(FLASH_PCIE_PLACEHOLDER_PRODUCT ON)
  message(STATUS "flash_pcie: placeholder firmware images; this executable updates no card")
endif()

# NAME:REVISION:LENGTH of every embedded image. rev2_212_below100 serves
# type-212 cards running a version below 100, rev2_212_from100 those running
# 100 or above.
set(FLASH_PCIE_IMAGES
  rev2_212_below100:2:792212
  rev2_212_from100:2:793000
  rev2_210_driverkit:2:1241804
  rev2_211_driverkit:2:798612
  rev2_240_driverkit:2:771548
  rev2_210_legacy:2:1241804
  rev2_211_legacy:2:783836
  rev2_240_legacy:2:772268
  rev1_60_driverkit:1:480148
  rev1_210_driverkit:1:480148
  rev1_211_driverkit:1:480148
  rev1_212_driverkit:1:480148
  rev1_240_driverkit:1:480148
  rev1_213_driverkit:1:480148
  rev1_60_legacy:1:480148
  rev1_210_legacy:1:480148
  rev1_211_legacy:1:480148
  rev1_212_legacy:1:480148
  rev1_240_legacy:1:480148
  rev1_213_legacy:1:480148)

# First 13 words of a revision-2 image, and words 21 to 24 (the warm-boot jump).
set(_rev2_head "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff000000bb11220044ffffffffffffffffaa995566")
set(_rev2_jump "3002000100220000300080010000000f")
set(_rev1_head "ffffffff5599aa66")

function(_flash_pcie_check_image path name revision length)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "FLASH_PCIE_IMAGE_DIR: image ${name}.bin is missing (looked for ${path})")
  endif()
  file(SIZE "${path}" size)
  if(NOT size EQUAL length)
    message(FATAL_ERROR "FLASH_PCIE_IMAGE_DIR: image ${name}.bin has ${size} bytes; it must have ${length}")
  endif()
  file(READ "${path}" head LIMIT 100 HEX)
  if(revision EQUAL 2)
    string(SUBSTRING "${head}" 0 104 words)
    if(NOT words STREQUAL _rev2_head)
      message(FATAL_ERROR "FLASH_PCIE_IMAGE_DIR: image ${name}.bin does not begin with the padding, "
                          "bus-width and sync words of a revision-2 bitstream")
    endif()
    string(SUBSTRING "${head}" 168 32 words)
    if(NOT words STREQUAL _rev2_jump)
      message(FATAL_ERROR "FLASH_PCIE_IMAGE_DIR: image ${name}.bin has no warm-boot jump to the main area "
                          "at words 21 to 24 (30020001 00220000 30008001 0000000f; found ${words})")
    endif()
  else()
    string(SUBSTRING "${head}" 0 16 words)
    if(NOT words STREQUAL _rev1_head)
      message(FATAL_ERROR "FLASH_PCIE_IMAGE_DIR: image ${name}.bin does not begin with the revision-1 "
                          "header bytes ff ff ff ff 55 99 aa 66 (found ${words})")
    endif()
  endif()
  file(STRINGS "${path}" marked LIMIT_COUNT 1 REGEX "${FLASH_PCIE_PLACEHOLDER_MARKER}")
  if(marked)
    message(FATAL_ERROR "FLASH_PCIE_IMAGE_DIR: image ${name}.bin is a placeholder generated by this build, "
                        "not a firmware image")
  endif()
endfunction()

set(_gen_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(_image_files "")
set(_asm "")
set(_decls "")
set(_table "")
set(_lengths "")

if(FLASH_PCIE_IMAGE_DIR)
  get_filename_component(_image_dir "${FLASH_PCIE_IMAGE_DIR}" ABSOLUTE)
else()
  set(_image_dir "${_gen_dir}/images")
endif()

foreach(entry IN LISTS FLASH_PCIE_IMAGES)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 revision)
  list(GET fields 2 length)
  set(file "${_image_dir}/${name}.bin")
  if(FLASH_PCIE_IMAGE_DIR)
    _flash_pcie_check_image("${file}" ${name} ${revision} ${length})
  endif()
  list(APPEND _image_files "${file}")
  string(APPEND _asm "    .balign 16\n    .globl SYM(image_${name})\nSYM(image_${name}):\n"
                     "    .incbin \"${file}\"\n    .globl SYM(image_${name}_end)\nSYM(image_${name}_end):\n")
  string(APPEND _decls "extern const std::uint8_t image_${name}[];\nextern const std::uint8_t image_${name}_end[];\n")
  string(APPEND _table "    {\"${name}\", ${revision}, image_${name}, image_${name}_end},\n")
  string(TOUPPER "${name}" upper)
  string(APPEND _lengths "constexpr std::int32_t IMAGE_${upper}_LENGTH = ${length};\n")
endforeach()

file(CONFIGURE OUTPUT "${_gen_dir}/images.S" @ONLY CONTENT [[
// Generated by the build: the firmware image payloads.
#define SYM_CAT2(a, b) a##b
#define SYM_CAT(a, b) SYM_CAT2(a, b)
#define SYM(name) SYM_CAT(__USER_LABEL_PREFIX__, name)

#if defined(__ELF__)
    .section .rodata.flash_pcie_images, "a", @progbits
#else
    .section .rdata, "dr"
#endif
@_asm@
#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
]])

file(CONFIGURE OUTPUT "${_gen_dir}/images/embedded.h" @ONLY CONTENT [[
// Generated by the build: the firmware image payloads, as the assembler
// embedded them, each from its first byte up to its end label, and the
// length of each as the build's list of images gives it.
#pragma once

#include <cstdint>

@_lengths@
extern "C" {
@_decls@}

struct EmbeddedImage {
    const char* name;
    int revision;
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

inline const EmbeddedImage embedded_images[] = {
@_table@};
]])

if(FLASH_PCIE_IMAGE_DIR)
  # A changed image re-runs the checks above.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_image_files})
else()
  if(CMAKE_CROSSCOMPILING)
    find_program(FLASH_PCIE_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  else()
    set(FLASH_PCIE_HOST_CXX "${CMAKE_CXX_COMPILER}")
  endif()
  set(_gen_exe "${_gen_dir}/gen_images")
  set(_gen_src "${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_images.cpp")
  add_custom_command(OUTPUT "${_gen_exe}"
    COMMAND "${FLASH_PCIE_HOST_CXX}" -std=c++20 -O2 -Wall -Wextra -Wshadow -Werror
            -I "${CMAKE_CURRENT_SOURCE_DIR}/flash_pcie" -o "${_gen_exe}" "${_gen_src}"
    DEPENDS "${_gen_src}" "${CMAKE_CURRENT_SOURCE_DIR}/flash_pcie/images/bitstream.h"
    COMMENT "Building the image generator with the host compiler"
    VERBATIM)
  add_custom_command(OUTPUT ${_image_files}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_image_dir}"
    COMMAND "${_gen_exe}" "${_image_dir}" "${FLASH_PCIE_PLACEHOLDER_MARKER}" ${FLASH_PCIE_IMAGES}
    DEPENDS "${_gen_exe}"
    COMMENT "Generating the placeholder firmware images"
    VERBATIM)
endif()
add_custom_target(flash_pcie_image_files DEPENDS ${_image_files})

set_source_files_properties("${_gen_dir}/images.S" PROPERTIES OBJECT_DEPENDS "${_image_files}")
add_library(flash_pcie_images STATIC "${_gen_dir}/images.S")
add_dependencies(flash_pcie_images flash_pcie_image_files)
target_include_directories(flash_pcie_images PUBLIC "${_gen_dir}")
