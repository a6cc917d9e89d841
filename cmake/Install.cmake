# Installation for callers: the driver libZKDRV100.so.<version> with its
# SONAME link and development link, the calculator plugins in the driver's
# private directory <libdir>/zkpps (where it loads them from) with the
# core library they share, the C header,
# a pkg-config file and a CMake package with imported targets:
#   pkg-config --cflags --libs zkpps      -> -I<prefix>/include -L<libdir> -lZKDRV100
#   find_package(zkpps) + zkpps::ZKDRV100 (and the plugins zkpps::ZKCAL062 ... zkpps::ZKCAL100)
include(CMakePackageConfigHelpers)

set(ZK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/zkpps")
set(ZK_INSTALL_CALCULATORDIR "${CMAKE_INSTALL_LIBDIR}/${ZK_CALCULATOR_DIR}")
install(TARGETS ZKDRV100 EXPORT zkppsTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" NAMELINK_COMPONENT Development)
# The core library the plugins share (the calculator run and the body-size
# tables) lies beside them (their RPATH is
# $ORIGIN).
install(TARGETS ${ZK_CALCULATORS} zk_calc_core EXPORT zkppsTargets
  LIBRARY DESTINATION "${ZK_INSTALL_CALCULATORDIR}")
install(FILES "${ZK_PUBLIC_HEADER}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# The pkg-config file finds its prefix from its own place, so an installed
# tree may be moved.
file(RELATIVE_PATH zk_pc_to_prefix "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" zk_pc_to_prefix "${zk_pc_to_prefix}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zkpps.pc.in" "${PROJECT_BINARY_DIR}/zkpps.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zkpps.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(EXPORT zkppsTargets NAMESPACE zkpps:: DESTINATION "${ZK_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/zkppsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/zkppsConfig.cmake" INSTALL_DESTINATION "${ZK_INSTALL_CMAKEDIR}"
  PATH_VARS ZK_INSTALL_CALCULATORDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zkppsConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zkppsConfig.cmake" "${PROJECT_BINARY_DIR}/zkppsConfigVersion.cmake"
  DESTINATION "${ZK_INSTALL_CMAKEDIR}")
