# cmake --install: the library with its SONAME, the public headers, a
# pkg-config file and a CMake package (drvfb::drvfb), the CUPS filter and the
# PPD where CUPS looks for them, and the man pages (tools/ installs drvfb).
include(CMakePackageConfigHelpers)

# Where CUPS finds filters and PPDs, under the install prefix: with
# --prefix /usr these are CUPS's own directories (cups-config --serverbin and
# --datadir on Debian). Absolute paths may be given instead.
set(DRV_CUPS_SERVERBIN lib/cups CACHE PATH "CUPS program directory (filters in its filter/)")
set(DRV_CUPS_DATADIR share/cups CACHE PATH "CUPS data directory (PPDs in its model/)")

install(TARGETS drvfb EXPORT drvfbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/drvfb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT drvfbTargets NAMESPACE drvfb:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/drvfb)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/drvfbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/drvfbConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/drvfb)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/drvfbConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/drvfbConfig.cmake ${PROJECT_BINARY_DIR}/drvfbConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/drvfb)
configure_file(${PROJECT_SOURCE_DIR}/cmake/drvfb.pc.in ${PROJECT_BINARY_DIR}/drvfb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drvfb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(DRV_TOOLS)
  # The drvfb command itself is installed by tools/. The filter lives in
  # CUPS's own directory, so it finds the library by its absolute path.
  set_target_properties(rastertodrvfb PROPERTIES INSTALL_RPATH ${CMAKE_INSTALL_FULL_LIBDIR})
  install(TARGETS rastertodrvfb RUNTIME DESTINATION ${DRV_CUPS_SERVERBIN}/filter)
  if(TARGET drvfb_ppd)
    install(FILES ${PROJECT_BINARY_DIR}/filter/ppd/drvfb.ppd DESTINATION ${DRV_CUPS_DATADIR}/model/drvfb)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/man/drvfb.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/man/rastertodrvfb.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()
