# test_tracking_backup runs a main and a backup as real programs, child
# processes in homes of their own.
if(TARGET test_tracking_backup)
  add_dependencies(test_tracking_backup corvane)
  target_compile_definitions(test_tracking_backup PRIVATE
    CORVANE_PROGRAM="$<TARGET_FILE:corvane>")
endif()

# The pictures of docs/tracking.md (tools/tracking_screenshots.sh); not a
# test.
add_executable(tracking_screenshots ${PROJECT_SOURCE_DIR}/tools/tracking_screenshots.cpp)
target_link_libraries(tracking_screenshots PRIVATE corvane_app corvane_testsupport Qt6::Test)
add_dependencies(tracking_screenshots corvane)
target_compile_definitions(tracking_screenshots PRIVATE CORVANE_PROGRAM="$<TARGET_FILE:corvane>")
