# The main queue on Qt's event loop (Qt Core only, usable by the tray shell too).
add_library(vantora_qtqueue STATIC QtMainQueue.cpp QtMainQueue.h)
target_include_directories(vantora_qtqueue PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantora_qtqueue PUBLIC Qt6::Core)

# The bridge on QCoreApplication, status on standard output.
add_library(vantora_headless STATIC HeadlessRun.cpp HeadlessRun.h ProgramOptions.h)
target_include_directories(vantora_headless PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vantora_headless PUBLIC vantora_qtqueue vantora_bridge vantora_app_core Qt6::Core)

add_executable(vantora-desktop main.cpp)
target_link_libraries(vantora-desktop PRIVATE vantora_headless)
if(TARGET vantora_shell)
  target_link_libraries(vantora-desktop PRIVATE vantora_shell)
  target_compile_definitions(vantora-desktop PRIVATE VANTORA_HAVE_SHELL)
endif()
set_target_properties(vantora-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
