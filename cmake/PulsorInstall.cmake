include(CMakePackageConfigHelpers)

# The library hosts load (libpulsor.so), the engine as a shared library and as one static
# archive, and the public headers.
install(TARGETS pulsor pulsor_engine_shared pulsor_engine_static EXPORT PulsorTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}  # the DLLs of the Windows build
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/pulsor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT PulsorTargets NAMESPACE Pulsor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pulsor)

# What Pulsor::engine_static needs from its host's system, found again by the package.
set(PULSOR_PACKAGE_WITH_FFMPEG ${PULSOR_WITH_FFMPEG})
configure_package_config_file(cmake/PulsorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PulsorConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pulsor)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PulsorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PulsorConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/PulsorConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pulsor)

# Relocatable: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH PULSOR_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
if(PULSOR_WITH_FFMPEG)
  set(PULSOR_ENGINE_PC_REQUIRES_PRIVATE "libavformat libavcodec libswresample libavutil zlib")
else()
  set(PULSOR_ENGINE_PC_REQUIRES_PRIVATE "zlib")
endif()
foreach(_pc pulsor pulsor-engine)
  configure_file(cmake/${_pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
