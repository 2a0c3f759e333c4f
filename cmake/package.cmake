# `make package`: a Debian package of the agent under /opt/skywatch3, with the
# example configuration as a configuration file of the package, the service
# unit and the directories the configuration names.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)  # cpack installs what is built; it builds nothing itself

install(TARGETS agent RUNTIME DESTINATION bin)
install(FILES etc/cfg.example.json DESTINATION etc RENAME cfg.json)
install(FILES etc/skywatch3-agent.service DESTINATION /lib/systemd/system)
install(DIRECTORY DESTINATION log)
install(DIRECTORY DESTINATION data/resend)
install(DIRECTORY DESTINATION data/resend_gray)
install(DIRECTORY DESTINATION plugin)

set(SW_PACKAGE_ROOT /opt/skywatch3)
set(SW_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
file(WRITE ${SW_PACKAGE_DIR}/conffiles "${SW_PACKAGE_ROOT}/etc/cfg.json\n")
# The whole installation lives under one root and its configuration beside it
# on purpose (operators copy the tree between hosts); lintian is told so.
file(WRITE ${SW_PACKAGE_DIR}/skywatch3-agent
     "skywatch3-agent: dir-or-file-in-opt\nskywatch3-agent: non-etc-file-marked-as-conffile\n")
install(FILES ${SW_PACKAGE_DIR}/skywatch3-agent DESTINATION /usr/share/lintian/overrides)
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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
