# A Debian package of the whole application tree, installed in one folder under /opt so
# that every companion path resolves exactly as in the build tree:
#   cmake --build <dir> --target package
set(ZARVO_INSTALL_ROOT "opt/zarvo-studio")

install(DIRECTORY "${ZARVO_TREE_DIR}/" DESTINATION "${ZARVO_INSTALL_ROOT}" USE_SOURCE_PERMISSIONS)

# The command on the PATH is a link into the tree, so the studio still finds its companions.
set(_link "${CMAKE_CURRENT_BINARY_DIR}/zarvo-studio-link")
file(CREATE_LINK "/${ZARVO_INSTALL_ROOT}/${ZARVO_APP_SUBDIR}/zarvo-studio" "${_link}" SYMBOLIC)
install(FILES "${_link}" DESTINATION usr/bin RENAME zarvo-studio)

install(FILES "${CMAKE_CURRENT_LIST_DIR}/zarvo-studio.desktop" DESTINATION usr/share/applications)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zarvo-studio.png" DESTINATION usr/share/icons/hicolor/256x256/apps)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zarvo-studio.xml" DESTINATION usr/share/mime/packages)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" DESTINATION usr/share/doc/zarvo-studio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvo-studio)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Editor and runner for the Zarvo MCMC engine")
set(CPACK_PACKAGE_DESCRIPTION "Zarvo Studio edits syntax files for the Zarvo MCMC engine, runs the engine,
shows its highlighted output and draws trace plots of every parameter with gnuplot.")
set(CPACK_PACKAGE_CONTACT "Zarvo Studio developers <support@zarvo-studio.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnuplot-nox | gnuplot-qt | gnuplot-x11")
set(CPACK_STRIP_FILES ON)
include(CPack)
