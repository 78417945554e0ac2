# The Windows build (cross-built with cmake/toolchains/mingw-w64-*.cmake, or native mingw-w64).
# Decoding runs on DirectShow; FFmpeg, the command-line tool, the benchmarks and the fuzzers
# are Linux-only.
if(NOT WIN32)
  return()
endif()
if(MSVC)
  message(FATAL_ERROR "The Windows build is made with mingw-w64 (GCC); see cmake/toolchains/")
endif()

set(PULSOR_WITH_FFMPEG OFF)
set(PULSOR_BUILD_TOOLS OFF)
set(PULSOR_BUILD_VAMP OFF)
set(PULSOR_BUILD_BENCH OFF)
set(PULSOR_BUILD_FUZZERS OFF)

# zlib (the engine's checksums) from libz.a, so that no zlib1.dll ships beside ours.
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs are listed when ctest runs (under the emulator), not when they are built, so
# that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest from Debian's source package (googletest), built with the cross compiler.
set(PULSOR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(PULSOR_BUILD_TESTS AND NOT TARGET GTest::gtest)
  if(NOT EXISTS ${PULSOR_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${PULSOR_GTEST_SOURCE_DIR} (Debian: apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Defines GTest::gtest, GTest::gtest_main and the gmock targets itself.
  add_subdirectory(${PULSOR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
