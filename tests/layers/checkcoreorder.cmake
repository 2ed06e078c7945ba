# Fails when a file of the core library includes a header of a core folder above its own.
#   cmake -DSOURCE_DIR=<repository> -P checkcoreorder.cmake
#
# The core's folders, lowest first: a folder includes its own headers and those of the
# folders before it. The README's layer section states the same order.
set(order platform formats core ipc settings abonents messages journals)

set(failed "")
set(above ${order})
foreach(folder IN LISTS order)
  list(REMOVE_AT above 0)
  if(NOT above)
    break()
  endif()
  list(JOIN above "|" forbidden)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${forbidden})/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
      list(APPEND failed "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(failed)
  list(JOIN failed "\n" text)
  list(JOIN order " " shown)
  message(FATAL_ERROR "includes against the order of the core's folders (${shown}):\n${text}")
endif()
message(STATUS "the core's folders include only downwards")
