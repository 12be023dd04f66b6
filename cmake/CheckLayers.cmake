# Fails when a source file includes a header of a layer above its own.
#   cmake -DTAVIMO_SOURCE_DIR=<src folder> -P CheckLayers.cmake
# A layer is a folder directly under src; it may include its own headers and those of the
# layers listed for it. Every include of the form #include "<folder>/..." is checked, and a
# folder that is not a known layer is an error too.

cmake_minimum_required(VERSION 3.25)

if(NOT TAVIMO_SOURCE_DIR)
  message(FATAL_ERROR "TAVIMO_SOURCE_DIR is not set")
endif()
get_filename_component(TAVIMO_SOURCE_DIR "${TAVIMO_SOURCE_DIR}" ABSOLUTE)

set(allowed_page     page)
set(allowed_trust    trust)
set(allowed_output   output trust page)
set(allowed_platform platform page)
set(allowed_session  session platform output page)
set(allowed_gui      gui session platform output page)
set(allowed_protocol protocol session platform output trust page)
set(allowed_service  service protocol session platform output trust page)
set(allowed_shell    shell gui service protocol session platform output trust page)
set(layers page trust output platform session gui protocol service shell)

file(GLOB_RECURSE files RELATIVE ${TAVIMO_SOURCE_DIR} ${TAVIMO_SOURCE_DIR}/*.h ${TAVIMO_SOURCE_DIR}/*.cpp)
set(failures "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  if(layer STREQUAL file)
    continue()   # a file directly under src belongs to no layer
  endif()
  if(NOT layer IN_LIST layers)
    string(APPEND failures "  ${file}: folder '${layer}' is not a known layer\n")
    continue()
  endif()
  file(STRINGS ${TAVIMO_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*$" "\\1" target "${line}")
    if(NOT target IN_LIST layers)
      continue()   # not a layer of ours (e.g. a library's own folder)
    endif()
    if(NOT target IN_LIST allowed_${layer})
      string(STRIP "${line}" line)
      string(APPEND failures "  ${file}: ${layer} may not include ${target} (${line})\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that run up the layers:\n${failures}")
endif()
