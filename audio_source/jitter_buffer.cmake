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
