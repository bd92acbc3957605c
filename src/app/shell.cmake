# The tray program's Qt Widgets shell: tray menu or fallback window, the MIDI
# helper panel, the remote-script installer and the program's resources.

set(CMAKE_AUTOMOC ON)

add_library(vantora_shell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/AppDelegate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AppDelegate.h
  ${CMAKE_CURRENT_SOURCE_DIR}/DesktopShell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DesktopShell.h
  ${CMAKE_CURRENT_SOURCE_DIR}/FallbackWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FallbackWindow.h
  ${CMAKE_CURRENT_SOURCE_DIR}/MidiHelperViewController.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MidiHelperViewController.h
  ${CMAKE_CURRENT_SOURCE_DIR}/QtInstallerDialogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/QtInstallerDialogs.h
  ${CMAKE_CURRENT_SOURCE_DIR}/RemoteScriptInstaller.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RemoteScriptInstaller.h
  ${CMAKE_CURRENT_SOURCE_DIR}/ResourceLocator.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ResourceLocator.h
  ${CMAKE_CURRENT_SOURCE_DIR}/VantoraIcon.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/VantoraIcon.h
)
# The icon is built into the program, so the tray always has one.
qt_add_resources(vantora_shell vantora_shell_icon
  PREFIX /vantora
  BASE ${PROJECT_SOURCE_DIR}/resources/icons
  FILES ${PROJECT_SOURCE_DIR}/resources/icons/VantoraIcon.svg)
target_include_directories(vantora_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_features(vantora_shell PUBLIC cxx_std_20)
target_link_libraries(vantora_shell PUBLIC Qt6::Widgets Qt6::Svg vantora_bridge vantora_app_core vantora_qtqueue)

# The resources beside the program in the build tree, as they are found at run time
# (<program dir>/resources). Refreshed on every build.
add_custom_target(vantora_resources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR}/resources
  COMMENT "Copying the program's resources"
  VERBATIM)
add_dependencies(vantora_shell vantora_resources)

# Installed tree: bin/vantora-desktop, share/vantora-desktop (the resources),
# the .desktop entry and the icon where desktops look for them.
include(GNUInstallDirs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vantora-desktop
  PATTERN "vantora-desktop.desktop" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/resources/vantora-desktop.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/VantoraIcon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME vantora-desktop.svg)

# The program target is defined after this file; its install rule waits for it.
function(vantora_install_program)
  if(TARGET vantora-desktop)
    install(TARGETS vantora-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
cmake_language(DEFER CALL vantora_install_program)
