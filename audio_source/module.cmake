# Tolvane.ax: the in-process COM server with the PCM source filter. Defined
# once the filter itself is in the tree.
if(WIN32 AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/pcm_source_filter.cpp)
  set(tolvane_module_sources
    ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pcm_source_filter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tolvane.def)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/pcm_source_stream.cpp)
    list(APPEND tolvane_module_sources ${CMAKE_CURRENT_LIST_DIR}/pcm_source_stream.cpp)
  endif()
  add_library(Tolvane SHARED ${tolvane_module_sources})
  # Tolvane.ax beside the host's programs, Tolvane.lib for linking the exports.
  set_target_properties(Tolvane PROPERTIES
    OUTPUT_NAME Tolvane PREFIX "" SUFFIX ".ax"
    IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  target_include_directories(Tolvane PRIVATE
    ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/include)
  # The kit's server pieces are linked whole: they define exports that only
  # the .def file names.
  target_link_libraries(Tolvane PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,tolvane::kit_server>"
    tolvane::framework
    tolvane::kit
    tolvane::jitter_buffer
    ole32 oleaut32 uuid strmiids winmm user32 advapi32
    project::warnings)
  target_link_options(Tolvane PRIVATE -static-libgcc -static-libstdc++)

  include(GNUInstallDirs)
  install(TARGETS Tolvane
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/include/tolvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
