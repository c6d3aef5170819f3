# test_tracking_backup runs a main and a backup as real programs, child
# processes in homes of their own.
if(TARGET test_tracking_backup)
  add_dependencies(test_tracking_backup corvane)
  target_compile_definitions(test_tracking_backup PRIVATE
    CORVANE_PROGRAM="$<TARGET_FILE:corvane>")
endif()
