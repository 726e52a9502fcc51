# The PCM source filter as a static library for the tests and benchmarks: its
# output stream, the filter with the push interface, and the module's
# registration data (the filter's name and identifiers live there).
# Tolvane.ax compiles the same sources itself (module.cmake).
add_library(tolvane_pcm_filter STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pcm_source_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm_source_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp)
add_library(tolvane::pcm_filter ALIAS tolvane_pcm_filter)
target_include_directories(tolvane_pcm_filter PUBLIC
  ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/include)
target_compile_features(tolvane_pcm_filter PUBLIC cxx_std_17)
target_link_libraries(tolvane_pcm_filter
  PUBLIC tolvane::framework tolvane::jitter_buffer tolvane::kit tolvane::kit_server
  PRIVATE project::warnings)
