# Package extraction against cp: `ninja run_bench_package` (512 MiB member).
add_executable(bench_package ${CMAKE_CURRENT_LIST_DIR}/package_bench.cpp)
target_link_libraries(bench_package PRIVATE vostrel_maker)
add_dependencies(bench_package vostrel-pack)
add_custom_target(run_bench_package
  COMMAND bench_package ${CMAKE_BINARY_DIR}/bench-package 512 5
  DEPENDS bench_package vostrel-pack
  USES_TERMINAL)
