# Tolvane.ax: the in-process COM server with the PCM source filter.
add_library(Tolvane SHARED ${CMAKE_CURRENT_LIST_DIR}/tolvane.def)
# Tolvane.ax beside the host's programs, Tolvane.lib for linking the exports.
set_target_properties(Tolvane PROPERTIES
  OUTPUT_NAME Tolvane PREFIX "" SUFFIX ".ax" LINKER_LANGUAGE CXX
  IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
target_include_directories(Tolvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/include)
# Linked whole: the filter's and the kit's server objects define exports
# that only the .def file names. Both come before ole32, whose import
# library has stubs of the same names.
target_link_libraries(Tolvane PRIVATE
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,tolvane::pcm_filter>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,tolvane::kit_server>"
  ole32 oleaut32 uuid strmiids winmm user32 advapi32
  project::warnings)
target_link_options(Tolvane PRIVATE -static-libgcc -static-libstdc++)

include(GNUInstallDirs)
install(TARGETS Tolvane
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/include/tolvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
