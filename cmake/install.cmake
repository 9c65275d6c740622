# The installed layout and its packages.
#
#   {prefix}/lib/vellomi/vellomi, vellomi-serve   the programs; their real folder is APP_DIR
#   {prefix}/lib/vellomi/.vellomi-package         marks a packaged program (the package manager updates it)
#   {prefix}/lib/vellomi/web, 설명서.html          links into share/, so RES_DIR = APP_DIR holds them
#   {prefix}/share/vellomi/web/, 설명서.html       the screen and the help document
#   {prefix}/bin/vellomi, vellomi-serve           links to the programs
#   {prefix}/share/applications/vellomi.desktop
#   {prefix}/share/icons/hicolor/{size}/apps/vellomi.png (and scalable/apps/vellomi.svg)
#
# Every link is relative, so the same tree works under /usr (the .deb) and
# under ~/.local (the tarball). No uninstaller of the self-update's installer
# is laid down: a package manager owns this layout, and the self-update leaves
# it alone.
include(GNUInstallDirs)

set(VELLOMI_APP_SUBDIR lib/vellomi)
set(VELLOMI_SHARE_SUBDIR ${CMAKE_INSTALL_DATAROOTDIR}/vellomi)
set(VELLOMI_ICON_SIZES 16 24 32 48 64 128 256)
set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)

install(TARGETS vellomi vellomi-serve RUNTIME DESTINATION ${VELLOMI_APP_SUBDIR})
# Beside the programs: this is a packaged program, which the package manager
# updates (a build run has no such file).
file(WRITE ${CMAKE_BINARY_DIR}/vellomi-package "packaged\n")
install(FILES ${CMAKE_BINARY_DIR}/vellomi-package DESTINATION ${VELLOMI_APP_SUBDIR} RENAME .vellomi-package)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION ${VELLOMI_SHARE_SUBDIR}/web)
install(FILES ${PROJECT_SOURCE_DIR}/res/설명서.html DESTINATION ${VELLOMI_SHARE_SUBDIR})
install(FILES ${_linux}/vellomi.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
foreach(size ${VELLOMI_ICON_SIZES})
  install(FILES ${_linux}/icons/vellomi-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps RENAME vellomi.png)
endforeach()
install(FILES ${_linux}/icons/vellomi.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

# Relative links made at install time, under DESTDIR when one is given.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin")
  foreach(pair "bin/vellomi;../lib/vellomi/vellomi"
               "bin/vellomi-serve;../lib/vellomi/vellomi-serve"
               "lib/vellomi/web;../../share/vellomi/web"
               "lib/vellomi/설명서.html;../../share/vellomi/설명서.html")
    list(GET pair 0 link)
    list(GET pair 1 to)
    file(REMOVE "${root}/${link}")
    file(CREATE_LINK "${to}" "${root}/${link}" SYMBOLIC)
  endforeach()
]])

# Packages: a .deb for the system (under /usr) and a tarball that unpacks into
# a user folder such as ~/.local.
set(CPACK_PACKAGE_NAME vellomi)
set(CPACK_PACKAGE_VENDOR "Vellomi")
set(CPACK_PACKAGE_CONTACT "Vellomi")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "유튜브 영상과 자막, 댓글을 내 컴퓨터에 저장합니다")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME vellomi-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
# cpack runs in the build folder; its work and packages go under packages/.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (libwebkit2gtk-4.1-0 among them) are found by
# dpkg-shlibdeps; the tools are run, not linked, so they are named here.
# yt-dlp is no dependency: bookworm's own (2023.03.04) cannot run the engine's
# command line, and the engine installs the project's standalone build into
# the user's folder, checked against the release's sums, when none is found.
# A packaged one is only recommended from the oldest release that can run it
# (tools::OLDEST_USABLE_ENGINE), so apt never pulls in one too old.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libsecret is loaded when the keyring is first reached, so the libraries'
# own list does not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, fonts-nanum | fonts-noto-cjk, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yt-dlp (>= 2023.06.21), gnome-keyring | kwalletmanager, xdg-utils")

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
include(CPack)
