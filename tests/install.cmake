# Tests of the installed program and of the Debian package (scripts in
# tests/install/). Both install the build folder's corvane, so they need a
# full build first, as ctest runs them. The tools they call (strace,
# desktop-file-validate, appstreamcli, dpkg-deb) come from tools/deps.sh.
add_test(NAME install_prefix
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CORVANE_APP_ID})
add_test(NAME install_deb_package
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_package.sh
          ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${CORVANE_APP_ID})
set_tests_properties(install_prefix install_deb_package PROPERTIES LABELS install TIMEOUT 300)
