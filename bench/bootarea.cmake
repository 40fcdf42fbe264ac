# Laying a package into the boot area against dd on the same loop device:
# `ninja run_bench_bootarea` (512 MiB member, 3 rounds; needs root and loop devices).
add_executable(bench_bootarea ${CMAKE_CURRENT_LIST_DIR}/bootarea_bench.cpp)
target_link_libraries(bench_bootarea PRIVATE vostrel_disk vostrel_testsupport)
target_compile_definitions(bench_bootarea PRIVATE VOSTREL_PACK_TOOL="$<TARGET_FILE:vostrel-pack>")
add_dependencies(bench_bootarea vostrel-pack)
add_custom_target(run_bench_bootarea
  COMMAND bench_bootarea 512 3
  DEPENDS bench_bootarea vostrel-pack
  USES_TERMINAL)
