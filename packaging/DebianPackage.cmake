# The Debian package, made from the install rules by `cpack -G DEB` in the build directory:
# varnok-midi-thru_VERSION_ARCH.deb, its library dependencies found by dpkg-shlibdeps, the
# program stripped, and the copyright file and changelog that Debian's policy asks for.
include(GNUInstallDirs)

set(VARNOK_PACKAGE varnok-midi-thru)
set(VARNOK_MAINTAINER "Varnok MIDI Thru maintainers <midi-thru@varnok.example>")
set(debian ${CMAKE_CURRENT_LIST_DIR}/debian)
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${VARNOK_PACKAGE})

# Installs FILE compressed as Debian wants it (gzip -9n: no name, no time stamp) into DESTINATION.
function(varnok_install_gzipped file destination)
  get_filename_component(name ${file} NAME)
  set(gz ${PROJECT_BINARY_DIR}/packaging/gz/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${file} ${gz}
    DEPENDS ${file}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(gz_${name} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()

# The changelog names this version; its date honours SOURCE_DATE_EPOCH, for builds that repeat.
string(TIMESTAMP VARNOK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${debian}/changelog.in ${changelog} @ONLY)
varnok_install_gzipped(${changelog} ${docdir})
varnok_install_gzipped(${CMAKE_CURRENT_LIST_DIR}/varnok-midi-thru.1 ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian}/copyright DESTINATION ${docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VARNOK_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VARNOK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI thru with channel and message filters")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${debian}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's platform plugins (X11, Wayland).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
