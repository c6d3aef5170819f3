# Checks of the source tree itself.
add_test(NAME source_layers
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/source/check_layers.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(source_layers PROPERTIES LABELS source)
add_test(NAME source_format
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/source/check_format.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(source_format PROPERTIES LABELS source)
