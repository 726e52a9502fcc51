# The source filter framework (Windows only): the stream registry and locks,
# the stream framework with its worker protocol, and the framework filter.
add_library(tolvane_framework STATIC
  ${CMAKE_CURRENT_LIST_DIR}/filter_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_stream_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_filter_core.cpp)
add_library(tolvane::framework ALIAS tolvane_framework)
target_include_directories(tolvane_framework PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_features(tolvane_framework PUBLIC cxx_std_17)
target_link_libraries(tolvane_framework PUBLIC tolvane::kit PRIVATE project::warnings)
