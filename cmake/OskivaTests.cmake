# One shared way to declare a GoogleTest program. GoogleTest is built from the
# Debian sources so that the native and the MinGW build use the same copy.
if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are not ours to keep warning-free.
  foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
endif()

# The PE format of this build's Windows binaries, for tests/check_imports.sh.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PE_FORMAT pei-x86-64)
  else()
    set(PE_FORMAT pei-i386)
  endif()
endif()

set(OSKIVA_ISOLATE ${CMAKE_SOURCE_DIR}/tests/isolated.sh)

# oskiva_add_test(NAME sources... [LIBS libs...] [ISOLATED])
# ISOLATED runs the program in a private network namespace with only loopback
# up, for tests that resolve host names.
function(oskiva_add_test name)
  cmake_parse_arguments(ARG "ISOLATED" "" "LIBS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest_main)
  if(ARG_ISOLATED)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      add_test(NAME ${name} COMMAND ${OSKIVA_ISOLATE} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${OSKIVA_ISOLATE} $<TARGET_FILE:${name}>)
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
