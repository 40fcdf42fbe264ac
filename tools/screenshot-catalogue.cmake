# vostrel-catalogue-shot: the window on its catalogue page, for
# tools/screenshot-catalogue.sh. Built on demand only.
if(VOSTREL_BUILD_GUI)
  add_executable(vostrel-catalogue-shot EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/shots/catalogue_shot.cpp)
  target_link_libraries(vostrel-catalogue-shot PRIVATE vostrel_window)
endif()
