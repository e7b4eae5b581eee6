# What `cmake --install` puts where (GNUInstallDirs under CMAKE_INSTALL_PREFIX),
# the manual pages and the Debian package that CPack builds from the same
# install (cpack -G DEB in the build folder).
include(GNUInstallDirs)

install(TARGETS vpc omftool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The DOS program is data for the host: vpc --x86 runs a copy on drive C:.
install(FILES ${ROMSMITH_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/romsmith)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/design.md
              ${PROJECT_SOURCE_DIR}/docs/omftool.md ${PROJECT_SOURCE_DIR}/docs/operator.md
              ${PROJECT_SOURCE_DIR}/docs/vpc.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/vpc ${PROJECT_SOURCE_DIR}/tools/completion/omftool
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The manual pages are made from the programs' own texts at build time
# (tools/man/pages.sh), so they say what this build's programs do.
option(ROMSMITH_MANPAGES "Build and install the manual pages (help2man, lowdown)" ON)
if(ROMSMITH_MANPAGES)
  find_program(HELP2MAN help2man REQUIRED)
  find_program(LOWDOWN lowdown REQUIRED)
  set(ROMSMITH_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  set(ROMSMITH_MAN_PAGES ${ROMSMITH_MAN_DIR}/vpc.1 ${ROMSMITH_MAN_DIR}/omftool.1
                         ${ROMSMITH_MAN_DIR}/romsmith.8)
  file(GLOB MAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/* ${PROJECT_SOURCE_DIR}/tools/man/*)
  add_custom_command(
    OUTPUT ${ROMSMITH_MAN_PAGES} ${ROMSMITH_MAN_DIR}/vpc.1.gz ${ROMSMITH_MAN_DIR}/omftool.1.gz
           ${ROMSMITH_MAN_DIR}/romsmith.8.gz
    COMMAND ${PROJECT_SOURCE_DIR}/tools/man/pages.sh $<TARGET_FILE:vpc> $<TARGET_FILE:omftool>
            ${PROJECT_VERSION} ${ROMSMITH_MAN_DIR}
    DEPENDS vpc omftool ${MAN_SOURCES} ${PROJECT_SOURCE_DIR}/docs/operator.md
    COMMENT "Manual pages vpc(1), omftool(1), romsmith(8)"
    VERBATIM)
  add_custom_target(manpages ALL DEPENDS ${ROMSMITH_MAN_PAGES})
  install(FILES ${ROMSMITH_MAN_DIR}/vpc.1.gz ${ROMSMITH_MAN_DIR}/omftool.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${ROMSMITH_MAN_DIR}/romsmith.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME romsmith)
set(CPACK_PACKAGE_VENDOR "Norvale Kestrel Systems")
set(CPACK_PACKAGE_CONTACT "ROMSMITH maintainers <romsmith@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "BIOS flash update utility, the virtual PC it runs in, and its update-file tool")
set(CPACK_PACKAGE_DESCRIPTION
    "ROMSMITH.EXE reprograms a PC mainboard's system BIOS in flash from an update file; vpc runs it on a virtual PC on Linux, and omftool builds and inspects its update files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the programs link (libpng, libstdc++, ...) as dpkg-shlibdeps
# names them, and libunicorn, which vpc loads only for --x86 and
# dpkg-shlibdeps therefore cannot see; the architecture is dpkg's own.
# vpc --screen-image draws with the VGA font that console-data ships.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libunicorn${UNICORN_MAJOR}, console-data")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)

if(BUILD_TESTING)
  if(ROMSMITH_MANPAGES)
    add_test(NAME ManualPages.RenderWithoutWarnings
             COMMAND ${PROJECT_SOURCE_DIR}/tools/man/lint.sh ${ROMSMITH_MAN_PAGES})
  endif()
  add_test(NAME BashCompletion.OffersTheProgramsWords
           COMMAND ${PROJECT_SOURCE_DIR}/tools/completion/check.sh $<TARGET_FILE_DIR:vpc>)
endif()
