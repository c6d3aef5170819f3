# The macOS bundle's Info.plist and .icns are made by corvane_macos_files
# (cmake/macos.cmake) on every platform; test_mac_bundle checks them.
if(TARGET test_mac_bundle)
  add_dependencies(test_mac_bundle corvane_macos_files)
  target_compile_definitions(test_mac_bundle PRIVATE CORVANE_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
