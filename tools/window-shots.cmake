# vostrel-window-shots: pictures of the window for tools/screenshot.sh. Built
# on demand only.
if(VOSTREL_BUILD_GUI)
  add_executable(vostrel-window-shots EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/shots/window_shots.cpp)
  target_link_libraries(vostrel-window-shots PRIVATE vostrel_window)
endif()

# vostrel-user-shots: the window as a user meets it, for tools/user-shots.sh.
if(VOSTREL_BUILD_GUI)
  add_executable(vostrel-user-shots EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/shots/user_shots.cpp)
  target_link_libraries(vostrel-user-shots PRIVATE vostrel_window)
endif()
