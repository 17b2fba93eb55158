# cmake -DCLIFT=<clift> -DSOURCE=<file.cl> -DCOPY=<copy.cl> -P clift_run.cmake
#
# Copies SOURCE to COPY, runs clift on COPY in the current folder, which leaves COPY.c, and fails
# when clift reports an error. clift exits with status 0 whatever happens, so the verdict comes
# from its standard output: a line that starts with one of its messages. Other lines are the
# trace of the text, where "error:" may well start a line as a C label.

foreach(var CLIFT SOURCE COPY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "clift_run.cmake: -D${var}=... is missing")
  endif()
endforeach()

get_filename_component(copy_dir "${COPY}" DIRECTORY)
file(MAKE_DIRECTORY "${copy_dir}")
configure_file("${SOURCE}" "${COPY}" COPYONLY)

execute_process(COMMAND "${CLIFT}" "${COPY}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE status)

set(messages "error:argv error|error:file (open|read|write) error:")
string(APPEND messages "|error:include (syntax|cycle) error:|error:lambda signature error:")
string(APPEND messages "|memory error")
string(REGEX MATCHALL "\n(${messages})[^\n]*" errors "\n${out}")
string(REPLACE ";" "" errors "${errors}")
if(NOT status EQUAL 0)
  string(APPEND errors "\nclift ended with status ${status}")
endif()
if(NOT errors STREQUAL "")
  # Nothing half-made may stay behind to look up to date to the next build.
  file(REMOVE "${COPY}.c")
  message(FATAL_ERROR "clift failed on ${SOURCE}:${errors}\n${err}")
endif()
