# A Debian package of the whole application tree, installed in one folder under /opt so
# that every companion path resolves exactly as in the build tree. Built by ./package.sh.
set(ZARVO_INSTALL_ROOT "opt/zarvo-studio")

install(DIRECTORY "${ZARVO_TREE_DIR}/" DESTINATION "${ZARVO_INSTALL_ROOT}" USE_SOURCE_PERMISSIONS)

# The tree's programs are copied as files, which CPack does not strip; strip them here so the
# package carries no debugging symbols. The gnuplot entry is a link to the system's program
# and is left alone.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZARVO_INSTALL_ROOT}\")
  foreach(_program zarvo zarvo-beta zarvo-nightly zarvo-updater ${ZARVO_APP_SUBDIR}/zarvo-studio)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                            --remove-section=.note \"\${_root}/\${_program}\"
                    RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR \"Could not strip \${_program}\")
    endif()
  endforeach()
")

# The command on the PATH is a link into the tree, so the studio still finds its companions.
set(_link "${CMAKE_CURRENT_BINARY_DIR}/zarvo-studio-link")
file(CREATE_LINK "/${ZARVO_INSTALL_ROOT}/${ZARVO_APP_SUBDIR}/zarvo-studio" "${_link}" SYMBOLIC)
install(FILES "${_link}" DESTINATION usr/bin RENAME zarvo-studio)

install(FILES "${CMAKE_CURRENT_LIST_DIR}/zarvo-studio.desktop" DESTINATION usr/share/applications)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zarvo-studio.png" DESTINATION usr/share/icons/hicolor/256x256/apps)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zarvo-studio.xml" DESTINATION usr/share/mime/packages)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" DESTINATION usr/share/doc/zarvo-studio)

# Debian keeps the change log and the manual page compressed, without names or time stamps,
# so that the same sources give the same package.
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/packaging")
foreach(_source changelog zarvo-studio.1)
  set(_compressed "${CMAKE_CURRENT_BINARY_DIR}/packaging/${_source}.gz")
  execute_process(COMMAND gzip -9nc "${CMAKE_CURRENT_LIST_DIR}/${_source}"
                  OUTPUT_FILE "${_compressed}" COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${_source}")
endforeach()
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz" DESTINATION usr/share/doc/zarvo-studio)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/zarvo-studio.1.gz" DESTINATION usr/share/man/man1)

# An application that keeps its companions in one folder of its own lives under /opt by
# design; the override says so to lintian, which expects Debian's own packages elsewhere.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides" DESTINATION usr/share/lintian/overrides
        RENAME zarvo-studio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvo-studio)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Editor and runner for the Zarvo MCMC engine")
set(CPACK_PACKAGE_DESCRIPTION "Zarvo Studio edits syntax files for the Zarvo MCMC engine,
runs the engine, shows its highlighted output and draws trace plots of
every parameter with gnuplot.")
set(CPACK_PACKAGE_CONTACT "Zarvo Studio developers <support@zarvo-studio.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-nox | gnuplot-qt | gnuplot-x11")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
