# Installation layout and the Debian package.
#
# cmake --install puts the program in bin/, the manual page in share/man/man1/, the plot scripts
# with their shared code in share/settle/ (they find it beside themselves), and the README, the
# reference, the examples and the copyright under share/doc/settle/. CPack builds the package
# from the same rules; packaging/compress_docs.cmake then compresses what Debian wants compressed,
# and packaging/directory_modes.cmake gives every directory the mode Debian wants, whatever the
# umask.
include(GNUInstallDirs)

set(SETTLE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/settle)
set(SETTLE_SCRIPT_DIR ${CMAKE_INSTALL_DATADIR}/settle)

install(TARGETS settle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/settle.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The scripts that a user calls are executable; the code they share is not.
file(GLOB SETTLE_PLOT_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/plot_*.R)
file(GLOB SETTLE_R_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.R)
list(REMOVE_ITEM SETTLE_R_SOURCES ${SETTLE_PLOT_SCRIPTS})
install(PROGRAMS ${SETTLE_PLOT_SCRIPTS} DESTINATION ${SETTLE_SCRIPT_DIR})
install(FILES ${SETTLE_R_SOURCES} DESTINATION ${SETTLE_SCRIPT_DIR})

# The README links into docs/, so the reference keeps that folder beside it.
file(GLOB SETTLE_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
     ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_SOURCE_DIR}/packaging/changelog DESTINATION ${SETTLE_DOC_DIR})
install(FILES ${SETTLE_DOCS} DESTINATION ${SETTLE_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/default.ini ${PROJECT_SOURCE_DIR}/examples/fit.ini
              ${PROJECT_SOURCE_DIR}/examples/observed.txt ${PROJECT_SOURCE_DIR}/examples/cohort.ini
              ${PROJECT_SOURCE_DIR}/examples/cohort_observed.txt
              ${PROJECT_SOURCE_DIR}/examples/cohort_counts.txt
        DESTINATION ${SETTLE_DOC_DIR}/examples)

# Dependencies beyond those of the program's shared libraries, which dpkg-shlibdeps finds when it
# is installed (Debian dpkg-dev). A library linked later adds its package here when dpkg-shlibdeps
# cannot see it, for instance "libnlopt-cxx0".
set(SETTLE_DEB_EXTRA_DEPENDS "" CACHE STRING "Further Depends of the Debian package, comma-separated")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME settle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "settle maintainers")
set(CPACK_PACKAGE_CONTACT "settle maintainers <maintainers@users.noreply.c-seed-ad5f50bf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "when and where a swimming marine larva should settle")
# Debian shows each line of the description as it stands: keep them short.
set(CPACK_PACKAGE_DESCRIPTION
    "A console program for a stochastic dynamic programme of larval
settlement: a larva with an energy reserve stays in the plankton or
searches the substrate, and settles on substrate with adult conspecifics
or on biofilmed substrate, or rejects it. settle solves the programme by
backward induction, simulates replicate cohorts that follow the best
decisions, and fits ten parameters to observed settlement proportions.
R scripts draw the results.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/compress_docs.cmake
                             ${PROJECT_SOURCE_DIR}/packaging/directory_modes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(SETTLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SETTLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${SETTLE_DEB_EXTRA_DEPENDS}")
else()
  # Without dpkg-shlibdeps, the C++ runtime's packages and NLopt's as Debian 12 builds them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libnlopt0 (>= 2.7)")
  if(SETTLE_DEB_EXTRA_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${SETTLE_DEB_EXTRA_DEPENDS}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "r-base-core, r-cran-ggplot2")
include(CPack)
