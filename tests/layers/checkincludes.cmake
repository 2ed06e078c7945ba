# Fails when a source file includes a header of a higher layer, or when anything but the
# controller, start-up and the windows includes the controller.
#   cmake -DSOURCE_DIR=<repository> -P checkincludes.cmake
#
# folder(s) of a layer : project folders its files must not include. The benchmarks may use
# the tests' support (throw-away installations, private broker nodes), nothing else of them.
file(GLOB test_folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/tests/*)
set(tests_but_support "")
foreach(folder IN LISTS test_folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/${folder} AND NOT folder STREQUAL "tests/support")
    string(APPEND tests_but_support " ${folder}")
  endif()
endforeach()
string(STRIP "${tests_but_support}" tests_but_support)
set(rules
  "platform formats core ipc settings abonents messages journals|gui ui app notifications plugins settingsui journalsui journalsprint daemons tests"
  "gui notifications plugins settingsui journalsui journalsprint|ui app daemons tests"
  "daemons|gui ui app notifications plugins settingsui journalsui journalsprint tests"
  "bench|${tests_but_support}"
  "fuzz|tests"
)
set(failed "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folders)
  list(GET parts 1 forbidden)
  string(REPLACE " " ";" folders "${folders}")
  string(REPLACE " " "|" forbidden "${forbidden}")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
      file(STRINGS ${source} lines REGEX "^#include \"(${forbidden})/")
      foreach(line IN LISTS lines)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
        list(APPEND failed "${name}: ${line}")
      endforeach()
    endforeach()
  endforeach()
endforeach()

# The controller is wired by start-up and seen by the main window, which hands every other
# window its context; nothing else sees it (but the tests and the benchmarks that drive the
# whole interface).
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  if(name MATCHES "^(app|tests|build[^/]*)/" OR name MATCHES "^ui/mainwindow\\.(h|cpp)$"
     OR name MATCHES "^bench/bench_(compose|ipc)\\.cpp$")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "^#include \"app/cgod.h\"")
  if(lines)
    list(APPEND failed "${name}: includes the controller")
  endif()
endforeach()

if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "includes across layers:\n${text}")
endif()
message(STATUS "every include keeps to its layer")
