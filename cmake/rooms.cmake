# The rooms of the code base as libraries with include folders of their own.
#
# Every source includes a room's header by its room, as "engine/codecs.h".
# The source root is never on a room's include path: each room has a folder
# in the build tree that holds one link, named for the room, to the room's
# own source folder, and that folder is what the room publishes. A room thus
# finds the headers of the rooms it links (and theirs, in turn) and no
# others; an include of a room above it is a missing file.

set(TAVU_ROOMS_DIR "${CMAKE_BINARY_DIR}/rooms")

# The include folder that shows `folder` of the sources (a room's folder, or
# one file of it when `file` is given) as "<folder>/...".
function(tavu_room_folder out folder)
  set(root "${TAVU_ROOMS_DIR}/${folder}")
  if(NOT EXISTS "${root}/${folder}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# A room of headers only.
function(tavu_room_headers name folder)
  tavu_room_folder(root ${folder})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${root}")
endfunction()

# tavu_room(NAME FOLDER [SOURCES files...] [LINKS rooms...] [EXCLUDE regex])
# A static library of the folder's sources (without those of the other
# target: *_win32.cpp on Linux, *_posix.cpp on Windows) that publishes the
# folder and links the rooms below it.
function(tavu_room name folder)
  cmake_parse_arguments(ROOM "" "EXCLUDE" "SOURCES;LINKS" ${ARGN})
  if(NOT ROOM_SOURCES)
    file(GLOB ROOM_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
    if(WIN32)
      list(FILTER ROOM_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
    else()
      list(FILTER ROOM_SOURCES EXCLUDE REGEX "_win32\\.cpp$")
    endif()
  endif()
  if(ROOM_EXCLUDE)
    list(FILTER ROOM_SOURCES EXCLUDE REGEX "${ROOM_EXCLUDE}")
  endif()
  tavu_room_folder(root ${folder})
  add_library(${name} STATIC ${ROOM_SOURCES})
  target_include_directories(${name} PUBLIC "${root}")
  target_link_libraries(${name} PUBLIC ${ROOM_LINKS})
  set_property(GLOBAL APPEND PROPERTY TAVU_ROOMS ${name})
endfunction()

# The host contract alone (plugin/host_types.h), for hosts of our own
# (spi-host): the record layouts and codes, none of the plug-in's code.
set(tavu_contract_root "${TAVU_ROOMS_DIR}/host_contract")
if(NOT EXISTS "${tavu_contract_root}/plugin/host_types.h")
  file(MAKE_DIRECTORY "${tavu_contract_root}/plugin")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/plugin/host_types.h" "${tavu_contract_root}/plugin/host_types.h" SYMBOLIC)
endif()
add_library(tavu_host_contract INTERFACE)
target_include_directories(tavu_host_contract INTERFACE "${tavu_contract_root}")

# The links between the rooms as the build has them, one line per room
# ("room: linked targets"), written once every room is made, for
# scripts/room-graph.sh. spi-host, the host of tools/, is listed as well.
function(tavu_write_room_links)
  get_property(rooms GLOBAL PROPERTY TAVU_ROOMS)
  set(text "")
  foreach(room IN LISTS rooms ITEMS spi-host)
    if(TARGET ${room})
      get_target_property(links ${room} LINK_LIBRARIES)
      if(NOT links)
        set(links "")
      endif()
      list(JOIN links " " links)
      string(APPEND text "${room}: ${links}\n")
    endif()
  endforeach()
  file(WRITE "${TAVU_ROOMS_DIR}/links.txt" "${text}")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tavu_write_room_links)
