# test_receiver_platform checks that the build runs the path it was
# configured for: the portable one when CORVANE_PORTABLE_IO is on.
if(TARGET test_receiver_platform AND CORVANE_PORTABLE_IO)
  target_compile_definitions(test_receiver_platform PRIVATE CORVANE_PORTABLE_IO=1)
endif()
