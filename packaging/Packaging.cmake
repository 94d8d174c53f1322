# Installation, and the Debian packages built from it with `cpack -G DEB`:
# quillmoot (the daemon, its unit, its man page and the shipped defaults) and
# quillmoot-console (the Qt console, which a headless server does not need).
include(GNUInstallDirs)

install(TARGETS quillmootd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT daemon)
install(DIRECTORY data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmoot COMPONENT daemon)
# The browser page, as the build put it together (QM_WEB_DIR points here).
install(DIRECTORY ${PROJECT_BINARY_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmoot/web COMPONENT daemon)
install(FILES packaging/quillmootd.service DESTINATION lib/systemd/system COMPONENT daemon)
install(FILES packaging/default-quillmoot DESTINATION /etc/default RENAME quillmoot COMPONENT daemon)
install(TARGETS quillmoot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
# The console in the desktop's menus.
install(FILES packaging/quillmoot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT console)
install(FILES packaging/icons/quillmoot.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT console)

# The operator's tool goes with the daemon it talks to.
install(TARGETS quillmootctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT daemon)

# The man pages are written in Markdown; without go-md2man the build goes on
# without them (the package script requires it).
find_program(GO_MD2MAN go-md2man)
if(GO_MD2MAN)
  set(man_pages)
  # page:component
  foreach(entry quillmootd.8:daemon quillmootctl.1:daemon quillmoot.1:console)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 page)
    list(GET parts 1 component)
    string(REGEX REPLACE ".*\\." "" section ${page})
    set(man_page ${CMAKE_CURRENT_BINARY_DIR}/${page})
    add_custom_command(OUTPUT ${man_page}.gz
      COMMAND ${GO_MD2MAN} -in ${PROJECT_SOURCE_DIR}/packaging/${page}.md -out ${man_page}
      COMMAND gzip -9nf ${man_page}
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page}.md
      COMMENT "Writing the man page ${page}")
    install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
    list(APPEND man_pages ${man_page}.gz)
  endforeach()
  add_custom_target(man_page ALL DEPENDS ${man_pages})
else()
  message(STATUS "go-md2man not found: the man pages are not built")
endif()

# Each package's copyright and changelog, where Debian's policy puts them.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog
  COMMAND gzip -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
foreach(entry daemon:quillmoot console:quillmoot-console)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 component)
  list(GET parts 1 package)
  install(FILES packaging/debian/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME quillmoot)
set(CPACK_PACKAGE_VENDOR "Quillmoot")
# The project has no mail domain of its own yet: a reserved example domain
# rather than a host that cannot be one (localhost).
set(CPACK_PACKAGE_CONTACT "Quillmoot developers <developers@quillmoot.example>")
# The debugging symbols stay in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL daemon console)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DAEMON_PACKAGE_NAME quillmoot)
# deb-systemd-helper and deb-systemd-invoke come with init-system-helpers,
# which is essential.
set(CPACK_DEBIAN_DAEMON_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_DAEMON_DESCRIPTION
    "multi-user text chat server for small communities\nPeople connect with a plain terminal client (telnet, netcat, PuTTY), pick a\nnickname and talk in channels. This package holds the daemon quillmootd,\nits systemd unit, and quillmootctl, which operates the running service. The\nservice is not enabled when the package is installed.")
set(CPACK_DEBIAN_DAEMON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME quillmoot-console)
# The console seeds its data directory from the daemon package's defaults.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "quillmoot (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "operator console for the Quillmoot chat server\nThe Quillmoot chat server with its Qt 6 window: the log, the settings, the\nbans, the accounts and the IRC link.")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION net)

include(CPack)
