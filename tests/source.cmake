# Checks of the source tree itself.
add_test(NAME source_layers
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/source/check_layers.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(source_layers PROPERTIES LABELS source)
add_test(NAME source_format
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/source/check_format.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(source_format PROPERTIES LABELS source)
# Every relative link of README.md and docs/ names a file and heading that exist;
# the second test runs the checker on trees whose broken links it must find.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME source_links
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/source/check_links.py
                 ${PROJECT_SOURCE_DIR})
add_test(NAME source_links_self_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/source/check_links.py
                 --self-test)
set_tests_properties(source_links source_links_self_test PROPERTIES LABELS source)
