# The web view's browser test drives a real headless Chromium (Debian's
# chromium package, which tools/deps.sh --tests installs).
if(TEST test_web_page)
  target_link_libraries(test_web_page PRIVATE corvane_browser_testsupport)
  set_property(TEST test_web_page APPEND PROPERTY LABELS browser)
endif()

# Takes the web view's pictures in docs/ again (tools/web_screenshots.sh);
# not a test.
add_executable(web_screenshots ${PROJECT_SOURCE_DIR}/tools/web_screenshots.cpp)
target_link_libraries(web_screenshots PRIVATE corvane_app corvane_clock corvane_browser_testsupport
                                              Qt6::Widgets)

# The show history page in the same real browser, against the web view's
# server alone.
if(TEST test_history_page)
  target_link_libraries(test_history_page PRIVATE corvane_browser_testsupport)
  set_property(TEST test_history_page APPEND PROPERTY LABELS browser)
endif()

# Takes the show history's pictures in docs/ again
# (tools/history_screenshots.sh); not a test.
add_executable(history_screenshots ${PROJECT_SOURCE_DIR}/tools/history_screenshots.cpp)
target_link_libraries(history_screenshots PRIVATE corvane_history_ui corvane_report corvane_web
                                                  corvane_browser_testsupport Qt6::Widgets)

# The screens' pages at every screen size, against the web view's server
# alone; it reads the browser's pictures (Qt Gui's PNG reader).
if(TEST test_screens_page)
  target_link_libraries(test_screens_page PRIVATE corvane_browser_testsupport Qt6::Gui)
  set_property(TEST test_screens_page APPEND PROPERTY LABELS browser)
endif()
