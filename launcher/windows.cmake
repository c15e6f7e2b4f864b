# Calvorinth.exe: the Windows layer over launcher_core, the icon resource, and the package
# archive and logo carried in the executable's data.
include(${CMAKE_SOURCE_DIR}/package/package_name.cmake)
enable_language(RC)

set(CALVORINTH_ICON ${CMAKE_SOURCE_DIR}/package/kovane.ico)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/ui/launcher.rc.in ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc @ONLY)

file(GLOB launcher_win_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/win/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*_win.cpp)
add_executable(Calvorinth WIN32 ${launcher_win_sources} ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc)
target_include_directories(Calvorinth PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/win)
target_link_libraries(Calvorinth PRIVATE launcher_core user32 shell32 gdi32 advapi32 winhttp ole32 windowscodecs uuid
  ws2_32)
target_link_options(Calvorinth PRIVATE -municode)
set_target_properties(Calvorinth PROPERTIES OUTPUT_NAME Calvorinth)

set(logo ${CMAKE_CURRENT_SOURCE_DIR}/ui/logo.jpg)
set(embedded ${CMAKE_CURRENT_SOURCE_DIR}/src/win/embedded_win.cpp)
target_compile_definitions(Calvorinth PRIVATE
  CALVORINTH_PACKAGE_ZIP="${CALVORINTH_PACKAGE_ZIP}" CALVORINTH_LOGO_JPEG="${logo}")
set_source_files_properties(${embedded} PROPERTIES OBJECT_DEPENDS "${CALVORINTH_PACKAGE_ZIP};${logo}")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/launcher.rc PROPERTIES OBJECT_DEPENDS ${CALVORINTH_ICON})
add_dependencies(Calvorinth calvorinth_package)

# A stand-in for adb.exe in the Wine tests: answers "version" like the real one.
add_executable(fake_adb tests/fixtures/fake_adb.cpp)
set_target_properties(fake_adb PROPERTIES OUTPUT_NAME adb)
# Test helper: posts the tray icon's click message, as the notification area would.
add_executable(tray_click WIN32 tests/fixtures/tray_click.cpp)
target_link_options(tray_click PRIVATE -municode)
