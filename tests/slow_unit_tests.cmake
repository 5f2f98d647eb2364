# Included by CTest once the unit test cases are listed (in
# zuvex_tests_TESTS): the slow ones get the label slow beside unit.
foreach(test IN LISTS zuvex_tests_TESTS)
  if(test MATCHES "^ScanFolder\\.MemoryRunningOut")
    set_tests_properties(${test} PROPERTIES LABELS "unit;slow")
  endif()
endforeach()
