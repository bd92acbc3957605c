# Read by CTest after the discovered tests: gtest_discover_tests cannot pass a list of
# locks, so the second lock, "jack", is added here to every whole-program test.
foreach(test_name IN LISTS program_e2e_test_TESTS)
  set_tests_properties("${test_name}" PROPERTIES RESOURCE_LOCK "vantora_ports;jack")
endforeach()
