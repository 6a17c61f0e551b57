# Installs the build into a scratch root, or packs it as a .deb and unpacks that, and checks
# that the tools and the manual pages land where a Linux system looks for them, that every page
# is compressed as Debian's policy asks (gzip -9n) and renders without a single groff warning,
# that the copyright file is there in Debian's machine-readable format, and that the installed
# tools run and carry none of the test build's hooks.
#
# Variables: MODE (install or deb), BUILD_DIR (the top of the build tree), WORK_DIR (scratch,
# emptied first), CONFIG (the build configuration), TOOLS (the tools this tree builds), GROFF.
# A deb run whose machine has no dpkg-deb prints "SKIPPED:" and passes as skipped.

foreach(var MODE BUILD_DIR WORK_DIR TOOLS)
  if(NOT ${var})
    message(FATAL_ERROR "install_test.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT GROFF)
  message(FATAL_ERROR "groff was not found when the build was configured; install groff "
                      "and reconfigure, so that the manual pages can be checked.")
endif()

find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "gzip is needed to read the installed manual pages")
endif()

set(PAGES share/man/man1/lnview.1.gz share/man/man1/lnorder.1.gz share/man/man1/lnerase.1.gz
          share/man/man1/lndos.1.gz share/man/man7/lndos.7.gz)
set(COPYRIGHT share/doc/lntools/copyright)
set(COPYRIGHT_FORMAT "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")

