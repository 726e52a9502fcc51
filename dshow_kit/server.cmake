# The COM server pieces of the kit: class factory with DllGetClassObject and
# DllCanUnloadNow, registration helper, DLL entry routine. The module links it
# whole (it defines the exports that its .def file names) and defines
# FactoryTemplates and FactoryTemplateCount.
add_library(tolvane_kit_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/class_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dll_entry.cpp)
add_library(tolvane::kit_server ALIAS tolvane_kit_server)
target_include_directories(tolvane_kit_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_features(tolvane_kit_server PUBLIC cxx_std_17)
target_link_libraries(tolvane_kit_server
  PUBLIC ole32 uuid strmiids advapi32
  PRIVATE project::warnings)
