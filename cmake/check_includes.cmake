# Refuses an include that runs upward: each folder's sources may reach only
# the folders below it, and the public headers. Run by the build before
# anything is compiled (cmake -DSOURCE_DIR=... -P check_includes.cmake); it
# names the file and line of each include that reaches too far.
#
#   image/ <- listing/ <- pass/          the library's passes
#   files/                               the library's files
#   command/ <- driver/                  the command's run, the terminal
#   web/ (its C++)                       the page, over the command's run
#
# include/pelmora/ is reachable from everywhere and reaches itself alone.
# tests/, fuzz/, bench/ and tools/ may reach anything.
cmake_minimum_required(VERSION 3.25)
set(reaches_image image)
set(reaches_listing image listing)
set(reaches_pass image listing pass)
set(reaches_files files)
set(reaches_command command)
set(reaches_driver command driver)
set(reaches_web command web)
set(reaches_include)
set(layered image listing pass files command driver web include)
# Every folder of the tree that an include could name.
set(folders image listing pass files command driver web include tests fuzz bench tools)

set(refused "")
foreach(layer IN LISTS layered)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${layer}/*.h
       ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source IN LISTS sources)
    file(READ ${SOURCE_DIR}/${source} text)
    # One list item a line: what CMake's lists take apart otherwise goes.
    string(REGEX REPLACE "[][;\\]" " " text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    get_filename_component(own ${source} DIRECTORY)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(included ${CMAKE_MATCH_1})
      if(included MATCHES "^pelmora/")
        continue()  # the public headers
      endif()
      if(NOT included MATCHES "/")
        # Beside the file, or a system header: only the former is the tree's.
        if(NOT EXISTS ${SOURCE_DIR}/${own}/${included})
          continue()
        endif()
        set(included ${own}/${included})
      endif()
      string(REGEX MATCH "^[^/]+" folder ${included})
      if(NOT folder IN_LIST folders)
        continue()  # a system header in a folder of its own (sys/stat.h)
      endif()
      if(NOT folder IN_LIST reaches_${layer})
        string(APPEND refused "${source}:${number}: includes ${included}, which ${layer}/ may not reach\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "Includes must run only downward:\n${refused}")
endif()
