# Shared part of the Windows cross toolchains (mingw-w64 on Debian). The including file sets
# PULSOR_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
#
# GCC's "-posix" thread variant: the default "win32" variant of GCC 12 has no std::mutex or
# std::thread. Everything links statically (libgcc, libstdc++, libwinpthread), so pulsor.dll
# and the test programs need no DLL of the compiler beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7 and later

set(CMAKE_C_COMPILER ${PULSOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PULSOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PULSOR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PULSOR_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PULSOR_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${PULSOR_MINGW_TRIPLE}-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP ${PULSOR_MINGW_TRIPLE}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${PULSOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine: ctest and gtest_discover_tests call them through it. The
# caller chooses the prefix (WINEPREFIX) and keeps a wineserver running.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(PULSOR_WINE_PROGRAM NAMES wine wine-stable)
  if(PULSOR_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PULSOR_WINE_PROGRAM})
  endif()
endif()
