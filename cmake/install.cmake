# Installation and the Debian package: the tools, the manual pages of man/ (the tools' and the
# host DOS's), the copyright file, and a .deb that CPack builds from the same install rules.
include(GNUInstallDirs)

# Each tool installs once its target exists, so the tree builds and installs at every stage.
foreach(tool lnview lnorder lnerase)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages are installed compressed, as Debian's policy asks: gzip -9n, so that the same page
# gives the same bytes whenever and wherever it is built.
find_program(LN_GZIP gzip REQUIRED)
file(GLOB LN_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
set(LN_COMPRESSED_PAGES "")
foreach(page IN LISTS LN_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(copy ${CMAKE_BINARY_DIR}/man/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${copy}
    COMMAND ${LN_GZIP} -9nf ${copy}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${name}"
    VERBATIM)
  list(APPEND LN_COMPRESSED_PAGES ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${LN_COMPRESSED_PAGES})

# Debian's machine-readable copyright file, made from LICENSE so that the two cannot disagree:
# the holder from its copyright line, and the permission notice after it as the License
# paragraph's text, each line indented by one blank and each empty line written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE LN_LICENSE)
if(NOT LN_LICENSE MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' followed by the notice")
endif()
set(LN_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" LN_LICENSE_TEXT)
string(REPLACE "\n" "\n " LN_LICENSE_TEXT "${LN_LICENSE_TEXT}")
string(REPLACE "\n \n" "\n .\n" LN_LICENSE_TEXT "${LN_LICENSE_TEXT}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lntools

Files: *
Copyright: ${LN_COPYRIGHT_HOLDER}
License: Expat
 ${LN_LICENSE_TEXT}
" @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# lndos, the host DOS's own command.
if(TARGET lndos)
  install(TARGETS lndos RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
# it is missing, the C library is named by hand (the programs carry their C++ runtime).
find_program(LN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
