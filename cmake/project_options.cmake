# Project-wide settings as interface targets, linked where they apply.

# project::warnings — warnings for our own code (not for third-party code).
add_library(project_warnings INTERFACE)
add_library(project::warnings ALIAS project_warnings)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# project::sanitizer — the native sanitizer presets set PROJECT_SANITIZER.
set(PROJECT_SANITIZER "" CACHE STRING "native sanitizer: address (with undefined) or thread")
add_library(project_sanitizer INTERFACE)
add_library(project::sanitizer ALIAS project_sanitizer)
if(PROJECT_SANITIZER STREQUAL "address")
  target_compile_options(project_sanitizer INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_sanitizer INTERFACE -fsanitize=address,undefined)
elseif(PROJECT_SANITIZER STREQUAL "thread")
  target_compile_options(project_sanitizer INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(project_sanitizer INTERFACE -fsanitize=thread)
endif()

# project::fuzzer — libFuzzer targets, built by the native-fuzz preset (clang).
# The code they drive gets coverage instrumentation through project::sanitizer,
# so the fuzzer is guided by the library's branches, not only its own.
option(PROJECT_FUZZ "build the libFuzzer targets (needs clang)" OFF)
add_library(project_fuzzer INTERFACE)
add_library(project::fuzzer ALIAS project_fuzzer)
if(PROJECT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PROJECT_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(project_fuzzer INTERFACE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_fuzzer INTERFACE -fsanitize=fuzzer,address,undefined)
  target_compile_options(project_sanitizer INTERFACE -fsanitize=fuzzer-no-link)
endif()

# project_add_gtest(<name> SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...]
#                   [RESOURCE_LOCK ...] [TEST_PREFIX prefix] [EMULATOR command...])
# One GoogleTest program; its cases are listed to ctest one by one.
# Cases that share a RESOURCE_LOCK never run at the same time.
# EMULATOR replaces the cross-compiling emulator for this program's runs.
# Under Wine each case is a process of its own, so keep fixtures cheap.
function(project_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;TEST_PREFIX" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;EMULATOR" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest project::test_main
                        project::warnings project::sanitizer)
  if(ARG_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Lists (several labels or locks) do not survive gtest_discover_tests'
  # PROPERTIES; a file that ctest reads after the discovered tests sets them
  # on the names the discovery listed in <name>_TESTS.
  set(properties "")
  foreach(property LABELS RESOURCE_LOCK)
    if(ARG_${property})
      string(APPEND properties " ${property} [==[${ARG_${property}}]==]")
    endif()
  endforeach()
  if(properties)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${file}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()
