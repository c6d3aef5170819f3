# test_close_on_signals sends SIGTERM, SIGINT and SIGHUP to the real program,
# started as a child process.
if(TARGET test_close_on_signals)
  add_dependencies(test_close_on_signals corvane)
  target_compile_definitions(test_close_on_signals PRIVATE
    CORVANE_PROGRAM="$<TARGET_FILE:corvane>")
endif()
