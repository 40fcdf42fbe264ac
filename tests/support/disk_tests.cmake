# vostrel_add_disk_tests(target): registers a GoogleTest executable with ctest
# under the fixture that removes what a crashed disk test left behind.
function(vostrel_add_disk_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES FIXTURES_REQUIRED vostrel_disk_cleanup TIMEOUT 600)
endfunction()
