# The browser page for a build that installs it (the package preset):
# pelmora.html made as the web preset makes it, by a build of its own with
# Emscripten's toolchain (without its tests, which need Chromium), so that
# every package holds the same page, whatever else has been built.
find_program(PELMORA_EMCC emcc)
find_program(PELMORA_PAGE_NODE NAMES node nodejs)
set(pelmora_emscripten_toolchain "")
if(PELMORA_EMCC)
  # Debian's emcc is a link into Emscripten's own directory, beside its cmake/.
  get_filename_component(pelmora_emcc_real ${PELMORA_EMCC} REALPATH)
  get_filename_component(pelmora_emscripten_root ${pelmora_emcc_real} DIRECTORY)
  set(pelmora_emscripten_toolchain
      ${pelmora_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
endif()
if(NOT PELMORA_EMCC OR NOT EXISTS "${pelmora_emscripten_toolchain}" OR NOT PELMORA_PAGE_NODE)
  message(FATAL_ERROR
    "The package holds the browser page, pelmora.html, which is built with Emscripten "
    "(emcc and its CMake toolchain) and Node.js, and they are not all here. Install them:\n"
    "  apt-get install emscripten nodejs\n"
    "or configure with -DPELMORA_PAGE=OFF for a build without the page.")
endif()

include(ExternalProject)
ExternalProject_Add(pelmora_page_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/page
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${pelmora_emscripten_toolchain} -DCMAKE_BUILD_TYPE=Release
             -DBUILD_TESTING=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target pelmora_html
  INSTALL_COMMAND ""
  # The nested build knows best whether the page is up to date.
  BUILD_ALWAYS ON)
install(FILES ${PROJECT_BINARY_DIR}/page/pelmora.html DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/pelmora
        COMPONENT command)
