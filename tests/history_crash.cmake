# A helper for test_history_keeper: clears performances into the history
# until the test kills it, so the test can check that every kill leaves the
# database and the state file whole and loses no performance.
if(TARGET test_history_keeper)
  add_executable(corvane_history_crash_writer
    ${CMAKE_CURRENT_SOURCE_DIR}/history/history_crash_writer.cpp)
  target_include_directories(corvane_history_crash_writer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(corvane_history_crash_writer PRIVATE corvane_history)
  add_dependencies(test_history_keeper corvane_history_crash_writer)
  target_compile_definitions(test_history_keeper PRIVATE
    CORVANE_HISTORY_CRASH_WRITER="$<TARGET_FILE:corvane_history_crash_writer>")
endif()
