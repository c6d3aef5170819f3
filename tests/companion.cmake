# The Companion module (integrations/companion/): its own tests with Node's
# test runner, driving its connection code and its entry point against this
# build's program (and a peer speaking its feedback) over real UDP; its
# manifest checked by the module tools' own check; and its package built with
# the tools' companion-module-build ("npm run package") and loaded as the
# module host loads it. tools/test.sh installs Node.js and the module's
# packages (npm ci) first.
set(_companion ${PROJECT_SOURCE_DIR}/integrations/companion)
find_program(CORVANE_NODE node nodejs)
if(NOT CORVANE_NODE)
  message(WARNING "Node.js not found: the Companion module's tests are not registered")
  return()
endif()
find_program(CORVANE_NPM npm)
add_test(NAME companion_module
         COMMAND ${CORVANE_NODE} --test test/connection.test.js test/module.test.js
                 test/link.test.js test/module_link.test.js
         WORKING_DIRECTORY ${_companion})
add_test(NAME companion_module_check
         COMMAND ${CORVANE_NODE} node_modules/@companion-module/tools/scripts/check.js
         WORKING_DIRECTORY ${_companion})
set(_companion_tests companion_module companion_module_check)
if(CORVANE_NPM)
  add_test(NAME companion_module_package
           COMMAND ${CORVANE_NODE} --test test/package.test.js
           WORKING_DIRECTORY ${_companion})
  list(APPEND _companion_tests companion_module_package)
else()
  message(WARNING "npm not found: the Companion module's package is not built by the tests")
endif()
# The blackout, the ticking totals and the armed value end to end against the
# real program.
add_test(NAME companion_module_window
         COMMAND ${CORVANE_NODE} --test test/window.test.js
         WORKING_DIRECTORY ${_companion})
list(APPEND _companion_tests companion_module_window)
set_tests_properties(${_companion_tests} PROPERTIES
  LABELS companion
  TIMEOUT 300
  ENVIRONMENT "CORVANE_PROGRAM=$<TARGET_FILE:corvane>;CORVANE_NPM=${CORVANE_NPM};LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")
