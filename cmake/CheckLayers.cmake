# Fails when a source file includes a header of a layer above its own, or a widget header
# outside the layers that may show widgets.
#   cmake -DTAVIMO_SOURCE_DIR=<src folder> [-DTAVIMO_WIDGET_HEADERS=<Qt's QtWidgets include folder>]
#         -P CheckLayers.cmake
# A layer is a folder directly under src; platform's sub-folders (net, scanner, prompts) are
# layers of their own, so that e.g. the session cannot reach the prompts seam. A file may include
# its own layer's headers and those of the layers listed for it. Every include of a layer's folder
# is checked, in quotes or angle brackets; a folder that is not a known layer is an error too.
# With TAVIMO_WIDGET_HEADERS, every header name found in that folder (QWidget, QDialog, ...) and
# every <QtWidgets/...> include counts as a widget header.

cmake_minimum_required(VERSION 3.25)

if(NOT TAVIMO_SOURCE_DIR)
  message(FATAL_ERROR "TAVIMO_SOURCE_DIR is not set")
endif()
get_filename_component(TAVIMO_SOURCE_DIR "${TAVIMO_SOURCE_DIR}" ABSOLUTE)

set(allowed_page              page)
set(allowed_trust             trust)
set(allowed_output            output trust page)
set(allowed_processing        processing page)
set(allowed_platform          platform page)
set(allowed_platform/net      platform/net platform page)
set(allowed_platform/scanner  platform/scanner platform page)
set(allowed_platform/prompts  platform/prompts platform)
set(allowed_session           session platform platform/net platform/scanner processing output page)
set(allowed_gui               gui session platform platform/prompts platform/scanner processing output page)
set(allowed_protocol          protocol session platform platform/net processing output trust page)
set(allowed_service           service protocol session platform platform/net processing output trust page)
set(allowed_shell             shell gui service protocol session platform platform/net platform/prompts
                              platform/scanner processing output trust page)
set(layers page trust output processing platform platform/net platform/scanner platform/prompts session gui
           protocol service shell)
set(platform_parts net scanner prompts)
# The layers that may include widget headers: the windows, the shell that shows them, the prompts.
set(widget_layers gui shell platform/prompts)

set(widget_headers "")
if(TAVIMO_WIDGET_HEADERS AND IS_DIRECTORY "${TAVIMO_WIDGET_HEADERS}")
  file(GLOB widget_headers RELATIVE "${TAVIMO_WIDGET_HEADERS}" "${TAVIMO_WIDGET_HEADERS}/Q*")
  list(FILTER widget_headers EXCLUDE REGEX "\\.")
endif()

# The layer a path below src belongs to: its first folder, or platform/<part>.
function(layer_of path out)
  string(REGEX MATCH "^[^/]+" first "${path}")
  set(result "${first}")
  if(first STREQUAL "platform" AND path MATCHES "^platform/([A-Za-z_]+)/")
    if(CMAKE_MATCH_1 IN_LIST platform_parts)
      set(result "platform/${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${TAVIMO_SOURCE_DIR} ${TAVIMO_SOURCE_DIR}/*.h ${TAVIMO_SOURCE_DIR}/*.cpp)
set(failures "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "/")
    continue()   # a file directly under src belongs to no layer
  endif()
  layer_of("${file}" layer)
  if(NOT layer IN_LIST layers)
    string(APPEND failures "  ${file}: folder '${layer}' is not a known layer\n")
    continue()
  endif()
  file(STRINGS ${TAVIMO_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(STRIP "${line}" line)
    if(NOT line MATCHES "^#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "^QtWidgets/" OR header IN_LIST widget_headers)
      if(NOT layer IN_LIST widget_layers)
        string(APPEND failures "  ${file}: ${layer} may not include a widget header (${line})\n")
      endif()
      continue()
    endif()
    if(NOT header MATCHES "/")
      continue()
    endif()
    layer_of("${header}" target)
    if(NOT target IN_LIST layers)
      continue()   # not a layer of ours (e.g. a library's own folder)
    endif()
    if(NOT target IN_LIST allowed_${layer})
      string(APPEND failures "  ${file}: ${layer} may not include ${target} (${line})\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that run up the layers:\n${failures}")
endif()
