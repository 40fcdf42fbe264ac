# Joins the assembled boot record (512 bytes) and loader (1648 bytes) into the
# 2160-byte boot area image and writes it as a C++ source.
# Arguments: -DRECORD=... -DLOADER=... -DOUT=...
foreach(part RECORD LOADER)
  file(SIZE ${${part}} size)
  set(${part}_SIZE ${size})
endforeach()
if(NOT RECORD_SIZE EQUAL 512)
  message(FATAL_ERROR "${RECORD}: ${RECORD_SIZE} bytes, the boot record must be 512")
endif()
if(NOT LOADER_SIZE EQUAL 1648)
  message(FATAL_ERROR "${LOADER}: ${LOADER_SIZE} bytes, the loader must be 1648")
endif()
file(READ ${RECORD} record_hex HEX)
file(READ ${LOADER} loader_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${record_hex}${loader_hex}")
# 16 bytes a line
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUT}.tmp
  "// Generated from disk/bootcode/*.asm by disk/bootcode/embed_image.cmake. Do not edit.\n"
  "#include \"disk/bootcode/boot_area_image.h\"\n\n"
  "namespace bootcode {\n\n"
  "const uint8_t kBootAreaImage[kImageBytes] = {\n  ${bytes}\n};\n\n"
  "}  // namespace bootcode\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
