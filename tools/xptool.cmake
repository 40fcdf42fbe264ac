# The formatting tool the Windows XP path runs: built under the name the
# program looks for beside its executable, "ZQV.dll" (here an ELF executable).
add_executable(vostrel-xptool
  ${CMAKE_CURRENT_LIST_DIR}/xptool/xptool_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xptool/xptool_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xptool/xptool_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xptool/xptool_stick.cpp)
set_target_properties(vostrel-xptool PROPERTIES OUTPUT_NAME "ZQV.dll" SUFFIX "")
target_link_libraries(vostrel-xptool PRIVATE vostrel_maker vostrel_disk vostrel_platform)
if(WIN32)
  target_sources(vostrel-xptool PRIVATE ${VOSTREL_WINDOWS_MANIFEST})
endif()
