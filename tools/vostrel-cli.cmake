# vostrel-cli: list, make and reset over the engine. Subcommands live in
# tools/cli/cli_<name>.cpp; the dispatch table is in cli_main.cpp.
file(GLOB VOSTREL_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cli/*.cpp)
add_executable(vostrel-cli ${VOSTREL_CLI_SOURCES})
target_link_libraries(vostrel-cli PRIVATE vostrel_maker vostrel_disk vostrel_platform)
if(WIN32)
  # wmain: the arguments in UTF-16, not in the ANSI code page.
  target_link_options(vostrel-cli PRIVATE -municode)
  target_sources(vostrel-cli PRIVATE ${VOSTREL_WINDOWS_MANIFEST})
endif()
