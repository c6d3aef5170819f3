# The reliability tests run longer than the others: a flood of 100,000
# datagrams, a thousand receiver restarts, 50 MB state files and a one-minute
# soak, all under the sanitizers on a small machine. They carry the label
# "reliability" (ctest -L reliability runs them alone).
set(_reliability_tests test_osc_flood test_hostile_state_files test_state_disk_faults test_soak)
foreach(_test IN LISTS _reliability_tests)
  if(TEST ${_test})
    set_property(TEST ${_test} APPEND PROPERTY LABELS reliability)
    set_property(TEST ${_test} PROPERTY TIMEOUT 1200)
    # Qt Test's own limit for one test function (5 minutes by default).
    set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=1100000)
  endif()
endforeach()
