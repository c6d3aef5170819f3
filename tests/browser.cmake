# The web view's browser test drives a real headless Chromium (Debian's
# chromium package, which tools/deps.sh --tests installs).
if(TEST test_web_page)
  target_link_libraries(test_web_page PRIVATE corvane_browser_testsupport)
  set_property(TEST test_web_page APPEND PROPERTY LABELS browser)
endif()
