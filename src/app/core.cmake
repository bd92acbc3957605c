# Plain C++ pieces of the desktop side: the diagnostic log, the documents folder
# and the discovery of the computer's own address. No Qt here.
add_library(vantora_app_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Debug.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DocumentsFolder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/IPManager.cpp
)
target_include_directories(vantora_app_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_features(vantora_app_core PUBLIC cxx_std_20)
