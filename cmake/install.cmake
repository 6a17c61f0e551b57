# Installation and the Debian package: the three tools, their manual pages and the page of the
# host DOS that they run on, and a .deb that CPack builds from the same install rules.
include(GNUInstallDirs)

# Each tool installs once its target exists, so the tree builds and installs at every stage.
foreach(tool lnview lnorder lnerase)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES
    ${PROJECT_SOURCE_DIR}/man/lnview.1
    ${PROJECT_SOURCE_DIR}/man/lnorder.1
    ${PROJECT_SOURCE_DIR}/man/lnerase.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/lndos.7
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)

# lndos, the host DOS's own command (its target is lndos_command: lndos is the library).
if(TARGET lndos_command)
  install(TARGETS lndos_command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/lndos.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Installing and packing take what the build made and build nothing themselves: a package is
# made from a finished build, and a pack run while tests run must not relink the programs under
# them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lntools)
set(CPACK_PACKAGE_VERSION 0.10.0)
set(CPACK_PACKAGE_VENDOR "lntools authors")
set(CPACK_PACKAGE_CONTACT "lntools authors <lntools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "list, sort and delete VFAT long file names on FAT12/FAT16 images")
# The long description in lines of Debian's width.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "lnview lists a directory with its VFAT long file names in code page 932,"
  "lnorder sorts a directory in place with every long name moving with its"
  "file, and lnerase deletes a file together with its long-name entries."
  "They work below the file system, on disk images and block devices named"
  "in the environment.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lntools authors <lntools@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mtools, dosfstools")
# dpkg-shlibdeps reads only the local package database, so it works without a network; where
# it is missing, the run-time libraries of a C++ program are named by hand.
find_program(LN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
