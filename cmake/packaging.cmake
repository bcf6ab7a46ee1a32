# What is installed beside the program, and the Debian package of it all.
#
# `cmake --install` puts the program into bin/, its manual page (gzipped)
# into share/man/man1/, and the copyright file and the changelog into
# share/doc/torsk/. `cpack -G DEB` in a release build directory makes the
# Debian package of the same files; its dependencies are computed by
# dpkg-shlibdeps (from dpkg-dev). The package is native: the project makes
# it itself, so its version is the project's and its changelog is
# share/doc/torsk/changelog.gz.

include(GNUInstallDirs)

set(TORSK_MAINTAINER "TORSK maintainers <maintainers@users.noreply.c-seed-0e4d8271.example>"
    CACHE STRING "Maintainer of the Debian package: a name and an address, as in \"Name <user@example.org>\"")
if(NOT TORSK_MAINTAINER MATCHES "^[^<>@,]*[^<>@, ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "TORSK_MAINTAINER is \"${TORSK_MAINTAINER}\": it must be a name and an address, "
                      "as in \"Name <user@example.org>\"")
endif()

# The release date is the one of the changelog's newest entry, whose version
# must be the project's: a new version needs its entry in packaging/changelog.
set(TORSK_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TORSK_CHANGELOG})
file(STRINGS ${TORSK_CHANGELOG} torsk_changelog_lines)
list(GET torsk_changelog_lines 0 torsk_changelog_head)
if(NOT torsk_changelog_head MATCHES "^torsk \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry \"torsk (VERSION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The newest entry of packaging/changelog is for version ${CMAKE_MATCH_1}, "
                      "the project's version is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
set(torsk_month_numbers Jan 01 Feb 02 Mar 03 Apr 04 May 05 Jun 06 Jul 07 Aug 08 Sep 09 Oct 10 Nov 11 Dec 12)
foreach(line IN LISTS torsk_changelog_lines)
  if(line MATCHES "^ -- .+>  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(torsk_day ${CMAKE_MATCH_1})
    set(torsk_month_name ${CMAKE_MATCH_2})
    set(torsk_year ${CMAKE_MATCH_3})
    list(FIND torsk_month_numbers ${torsk_month_name} torsk_month_at)
    if(torsk_month_at GREATER_EQUAL 0)
      math(EXPR torsk_month_at "${torsk_month_at} + 1")
      list(GET torsk_month_numbers ${torsk_month_at} torsk_month)
      if(torsk_day LESS 10)
        set(torsk_day 0${torsk_day})
      endif()
      set(TORSK_RELEASE_DATE ${torsk_year}-${torsk_month}-${torsk_day})
    endif()
    break()
  endif()
endforeach()
if(NOT TORSK_RELEASE_DATE)
  message(FATAL_ERROR "The newest entry of packaging/changelog has no trailer line \" -- Name <address>  Date\"")
endif()

# The manual page with the version and the date filled in, and the page and
# the changelog gzipped as Debian has them (best compression, no name or
# time stamp in the header, so that a rebuild gives the same bytes).
find_program(TORSK_GZIP gzip REQUIRED)
set(TORSK_MANUAL_PAGE ${CMAKE_CURRENT_BINARY_DIR}/docs/torsk.1)
configure_file(docs/torsk.1.in ${TORSK_MANUAL_PAGE} @ONLY)
configure_file(${TORSK_CHANGELOG} ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog COPYONLY)
set(torsk_gzipped)
foreach(file IN ITEMS ${TORSK_MANUAL_PAGE} ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${TORSK_GZIP} -9 -n -f -k ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND torsk_gzipped ${file}.gz)
endforeach()
add_custom_target(torsk_docs ALL DEPENDS ${torsk_gzipped})

install(TARGETS torsk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TORSK_MANUAL_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME torsk)
set(CPACK_PACKAGE_VENDOR "TORSK maintainers")
set(CPACK_PACKAGE_CONTACT "${TORSK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TORSK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "delete files for good, with DOS file patterns")
set(CPACK_PACKAGE_DESCRIPTION [[
torsk deletes the files that match DOS file patterns (* and ?), can
walk subdirectories and remove the ones it emptied, selects by date window,
zero length or absence from a reference directory, asks y/N per item, and
can destroy a file's contents before deleting it: keystream from its own
stream cipher, then the complement, read-back verify, rename to a
one-character name, truncate, delete.]])
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_modes.cmake)
set(CPACK_GENERATOR DEB)
include(CPack)
