# clift_translate(OUT_VAR FILE... [INCLUDE HEADER...] [INCLUDE_DIRS DIR...] [DEPENDS FILE...])
#
# Adds one build step per FILE (a .cl file, relative to the current source folder or absolute)
# that runs clift-build on it, and sets OUT_VAR to the list of generated .cl.c files; add them to
# a target's sources. src/main.cl gives src/main.cl.c at the same place below the current build
# folder. #includefx names are looked for in the current source folder, then in each of
# INCLUDE_DIRS; INCLUDE puts `#include HEADER` on top of every output, so that signatures may use
# the types it declares. With CMake 3.20 or later, clift-build's depfile makes every file that
# include expansion read a dependency of that one output, and DEPENDS is not needed; with older
# CMake each output depends on the FILE, clift-build and the DEPENDS files only. The folder of each
# FILE, then the current source folder and INCLUDE_DIRS, are added to its output's include
# directories, so that `#include "local.h"` finds a header beside the .cl file, and the headers
# that INCLUDE names or spliced text includes are found where the splices were. The outputs are
# for targets of the directory that calls clift_translate: CMake runs a custom command only for
# targets of its own directory.
#
# clift_target_sources(TARGET [PRIVATE|PUBLIC|INTERFACE] FILE... [INCLUDE HEADER...]
#                      [INCLUDE_DIRS DIR...] [DEPENDS FILE...])
#
# Needs CMake 3.20 or later. Translates the FILEs as clift_translate does, in the calling
# directory, and adds the outputs to TARGET's sources with the given scope (PRIVATE when none is
# given), wherever TARGET was made. For a TARGET of another directory, a custom target runs the
# translations before TARGET builds, and the outputs are marked generated, with their include
# directories, in TARGET's directory too. PUBLIC and INTERFACE also add the include folders to
# TARGET's interface include directories, for the targets that compile the outputs through it;
# such targets of a third directory see the outputs as generated only under policy CMP0118 (NEW
# from cmake_minimum_required(VERSION 3.20)).

if(POLICY CMP0116)
  cmake_policy(SET CMP0116 NEW) # depfile paths of custom commands are taken as written
endif()

function(clift_translate out_var)
  if(NOT TARGET clift::clift-build)
    message(FATAL_ERROR
      "clift_translate: no target clift::clift-build; call find_package(clift) first")
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INCLUDE;INCLUDE_DIRS;DEPENDS")
  set(options -I "${CMAKE_CURRENT_SOURCE_DIR}")
  set(folders "${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(dir IN LISTS arg_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options -I "${dir}")
    list(APPEND folders "${dir}")
  endforeach()
  foreach(header IN LISTS arg_INCLUDE)
    list(APPEND options --include "${header}")
  endforeach()
  set(with_depfile FALSE)
  if(NOT CMAKE_VERSION VERSION_LESS 3.20)
    set(with_depfile TRUE)
  endif()
  set(included "")
  if(NOT with_depfile)
    foreach(file IN LISTS arg_DEPENDS)
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND included "${file}")
    endforeach()
  endif()
  set(outputs "")
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(source_path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(source_dir "${source_path}" DIRECTORY)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${source_path}")
    # Files from outside the source folder still get a place of their own in the build folder.
    string(REPLACE "../" "__/" relative "${relative}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${relative}.c")
    get_filename_component(output_dir "${output}" DIRECTORY)
    file(MAKE_DIRECTORY "${output_dir}")
    set(depfile_options "")
    set(depfile_arguments "")
    if(with_depfile)
      set(depfile_options --depfile "${output}.d")
      set(depfile_arguments DEPFILE "${output}.d")
    endif()
    # clift-build leaves an output that comes out the same untouched: Ninja looks at it again after
    # the step and builds nothing that depends on it; the other generators would run the step on
    # every build, so the output is touched there.
    set(touch_output "")
    if(NOT CMAKE_GENERATOR MATCHES "Ninja")
      set(touch_output COMMAND "${CMAKE_COMMAND}" -E touch_nocreate "${output}")
    endif()
    add_custom_command(
      OUTPUT "${output}"
      COMMAND clift::clift-build ${options} ${depfile_options} -o "${output}" "${source_path}"
      ${touch_output}
      MAIN_DEPENDENCY "${source_path}"
      DEPENDS ${included} clift::clift-build
      ${depfile_arguments}
      COMMENT "Translating ${source} with clift-build"
      VERBATIM)
    set_property(SOURCE "${output}" APPEND PROPERTY INCLUDE_DIRECTORIES "${source_dir}" ${folders})
    list(APPEND outputs "${output}")
  endforeach()
  set(${out_var} "${outputs}" PARENT_SCOPE)
endfunction()

function(clift_target_sources target)
  if(CMAKE_VERSION VERSION_LESS 3.20)
    message(FATAL_ERROR "clift_target_sources needs CMake 3.20 or later (this is "
      "${CMAKE_VERSION}); use clift_translate and add its outputs to a target of the same "
      "directory")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "clift_target_sources: no target ${target}")
  endif()
  set(files ${ARGN})
  if(NOT files)
    message(FATAL_ERROR "clift_target_sources: no files for target ${target}")
  endif()
  set(scope PRIVATE)
  list(GET files 0 first)
  if(first MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
    set(scope "${first}")
    list(REMOVE_AT files 0)
  endif()
  clift_translate(outputs ${files})
  target_sources("${target}" ${scope} ${outputs})
  get_target_property(target_dir "${target}" SOURCE_DIR)
  set(interface_dirs "")
  foreach(output IN LISTS outputs)
    get_source_file_property(dirs "${output}" INCLUDE_DIRECTORIES)
    list(APPEND interface_dirs ${dirs})
    if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" PROPERTY GENERATED TRUE)
      set_property(SOURCE "${output}" TARGET_DIRECTORY "${target}" APPEND
        PROPERTY INCLUDE_DIRECTORIES ${dirs})
    endif()
  endforeach()
  if(NOT scope STREQUAL PRIVATE)
    list(REMOVE_DUPLICATES interface_dirs)
    target_include_directories("${target}" INTERFACE ${interface_dirs})
  endif()
  if(NOT target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    # One custom target per call, named after TARGET and a count kept on it.
    get_target_property(count "${target}" CLIFT_TRANSLATIONS)
    if(NOT count)
      set(count 0)
    endif()
    math(EXPR count "${count} + 1")
    set_target_properties("${target}" PROPERTIES CLIFT_TRANSLATIONS ${count})
    string(MAKE_C_IDENTIFIER "${target}" name)
    add_custom_target(clift_${name}_${count} DEPENDS ${outputs})
    add_dependencies("${target}" clift_${name}_${count})
  endif()
endfunction()
