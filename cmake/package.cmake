# `make package`: a Debian package of the agent under /opt/skywatch3, with the
# example configuration as a configuration file of the package, the service
# unit, the manual page and the maintainer scripts that make the directories
# the configuration names and enable the unit (packaging/debian).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)  # cpack installs what is built; it builds nothing itself

install(TARGETS agent RUNTIME DESTINATION bin)
# 0640: the file may hold the transfer token.
install(FILES etc/cfg.example.json DESTINATION etc RENAME cfg.json PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES etc/skywatch3-agent.service DESTINATION /lib/systemd/system)
# Alert rules and dashboards, when the tree has them (looked for at configure time).
foreach(share_dir prometheus grafana)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/etc/${share_dir})
    install(DIRECTORY etc/${share_dir} DESTINATION share)
  endif()
endforeach()

set(SW_PACKAGE_ROOT /opt/skywatch3)
set(SW_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
file(WRITE ${SW_PACKAGE_DIR}/conffiles "${SW_PACKAGE_ROOT}/etc/cfg.json\n")
install(FILES packaging/debian/lintian-overrides DESTINATION /usr/share/lintian/overrides RENAME skywatch3-agent)
# Gzipped at configure time; an edit of the source configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/agent.1)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/agent.1 OUTPUT_FILE ${SW_PACKAGE_DIR}/agent.1.gz)
install(FILES ${SW_PACKAGE_DIR}/agent.1.gz DESTINATION share/man/man1)
string(TIMESTAMP SW_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${SW_PACKAGE_DIR}/changelog
     "skywatch3-agent (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
     " -- skywatch3 agent team <agent@skywatch3.example.org>  ${SW_PACKAGE_DATE}\n")
execute_process(COMMAND gzip -9nf ${SW_PACKAGE_DIR}/changelog)
install(FILES ${SW_PACKAGE_DIR}/changelog.gz etc/copyright DESTINATION /usr/share/doc/skywatch3-agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skywatch3-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${SW_PACKAGE_ROOT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host monitoring agent")
set(CPACK_PACKAGE_DESCRIPTION "Measures the host and sends the values to the transfer\n tier it finds through ZooKeeper.")
set(CPACK_PACKAGE_CONTACT "skywatch3 agent team <agent@skywatch3.example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The helpers the maintainer scripts call; they still work without them (a forced installation).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
if(SW_LINKER_PACKS_RELOCS)
  # dpkg-shlibdeps reads symbols only, not the loader feature packed relocations need.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.36)")
endif()
set(SW_MAINTAINER_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${SW_PACKAGE_DIR}/conffiles ${SW_MAINTAINER_SCRIPTS}/postinst
    ${SW_MAINTAINER_SCRIPTS}/prerm ${SW_MAINTAINER_SCRIPTS}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
