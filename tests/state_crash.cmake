# A helper for test_state_file: keeps saving a growing show until the test
# kills it, so the test can check that every kill leaves a whole file.
if(TARGET test_state_file)
  add_executable(corvane_state_crash_writer ${CMAKE_CURRENT_SOURCE_DIR}/show/state_crash_writer.cpp)
  target_include_directories(corvane_state_crash_writer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(corvane_state_crash_writer PRIVATE corvane_show)
  add_dependencies(test_state_file corvane_state_crash_writer)
  target_compile_definitions(test_state_file PRIVATE
    CORVANE_STATE_CRASH_WRITER="$<TARGET_FILE:corvane_state_crash_writer>")
endif()
