# Checks that the includes inside flash_pcie/ run one way: ui uses the
# updaters, sflash and pflash use card and images, all of them use platform,
# and every layer may use the program-wide state. No file of the tool
# includes the simulator.
#
#   cmake -DSOURCE_DIR=<checkout> -P cmake/check_includes.cmake

cmake_minimum_required(VERSION 3.25)

# LAYER:ALLOWED,... for each folder under flash_pcie/.
set(_layers
  platform:platform
  state:platform,state
  card:platform,state,card
  images:platform,state,images
  sflash:platform,state,card,images,sflash
  pflash:platform,state,card,images,pflash
  ui:platform,state,card,images,sflash,pflash,ui)

set(_faults "")
foreach(entry IN LISTS _layers)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 layer)
  list(GET fields 1 allowed)
  string(REPLACE "," ";" allowed "${allowed}")
  file(GLOB _files "${SOURCE_DIR}/flash_pcie/${layer}/*")
  foreach(file IN LISTS _files)
    file(STRINGS "${file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      # A name without a folder is the file's neighbour (the .rc's resource header).
      if(NOT target MATCHES "/")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" folder "${target}")
      if(NOT folder IN_LIST allowed)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
        list(APPEND _faults "${rel} includes ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB _folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/flash_pcie" "${SOURCE_DIR}/flash_pcie/*")
foreach(folder IN LISTS _folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/flash_pcie/${folder}" AND NOT "${folder}:" MATCHES "^(platform|state|card|images|sflash|pflash|ui):$")
    list(APPEND _faults "flash_pcie/${folder} has no place in the include order")
  endif()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
message(STATUS "Includes follow the layer order")
