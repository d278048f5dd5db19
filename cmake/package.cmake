# The man page is installed compressed, as Debian expects, where there is
# gzip; as it is elsewhere.
find_program(GZIP gzip)
# unprompt_gzip(FILE OUTPUT): FILE compressed to OUTPUT in the build
# folder, as it is made now and whenever FILE changes, so that an install
# finds it whatever was built.
function(unprompt_gzip file output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  execute_process(COMMAND ${GZIP} -9nc ${file} OUTPUT_FILE ${PROJECT_BINARY_DIR}/${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()
if(GZIP)
  unprompt_gzip(${PROJECT_SOURCE_DIR}/man/unprompt.1 unprompt.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/unprompt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES man/unprompt.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The licence, as Debian's machine-readable copyright file, and the news
# of each release as a Debian changelog, both where Debian keeps them.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NEWS)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^ISC License\n\nCopyright \\(c\\) ([^\n]*)\n\n" "" license_terms "${license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
set(license_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license_terms " ${license_terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: unprompt

Files: *
Copyright: ${license_holder}
License: ISC
${license_terms}")
set(UNPROMPT_MAINTAINER "unprompt developers <unprompt@example.invalid>")
set(UNPROMPT_RELEASE_DATE "Fri, 18 Dec 2026 12:00:00 +0000")
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS news)
list(REMOVE_AT news 0)
string(REPLACE ";" "\n" news "${news}")
file(WRITE ${PROJECT_BINARY_DIR}/changelog
"unprompt (${PROJECT_VERSION}) unstable; urgency=medium
${news}

 -- ${UNPROMPT_MAINTAINER}  ${UNPROMPT_RELEASE_DATE}
")
if(GZIP)
  unprompt_gzip(${PROJECT_BINARY_DIR}/changelog changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# cpack -G DEB: a Debian package installing under /usr.
set(CPACK_PACKAGE_NAME unprompt)
set(CPACK_PACKAGE_VENDOR "unprompt developers")
set(CPACK_PACKAGE_CONTACT "${UNPROMPT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "strip echoed commands from a session transcript")
set(CPACK_PACKAGE_DESCRIPTION "unprompt reads the captured transcript of an interactive session and
writes a clean copy: echoed command lines beginning with > or + are
dropped, comment text and command output pass, and in-band control
bytes switch a strip mode and join comments onto the line before.
It streams in constant memory and suits pipelines of any size.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

# The build for Windows (win64), cross-compiled with MinGW-w64 where it is
# installed: unprompt_win64_exe(NAME [FLAG...]) builds the one source
# file as NAME in the folder win64 of this one, and
# `cmake --build build --target win64-zip` makes the package for Windows
# users: unprompt.exe, the licence and the manual.
find_program(UNPROMPT_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(MANDOC mandoc)
set(UNPROMPT_WIN64_ZIP ${PROJECT_BINARY_DIR}/unprompt-${PROJECT_VERSION}-win64.zip)
function(unprompt_win64_exe name)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/win64/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/win64
    COMMAND ${UNPROMPT_MINGW_CXX} ${UNPROMPT_OUTSIDE_FLAGS} ${UNPROMPT_WIN64_JUMPS} ${ARGN} -o ${CMAKE_CURRENT_BINARY_DIR}/win64/${name}
      ${PROJECT_SOURCE_DIR}/cmd/unprompt.cpp
    DEPENDS ${PROJECT_SOURCE_DIR}/cmd/unprompt.cpp
    COMMENT "Building ${name} for Windows" VERBATIM)
  # Part of a plain build only where the tests need it.
  set(all)
  if(BUILD_TESTING)
    set(all ALL)
  endif()
  add_custom_target(${name}-build ${all} DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/win64/${name})
endfunction()
if(UNPROMPT_MINGW_CXX AND MANDOC)
  unprompt_win64_exe(unprompt.exe)
  set(zipdir ${PROJECT_BINARY_DIR}/win64-zip/unprompt-${PROJECT_VERSION})
  add_custom_command(OUTPUT ${UNPROMPT_WIN64_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/win64-zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zipdir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/win64/unprompt.exe ${zipdir}/unprompt.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${zipdir}/LICENSE.txt
    COMMAND ${MANDOC} -T html -O style=none ${PROJECT_SOURCE_DIR}/man/unprompt.1 > ${zipdir}/unprompt.html
    COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/win64-zip
      ${CMAKE_COMMAND} -E tar cf ${UNPROMPT_WIN64_ZIP} --format=zip unprompt-${PROJECT_VERSION}
    DEPENDS ${PROJECT_BINARY_DIR}/win64/unprompt.exe ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/man/unprompt.1
    COMMENT "Packing ${UNPROMPT_WIN64_ZIP}")
  add_custom_target(win64-zip DEPENDS ${UNPROMPT_WIN64_ZIP})
  add_dependencies(win64-zip unprompt.exe-build)
endif()

