# The program that draws resources/icon.png and resources/logo.png. It is only
# built on request (-DCORVANE_BUILD_ARTWORK=ON); the PNG files it wrote are
# kept in the repository. `cmake --build <dir> --target artwork` redraws them.
option(CORVANE_BUILD_ARTWORK "Build make_artwork, which draws the icon and logo" OFF)

if(CORVANE_BUILD_ARTWORK)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
  add_executable(make_artwork ${PROJECT_SOURCE_DIR}/tools/artwork/make_artwork.cpp)
  target_compile_features(make_artwork PRIVATE cxx_std_20)
  target_compile_options(make_artwork PRIVATE -Wall -Wextra -Wpedantic)
  if(CORVANE_WERROR)
    target_compile_options(make_artwork PRIVATE -Werror)
  endif()
  target_compile_definitions(make_artwork PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(make_artwork PRIVATE Qt6::Gui)
  add_custom_target(artwork
    COMMAND make_artwork ${PROJECT_SOURCE_DIR}/resources
    DEPENDS make_artwork
    COMMENT "Drawing resources/icon.png and resources/logo.png"
    VERBATIM)
endif()
