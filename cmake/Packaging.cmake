# `cpack -G DEB` in the build folder: a Debian package of the program, its resources, the
# .desktop entry, the icons, the manual page and the AppStream metadata, installed under /usr.
# dpkg-shlibdeps works out the libraries the package depends on; the Qt platform plugins are
# loaded at run time, so they are named. lintian accepts the result without errors or warnings.
#
# The PNG icons in resources/package/icons are VantoraIcon.svg rendered at their sizes:
#   rsvg-convert -w N -h N resources/icons/VantoraIcon.svg -o .../NxN/vantora-desktop.png

include(GNUInstallDirs)

# The Debian revision of this packaging; with it the package is not "native" and carries
# changelog.Debian.gz.
set(VANTORA_DEB_RELEASE 1)
set(vantora_package_src ${PROJECT_SOURCE_DIR}/resources/package)
set(vantora_package_out ${CMAKE_BINARY_DIR}/package)
set(vantora_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vantora-desktop)

configure_file(${vantora_package_src}/changelog.Debian.in ${vantora_package_out}/changelog.Debian @ONLY)
configure_file(${vantora_package_src}/com.vantora.desktop.metainfo.xml.in
               ${vantora_package_out}/com.vantora.desktop.metainfo.xml @ONLY)

# Debian wants both compressed with gzip -9n (no name, no time stamp: the same bytes every build).
find_program(VANTORA_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${vantora_package_out}/changelog.Debian.gz ${vantora_package_out}/vantora-desktop.1.gz
  COMMAND ${VANTORA_GZIP} -9n -c ${vantora_package_out}/changelog.Debian > ${vantora_package_out}/changelog.Debian.gz
  COMMAND ${VANTORA_GZIP} -9n -c ${vantora_package_src}/vantora-desktop.1 > ${vantora_package_out}/vantora-desktop.1.gz
  DEPENDS ${vantora_package_out}/changelog.Debian ${vantora_package_src}/vantora-desktop.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(vantora_package_files ALL
  DEPENDS ${vantora_package_out}/changelog.Debian.gz ${vantora_package_out}/vantora-desktop.1.gz)

install(FILES ${vantora_package_out}/vantora-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vantora_package_src}/copyright ${vantora_package_out}/changelog.Debian.gz
        DESTINATION ${vantora_doc_dir})
install(FILES ${vantora_package_out}/com.vantora.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${vantora_package_src}/vantora-desktop.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vantora-desktop)
foreach(size 48 64 128)
  install(FILES ${vantora_package_src}/icons/${size}x${size}/vantora-desktop.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

set(CPACK_PACKAGE_NAME "vantora-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Vantora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Play your DAW from the Vantora Studio controller app")
set(CPACK_PACKAGE_CONTACT "Vantora Desktop developers <desktop@vantora.invalid>")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# Written as they are into CPackConfig.cmake, so quotes in the description stay quotes.
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VANTORA_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Merged with what dpkg-shlibdeps finds: the X11/Wayland platform plugins and the SVG image
# plugin are not linked, Qt loads them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The ALSA sequencer needs nothing beyond libasound2; aconnect (alsa-utils) connects its port.
# Without a sequencer, or for a DAW that sees only JACK ports, the source needs a JACK server:
# PipeWire's JACK library on a PipeWire desktop, else jackd2 (a JACK studio has it already).
# "Documentation" opens the guide with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "alsa-utils, pipewire-jack | jackd2, xdg-utils")
# A patchbay that keeps connections on PipeWire and JACK.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qpwgraph")
# Debian's control format: lines of at most 80 characters, one space in front (CPack adds it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vantora Desktop receives the OSC messages of the Vantora Studio app on a phone
or tablet over the local network, and plays its notes, pitch bends and
controller moves on a virtual MIDI source named \"Vantora Studio\" (ALSA
sequencer or JACK) that a DAW records from. Other messages are relayed to a
helper on the same computer. It lives in the system tray, or runs headless.")

include(CPack)
