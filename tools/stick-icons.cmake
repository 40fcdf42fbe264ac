# The decoration copies "zqvu.ico" and "res/GHO.ico" from beside the executable
# onto every made stick. Both are drawn by tools/draw-stick-icons.py.
set(VOSTREL_STICK_ICONS ${CMAKE_SOURCE_DIR}/resources/stick-icons)
add_custom_command(
  OUTPUT ${VOSTREL_BIN_DIR}/zqvu.ico ${VOSTREL_BIN_DIR}/res/GHO.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_BIN_DIR}/res
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VOSTREL_STICK_ICONS}/zqvu.ico ${VOSTREL_BIN_DIR}/zqvu.ico
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VOSTREL_STICK_ICONS}/GHO.ico ${VOSTREL_BIN_DIR}/res/GHO.ico
  DEPENDS ${VOSTREL_STICK_ICONS}/zqvu.ico ${VOSTREL_STICK_ICONS}/GHO.ico
  COMMENT "Copying the stick icons beside the executables")
add_custom_target(stick_icons ALL DEPENDS ${VOSTREL_BIN_DIR}/zqvu.ico ${VOSTREL_BIN_DIR}/res/GHO.ico)
