# The Windows programs (vostrel-cli.exe, vostrel-pack.exe, ZQV.dll, the test
# programs and, with a Qt for Windows, the window vostrel.exe) cross-built
# with mingw-w64 into <build>/windows, as part of this build. Their tests run
# under wine from tests/win32.
include(ExternalProject)
set(VOSTREL_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
set(VOSTREL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)

# Qt for Windows: tools/build-qt-windows.sh's cache (half an hour to build,
# once per machine). Taken when it is there; without it the window is not
# built for Windows and its tests say so.
if(NOT DEFINED VOSTREL_QT_WINDOWS OR VOSTREL_QT_WINDOWS STREQUAL "")
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/build-qt-windows.sh --print-dir
                  OUTPUT_VARIABLE qt_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE qt_missing)
  if(qt_missing EQUAL 0)
    set(VOSTREL_QT_WINDOWS ${qt_dir})
  else()
    set(VOSTREL_QT_WINDOWS "")
    message(STATUS "No Qt for Windows at ${qt_dir}: the window is not built for Windows "
                   "(VOSTREL_BUILD_QT_WINDOWS=1 bash tools/run-tests.sh builds it)")
  endif()
endif()
set(VOSTREL_QT_WINDOWS ${VOSTREL_QT_WINDOWS} CACHE PATH "Qt for Windows (tools/build-qt-windows.sh)" FORCE)

set(windows_args
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DVOSTREL_WINE_PREFIX=${VOSTREL_WINE_PREFIX}
  -DVOSTREL_TEST_HOOKS=${VOSTREL_TEST_HOOKS})
if(VOSTREL_QT_WINDOWS)
  list(APPEND windows_args -DVOSTREL_BUILD_GUI=ON "-DCMAKE_PREFIX_PATH=${VOSTREL_QT_WINDOWS}")
else()
  list(APPEND windows_args -DVOSTREL_BUILD_GUI=OFF)
endif()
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

# 7z.exe for the Windows programs, built from Debian's 7-Zip source into a
# cache outside the tree (tools/build-7z-windows.sh; minutes the first time,
# nothing after). The release scripts and the tests take it from there.
add_custom_target(windows_7z ALL
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/build-7z-windows.sh
  COMMENT "7z.exe for Windows (cached outside the build)"
  VERBATIM)
