include(CMakePackageConfigHelpers)

install(TARGETS pulsor EXPORT PulsorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/pulsor/pulsor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pulsor)
install(EXPORT PulsorTargets NAMESPACE Pulsor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pulsor)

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
configure_file(cmake/pulsor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pulsor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pulsor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
