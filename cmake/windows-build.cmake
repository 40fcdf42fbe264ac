# The Windows programs (vostrel-cli.exe, vostrel-pack.exe, ZQV.dll and the
# test programs) cross-built with mingw-w64 into <build>/windows, as part of
# this build. Their tests run under wine from tests/win32.
include(ExternalProject)
set(VOSTREL_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(VOSTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(windows_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DVOSTREL_BUILD_GUI=OFF
  -DVOSTREL_WINE_PREFIX=${VOSTREL_WINE_PREFIX})
foreach(launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${launcher})
    list(APPEND windows_args -D${launcher}=${${launcher}})
  endif()
endforeach()
ExternalProject_Add(windows_programs
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${VOSTREL_WINDOWS_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS ${windows_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${VOSTREL_WINDOWS_DIR} -j 2
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
