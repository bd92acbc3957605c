# `cpack -G DEB` in the build folder: a Debian package of the program, its resources, the
# .desktop entry and the icon, installed under /usr. dpkg-shlibdeps works out the libraries
# the package depends on; the Qt platform plugins are loaded at run time, so they are named.

set(CPACK_PACKAGE_NAME "vantora-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Vantora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Play your DAW from the Vantora Studio controller app")
set(CPACK_PACKAGE_CONTACT "Vantora Desktop developers <desktop@vantora.invalid>")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Merged with what dpkg-shlibdeps finds: the X11/Wayland platform plugins and the SVG image
# plugin are not linked, Qt loads them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# A JACK server for machines without the ALSA sequencer.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, qpwgraph")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Play your DAW from the Vantora Studio controller app.\n\
Vantora Desktop receives the controller's OSC messages over the local network and plays\n\
them on a virtual MIDI source named \"Vantora Studio\" (ALSA sequencer or JACK). Other\n\
messages are relayed to a helper on the same computer. It lives in the system tray.")

include(CPack)
