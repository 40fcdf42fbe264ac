# vostrel-pack: builds the package files that tests, the demo and the
# benchmarks use, and lists them.
add_executable(vostrel-pack
  ${CMAKE_CURRENT_LIST_DIR}/pack/pack_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack/package_writer.cpp)
target_link_libraries(vostrel-pack PRIVATE vostrel_maker)
if(WIN32)
  target_sources(vostrel-pack PRIVATE ${VOSTREL_WINDOWS_MANIFEST})
endif()
