# The Companion module (integrations/companion/): its own tests with Node's
# test runner, driving its connection code and its entry point against this
# build's program over real UDP, and its manifest checked by the module
# tools' own check. tools/test.sh installs Node.js and the module's packages
# (npm ci) first.
set(_companion ${PROJECT_SOURCE_DIR}/integrations/companion)
find_program(CORVANE_NODE node nodejs)
if(NOT CORVANE_NODE)
  message(WARNING "Node.js not found: the Companion module's tests are not registered")
  return()
endif()
add_test(NAME companion_module
         COMMAND ${CORVANE_NODE} --test test/connection.test.js test/module.test.js
         WORKING_DIRECTORY ${_companion})
add_test(NAME companion_module_check
         COMMAND ${CORVANE_NODE} node_modules/@companion-module/tools/scripts/check.js
         WORKING_DIRECTORY ${_companion})
set_tests_properties(companion_module companion_module_check PROPERTIES
  LABELS companion
  TIMEOUT 300
  ENVIRONMENT "CORVANE_PROGRAM=$<TARGET_FILE:corvane>;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")
