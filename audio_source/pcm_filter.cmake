# The PCM source filter, compiled once: its output stream with the pin's
# buffer negotiation and push-source answers, the filter with the push
# interface, and the module's entry points with the registration data.
# Tolvane.ax links it whole; the tests and benchmarks link it as it is.
add_library(tolvane_pcm_filter STATIC
  ${CMAKE_CURRENT_LIST_DIR}/buffer_negotiation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/push_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_category.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_allocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm_source_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paced_delivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_delivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm_source_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp)
add_library(tolvane::pcm_filter ALIAS tolvane_pcm_filter)
target_include_directories(tolvane_pcm_filter PUBLIC
  ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/include)
target_compile_features(tolvane_pcm_filter PUBLIC cxx_std_17)
# The kit's server pieces go in whole wherever the filter goes: they define
# the exports that Tolvane.ax's .def file names.
target_link_libraries(tolvane_pcm_filter
  PUBLIC tolvane::framework tolvane::jitter_buffer tolvane::adaptive tolvane::kit
         "$<LINK_LIBRARY:WHOLE_ARCHIVE,tolvane::kit_server>"
  PRIVATE project::warnings)