function(run what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${ARGN}\n${out}${err}")
  endif()
endfunction()

# The files under prefix, as installed or as unpacked from the package.
function(check_tree prefix)
  foreach(tool IN LISTS TOOLS)
    set(file ${prefix}/bin/${tool})
    if(NOT EXISTS ${file} OR IS_DIRECTORY ${file})
      message(FATAL_ERROR "${file} is missing")
    endif()
    # Help is the one run that needs no drive: exit code 2 and the tool's banner.
    execute_process(COMMAND ${file} /?
      RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 2 OR NOT out MATCHES "Version 0\\.10")
      message(FATAL_ERROR "${file} /? gave exit code ${result}:\n${out}${err}")
    endif()
  endforeach()
  if(NOT EXISTS ${prefix}/bin/lndos)
    message(FATAL_ERROR "${prefix}/bin/lndos is missing")
  endif()
  # The hooks that run a command before the change check and log the calls that change files
  # belong to the test build alone.
  file(GLOB programs ${prefix}/bin/*)
  foreach(file IN LISTS programs)
    foreach(variable LNDOS_BEFORE_CHANGE_CHECK LNDOS_CALL_LOG)
      file(STRINGS ${file} hook REGEX "${variable}")
      if(hook)
        message(FATAL_ERROR "${file} carries the test build's ${variable}")
      endif()
    endforeach()
  endforeach()
  foreach(page IN LISTS PAGES)
    if(NOT EXISTS ${prefix}/${page})
      message(FATAL_ERROR "${prefix}/${page} is missing")
    endif()
  endforeach()
  file(GLOB installed_pages ${prefix}/share/man/man*/*)
  foreach(file IN LISTS installed_pages)
    check_page(${file})
  endforeach()
  check_copyright(${prefix}/${COPYRIGHT})
  # Nothing else: no library or header of the build comes along.
  file(GLOB_RECURSE everything RELATIVE ${prefix} ${prefix}/*)
  foreach(file IN LISTS everything)
    if(NOT file MATCHES "^(bin/[^/]+|share/man/man[1-9]/[^/]+|${COPYRIGHT})$")
      message(FATAL_ERROR "${prefix}/${file} is installed, but belongs to no tool")
    endif()
  endforeach()
endfunction()

# A page as gzip -9n writes it (no file name, no time stamp, the best compression), whose text
# renders without a warning.
function(check_page file)
  if(NOT file MATCHES "\\.gz$")
    message(FATAL_ERROR "${file} is not compressed")
  endif()
  # ID1 ID2, deflate, no flags, a modification time of 0, XFL 2 (the slowest, best compression).
  file(READ ${file} header LIMIT 9 HEX)
  if(NOT header STREQUAL "1f8b08000000000002")
    message(FATAL_ERROR "${file} is not as gzip -9n writes it: its header is ${header}")
  endif()
  get_filename_component(name ${file} NAME_WLE)
  set(text ${WORK_DIR}/pages/${name})
  file(MAKE_DIRECTORY ${WORK_DIR}/pages)
  execute_process(COMMAND ${GZIP} -dc ${file} OUTPUT_FILE ${text} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip -dc ${file} failed (${result})")
  endif()
  execute_process(COMMAND ${GROFF} -ww -man -z ${text}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "groff -ww -man -z on ${file} (exit code ${result}):\n${out}${err}")
  endif()
endfunction()

# Debian's machine-readable copyright format: a header paragraph that names the format, then a
# Files paragraph with the holder and the licence; every line a field, a continuation line (a
# blank first, " ." for an empty line) or the empty line between paragraphs.
function(check_copyright file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing")
  endif()
  file(READ ${file} text)
  foreach(expected
      "Format: ${COPYRIGHT_FORMAT}\n" "\n\nFiles: *\n" "\nCopyright: 2026 the lntools authors\n"
      "\nLicense: Expat\n Permission is hereby granted, free of charge,"
      "\n .\n THE SOFTWARE IS PROVIDED \"AS IS\"")
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file} lacks '${expected}':\n${text}")
    endif()
  endforeach()
  if(NOT text MATCHES "^Format: ")
    message(FATAL_ERROR "${file} does not begin with its Format field:\n${text}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(NOT line STREQUAL "" AND NOT line MATCHES "^[A-Za-z][A-Za-z-]*: [^ ]" AND
       NOT line MATCHES "^ [^ ]")
      message(FATAL_ERROR "${file} has a line that is no field or continuation: '${line}'")
    endif()
  endforeach()
endfunction()

# cmake --install takes the configuration as --config, cpack as -C.
if(CONFIG)
  set(install_config --config ${CONFIG})
  set(cpack_config -C ${CONFIG})
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(MODE STREQUAL "install")
  run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/root
      ${install_config})
  check_tree(${WORK_DIR}/root)

elseif(MODE STREQUAL "deb")
  find_program(DPKG_DEB dpkg-deb)
  if(NOT DPKG_DEB)
    message("SKIPPED: dpkg-deb is not installed, so the package cannot be unpacked")
    return()
  endif()
  get_filename_component(cmake_bin_dir ${CMAKE_COMMAND} DIRECTORY)
  find_program(CPACK cpack HINTS ${cmake_bin_dir} NO_DEFAULT_PATH)
  if(NOT CPACK)
    find_program(CPACK cpack)
  endif()
  run("cpack" ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/pkg
      ${cpack_config})
  file(GLOB debs ${WORK_DIR}/pkg/*.deb)
  list(LENGTH debs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages, not one: ${debs}")
  endif()

  # The control fields that apt and dpkg show and resolve.
  execute_process(COMMAND ${DPKG_DEB} -f ${debs} Package Version Section Maintainer Depends
    RESULT_VARIABLE result OUTPUT_VARIABLE fields ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -f ${debs} failed:\n${err}")
  endif()
  foreach(expected
      "Package: lntools\n" "Version: 0.10.0\n" "Section: utils\n"
      "Maintainer: lntools authors <lntools@localhost>\n")
    string(FIND "${fields}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${debs} lacks the field line '${expected}':\n${fields}")
    endif()
  endforeach()
  if(NOT fields MATCHES "Depends:[^\n]*libc6")
    message(FATAL_ERROR "${debs} does not depend on libc6:\n${fields}")
  endif()

  run("dpkg-deb -x" ${DPKG_DEB} -x ${debs} ${WORK_DIR}/root)
  check_tree(${WORK_DIR}/root/usr)

else()
  message(FATAL_ERROR "MODE must be install or deb, not '${MODE}'")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
