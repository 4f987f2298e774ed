# SPDX-License-Identifier: BSD-2-Clause-Patent
# The decoder's two builds, wired in one place. Every program, library and
# image that contains the decoder gets it from tovan_add_decoder, which
# names the build (size or speed) once and sets TOVAN_DECODER_SPEED, the
# only thing decompress/DecoderBuild.h reads, on the decoder and on
# whatever links it. The target carries the build as its
# TOVAN_DECODER_BUILD property.
#
# tovan_add_decoder(<Name> BUILD <size|speed>
#                   [TYPE STATIC|OBJECT]      host library (default STATIC)
#                   [COMPILER <cc> OBJECT_DIR <dir> [OBJECT_SUFFIX <.o>] [COMMENT <text>]]
#                                             or objects from another compiler, for the
#                                             images and the image-flags benchmarks
#                   [ROOT <tree>]             decompress/ and memory/ of another tree
#                                             (the benchmarks' before-and-after figures)
#                   [MODULE]                  also the PEI module's own sources
#                   [SOURCES <file>...]       further sources compiled alike
#                   [OPTIONS <flag>...])      compile options; by default the module's
#                                             warnings and language flags
#
# A library target is <Name> itself. With COMPILER, the caller finds the
# objects in <Name>_OBJECTS (and the stack usage files in <Name>_STACK_FILES
# when OPTIONS has -fstack-usage), and <Name> is an interface library that
# carries the build, the include paths and TOVAN_DECODER_SPEED for a
# program that takes the objects.

# The decoder's sources, decompress/ and memory/ of the tree Root, in
# Out: found by pattern, so that a tree of any revision builds the same way.
function(tovan_decoder_sources Out Root)
  file(GLOB Sources CONFIGURE_DEPENDS ${Root}/decompress/*.cpp ${Root}/memory/*.cpp)
  list(SORT Sources)
  set(${Out} ${Sources} PARENT_SCOPE)
endfunction()

function(tovan_add_decoder Name)
  cmake_parse_arguments(PARSE_ARGV 1 Decoder "MODULE"
                        "BUILD;TYPE;ROOT;COMPILER;OBJECT_DIR;OBJECT_SUFFIX;COMMENT" "SOURCES;OPTIONS")
  if(NOT Decoder_BUILD MATCHES "^(size|speed)$")
    message(FATAL_ERROR "tovan_add_decoder(${Name}): BUILD is size or speed, not '${Decoder_BUILD}'")
  endif()
  if(Decoder_BUILD STREQUAL "speed")
    set(Definition TOVAN_DECODER_SPEED=1)
  else()
    set(Definition TOVAN_DECODER_SPEED=0)
  endif()
  if(NOT Decoder_ROOT)
    set(Decoder_ROOT ${CMAKE_SOURCE_DIR})
  endif()
  if(NOT DEFINED Decoder_OPTIONS)
    set(Decoder_OPTIONS ${TOVAN_MODULE_WARNINGS} ${TOVAN_MODULE_LANGUAGE_FLAGS})
  endif()
  tovan_decoder_sources(Sources ${Decoder_ROOT})
  # The decoder's headers from Root first; the types header is this tree's.
  set(Includes ${Decoder_ROOT} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  if(Decoder_MODULE)
    list(APPEND Sources ${TOVAN_PEIM_SOURCES})
    list(APPEND Includes ${TOVAN_MODULE_DIR})
  endif()
  list(APPEND Sources ${Decoder_SOURCES})

  if(NOT Decoder_COMPILER)
    if(NOT Decoder_TYPE)
      set(Decoder_TYPE STATIC)
    endif()
    add_library(${Name} ${Decoder_TYPE} ${Sources})
    target_include_directories(${Name} PUBLIC ${Includes})
    target_compile_options(${Name} PRIVATE ${Decoder_OPTIONS})
    # Public: every program that links the decoder sees the same build.
    target_compile_definitions(${Name} PUBLIC ${Definition})
    set_target_properties(${Name} PROPERTIES TOVAN_DECODER_BUILD ${Decoder_BUILD})
    return()
  endif()

  if(NOT Decoder_OBJECT_SUFFIX)
    set(Decoder_OBJECT_SUFFIX .o)
  endif()
  set(Flags ${Decoder_OPTIONS} -D${Definition})
  foreach(Include ${Includes})
    list(APPEND Flags -I${Include})
  endforeach()
  set(Objects "")
  set(StackFiles "")
  foreach(Source ${Sources})
    # Named by the path below the tree, so that no two sources meet in one object.
    file(RELATIVE_PATH Relative ${Decoder_ROOT} ${Source})
    if(Relative MATCHES "^\\.\\./")
      file(RELATIVE_PATH Relative ${CMAKE_SOURCE_DIR} ${Source})
    endif()
    string(REGEX REPLACE "[/.]" "_" Stem ${Relative})
    set(Object ${Decoder_OBJECT_DIR}/${Stem}${Decoder_OBJECT_SUFFIX})
    set(Outputs ${Object})
    if("-fstack-usage" IN_LIST Decoder_OPTIONS)
      list(APPEND Outputs ${Decoder_OBJECT_DIR}/${Stem}.su)
      list(APPEND StackFiles ${Decoder_OBJECT_DIR}/${Stem}.su)
    endif()
    set(Comment "")
    if(Decoder_COMMENT)
      set(Comment COMMENT "${Decoder_COMMENT}: compiling ${Relative}")
    endif()
    add_custom_command(
      OUTPUT ${Outputs}
      COMMAND ${Decoder_COMPILER} ${Flags} -MD -MF ${Object}.d -c ${Source} -o ${Object}
      DEPENDS ${Source}
      DEPFILE ${Object}.d
      ${Comment}
      VERBATIM)
    list(APPEND Objects ${Object})
  endforeach()
  file(MAKE_DIRECTORY ${Decoder_OBJECT_DIR})
  add_library(${Name} INTERFACE)
  # For a host program that links the objects and includes the decoder's headers.
  target_include_directories(${Name} INTERFACE ${Includes})
  target_compile_definitions(${Name} INTERFACE ${Definition})
  set_target_properties(${Name} PROPERTIES TOVAN_DECODER_BUILD ${Decoder_BUILD})
  set(${Name}_OBJECTS ${Objects} PARENT_SCOPE)
  set(${Name}_STACK_FILES ${StackFiles} PARENT_SCOPE)
endfunction()
