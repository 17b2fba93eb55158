# clift_translate(OUT_VAR FILE... [DEPENDS INCLUDED...])
#
# Adds one custom command per FILE (a path to a .cl file, relative to the current source folder
# or absolute) that translates a copy of FILE in the current build folder, and sets OUT_VAR to the
# list of generated .cl.c files; add them to a target's sources. clift runs in the current source
# folder, so #includefx names resolve as they do for a user who runs clift there. Each FILE is
# translated again when it, clift or one of the INCLUDED files changes; clift does not say what it
# included, so list those files yourself. A build step fails when clift reports one of its errors,
# although clift itself exits with status 0.

set(_clift_translate_script "${CMAKE_CURRENT_LIST_DIR}/clift_run.cmake")

function(clift_translate out_var)
  if(NOT TARGET clift::clift)
    message(FATAL_ERROR "clift_translate: no target clift::clift; call find_package(clift) first")
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(included "")
  foreach(file IN LISTS arg_DEPENDS)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND included "${file}")
  endforeach()
  set(outputs "")
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(source_path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${source_path}")
    # Files from outside the source folder still get a place of their own in the build folder.
    string(REPLACE "../" "__/" relative "${relative}")
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/${relative}")
    add_custom_command(
      OUTPUT "${copy}.c"
      COMMAND "${CMAKE_COMMAND}" "-DCLIFT=$<TARGET_FILE:clift::clift>" "-DSOURCE=${source_path}"
              "-DCOPY=${copy}" -P "${_clift_translate_script}"
      MAIN_DEPENDENCY "${source_path}"
      DEPENDS ${included} "${_clift_translate_script}" "$<TARGET_FILE:clift::clift>"
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      COMMENT "Translating ${source} with clift"
      VERBATIM)
    list(APPEND outputs "${copy}.c")
  endforeach()
  set(${out_var} "${outputs}" PARENT_SCOPE)
endfunction()
