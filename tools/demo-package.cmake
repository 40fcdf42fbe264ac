# The demo package "ZQV" beside the executables, Debian's installer behind
# Debian's shim and GRUB, built by tools/demo-package.sh; the small test
# package and its parts stay in <build>/demo-package for tests.
# The Windows build takes the one its Linux build made (tools/build-windows.sh).
if(WIN32)
  return()
endif()
set(VOSTREL_DEMO_WORK ${CMAKE_BINARY_DIR}/demo-package)
add_custom_command(
  OUTPUT ${VOSTREL_BIN_DIR}/ZQV
  BYPRODUCTS ${VOSTREL_TEST_PACKAGE}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/demo-package.sh ${VOSTREL_BIN_DIR}/ZQV
          ${VOSTREL_DEMO_WORK} $<TARGET_FILE:vostrel-pack>
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo-package.sh vostrel-pack
  COMMENT "Building the demo package ZQV"
  VERBATIM)
add_custom_target(demo_package ALL DEPENDS ${VOSTREL_BIN_DIR}/ZQV)
