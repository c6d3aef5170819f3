# The plan's pictures for docs/plan.md (tools/plan_screenshots.sh); not a
# test.
add_executable(plan_screenshots ${PROJECT_SOURCE_DIR}/tools/plan_screenshots.cpp)
target_link_libraries(plan_screenshots PRIVATE corvane_plan_ui corvane_testsupport Qt6::Widgets)
