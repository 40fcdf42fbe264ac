# A standard make of an 8 GiB virtual stick against a floor of dd and 7-Zip,
# and formatFat32 against mkfs.fat: `ninja run_bench_make` (needs root, loop
# devices, xorriso and 7z; about 1.5 GiB of scratch space under /tmp).
add_executable(bench_make ${CMAKE_CURRENT_LIST_DIR}/make_bench.cpp)
target_link_libraries(bench_make PRIVATE vostrel_maker vostrel_testsupport)
target_compile_definitions(bench_make PRIVATE
  VOSTREL_BIN_DIR="${VOSTREL_BIN_DIR}"
  DEMO_PACKAGE_WORK="${CMAKE_BINARY_DIR}/demo-package")
add_dependencies(bench_make vostrel-pack demo_package stick_icons)
add_custom_target(run_bench_make
  COMMAND bench_make
  DEPENDS bench_make
  USES_TERMINAL)
