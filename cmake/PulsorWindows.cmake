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

# The DLLs as they ship: stripped (a 32-bit pulsor.dll is about 0.7 MB, its debug information
# ten times that). A build with debug information keeps it beside each DLL in NAME.dll.debug,
# which the DLL names through a debug link, so that gdb finds it there; the install step
# installs it only with the component "debug" (cmake --install BUILD --component debug).
function(pulsor_ship_windows_dll target)
  set(_with_debug OFF)
  if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    set(_with_debug ON)
  endif()
  if(_with_debug)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Stripping $<TARGET_FILE_NAME:${target}> (debug information in $<TARGET_FILE_NAME:${target}>.debug)"
      VERBATIM)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug EXCLUDE_FROM_ALL)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
      COMMENT "Stripping $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endif()
endfunction()
