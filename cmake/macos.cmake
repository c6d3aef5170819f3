# The macOS application bundle: Corvane.app with Contents/MacOS/corvane, an
# Info.plist made from packaging/macos/Info.plist.in, and Contents/Resources
# holding Corvane.icns (drawn from resources/icon.png by png2icns of icnsutils
# or libicns) with the icon and logo files that the program looks up there.
#
# The Info.plist and the .icns are made on every platform, by the target
# corvane_macos_files, so that tests can check them where no Mac is at hand.

set(CORVANE_APP_NAME "Corvane")
set(CORVANE_EXECUTABLE "corvane")
set(CORVANE_ICNS_NAME "Corvane.icns")
# The sizes png2icns takes that the 256-pixel artwork gives without enlarging.
set(CORVANE_ICNS_SIZES 16 32 48 128 256)
set(_macos_out ${CMAKE_BINARY_DIR}/macos)

configure_file(${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in ${_macos_out}/Info.plist
               @ONLY)

find_program(CORVANE_PNG2ICNS png2icns)
if(NOT CORVANE_PNG2ICNS)
  set(CORVANE_PNG2ICNS png2icns)
  message(WARNING "png2icns not found (Debian: icnsutils; Homebrew: libicns): "
                  "${CORVANE_ICNS_NAME} cannot be made")
endif()

add_executable(make_icon_sizes ${PROJECT_SOURCE_DIR}/packaging/macos/make_icon_sizes.cpp)
# A build tool: warnings as in the project, no sanitizers.
if(NOT MSVC)
  target_compile_options(make_icon_sizes PRIVATE -Wall -Wextra -Wpedantic)
  if(CORVANE_WERROR)
    target_compile_options(make_icon_sizes PRIVATE -Werror)
  endif()
endif()
target_link_libraries(make_icon_sizes PRIVATE Qt6::Gui)

set(_icon_pngs)
foreach(_size IN LISTS CORVANE_ICNS_SIZES)
  list(APPEND _icon_pngs ${_macos_out}/icon_sizes/icon_${_size}.png)
endforeach()
add_custom_command(
  OUTPUT ${_macos_out}/${CORVANE_ICNS_NAME}
  COMMAND make_icon_sizes ${PROJECT_SOURCE_DIR}/resources/icon.png ${_macos_out}/icon_sizes
          ${CORVANE_ICNS_SIZES}
  COMMAND ${CORVANE_PNG2ICNS} ${_macos_out}/${CORVANE_ICNS_NAME} ${_icon_pngs}
  DEPENDS make_icon_sizes ${PROJECT_SOURCE_DIR}/resources/icon.png
  COMMENT "Making ${CORVANE_ICNS_NAME} from resources/icon.png"
  VERBATIM)
add_custom_target(corvane_macos_files DEPENDS ${_macos_out}/${CORVANE_ICNS_NAME})

if(APPLE)
  file(GLOB _bundle_resources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
  list(APPEND _bundle_resources ${_macos_out}/${CORVANE_ICNS_NAME})
  target_sources(corvane PRIVATE ${_bundle_resources})
  set_source_files_properties(${_bundle_resources} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(corvane PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME ${CORVANE_EXECUTABLE}
    MACOSX_BUNDLE_INFO_PLIST ${_macos_out}/Info.plist)
endif()
