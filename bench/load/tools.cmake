# The black-box load and storm tools. Included from bench/load and from tests/load (whichever comes
# first defines them), so the bounded runs exist in every build type, sanitizer builds included.
if(NOT TARGET vantora_load)
  pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
  set(_vantora_load_dir ${PROJECT_SOURCE_DIR}/bench/load)
  foreach(tool vantora_load vantora_storm)
    add_executable(${tool} ${_vantora_load_dir}/${tool}.cpp)
    target_include_directories(${tool} PRIVATE ${_vantora_load_dir})
    target_link_libraries(${tool} PRIVATE vantora_test_support PkgConfig::JACK Threads::Threads)
    set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench/load)
  endforeach()
endif()
