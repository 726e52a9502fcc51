# The PCM jitter buffer and the filter's error reporter: portable, so the
# native sanitizer and benchmark builds use the same code as Tolvane.ax.
add_library(tolvane_jitter_buffer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pcm_jitter_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_reporter.cpp)
add_library(tolvane::jitter_buffer ALIAS tolvane_jitter_buffer)
target_include_directories(tolvane_jitter_buffer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_features(tolvane_jitter_buffer PUBLIC cxx_std_17)
target_link_libraries(tolvane_jitter_buffer PRIVATE project::warnings project::sanitizer)
if(WIN32)
  target_link_libraries(tolvane_jitter_buffer PUBLIC user32)
else()
  # std::thread's yield in the replacement guard.
  find_package(Threads REQUIRED)
  target_link_libraries(tolvane_jitter_buffer PUBLIC Threads::Threads)
endif()

# The adaptive mode's portable core: the arrival estimator, the rate
# controller and the playout through speexdsp's resampler (static in
# Tolvane.ax, cross-built by scripts/setup; Debian's library natively).
if(WIN32)
  if(NOT SPEEXDSP_WINDOWS_PREFIX OR NOT EXISTS "${SPEEXDSP_WINDOWS_PREFIX}/lib/libspeexdsp.a")
    message(FATAL_ERROR "SPEEXDSP_WINDOWS_PREFIX must name the cross-built speexdsp (run scripts/setup)")
  endif()
  add_library(speexdsp_static STATIC IMPORTED GLOBAL)
  set_target_properties(speexdsp_static PROPERTIES
    IMPORTED_LOCATION "${SPEEXDSP_WINDOWS_PREFIX}/lib/libspeexdsp.a"
    INTERFACE_INCLUDE_DIRECTORIES "${SPEEXDSP_WINDOWS_PREFIX}/include")
  add_library(speexdsp::speexdsp ALIAS speexdsp_static)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET GLOBAL speexdsp)
  add_library(speexdsp::speexdsp ALIAS PkgConfig::SPEEXDSP)
endif()
add_library(tolvane_adaptive STATIC
  ${CMAKE_CURRENT_LIST_DIR}/arrival_estimator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_playout.cpp)
add_library(tolvane::adaptive ALIAS tolvane_adaptive)
target_include_directories(tolvane_adaptive PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_features(tolvane_adaptive PUBLIC cxx_std_17)
target_link_libraries(tolvane_adaptive PRIVATE speexdsp::speexdsp project::warnings project::sanitizer)
