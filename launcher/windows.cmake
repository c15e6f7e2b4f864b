# Calvorinth.exe: the Windows layer over launcher_core, the icon resource, and the package
# archive and logo carried in the executable's data.
include(${CMAKE_SOURCE_DIR}/package/package_name.cmake)
enable_language(RC)

set(CALVORINTH_ICON ${CMAKE_SOURCE_DIR}/package/kovane.ico)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/ui/launcher.rc.in ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc @ONLY)

file(GLOB launcher_win_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/win/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*_win.cpp)
list(REMOVE_ITEM launcher_win_sources ${CMAKE_CURRENT_SOURCE_DIR}/src/win/box_win.cpp)
# The Windows layer once, for the shipped program and for the Wine tests' build.
add_library(launcher_win OBJECT ${launcher_win_sources})
target_include_directories(launcher_win PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/win)
target_link_libraries(launcher_win PUBLIC launcher_core)
# winhttp.dll and bcrypt.dll are loaded from System32 at run time, never imported.
set(launcher_win_libraries launcher_core user32 shell32 gdi32 advapi32 ole32 windowscodecs uuid ws2_32)

# A launcher built from a development package is marked as one, like its archive.
if(CALVORINTH_PACKAGE_DEVELOPMENT)
  set(launcher_name Calvorinth-development)
else()
  set(launcher_name Calvorinth)
endif()
add_executable(Calvorinth WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/src/win/box_win.cpp ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc)
target_link_libraries(Calvorinth PRIVATE launcher_win ${launcher_win_libraries})
target_link_options(Calvorinth PRIVATE -municode)
set_target_properties(Calvorinth PROPERTIES OUTPUT_NAME ${launcher_name})
# The test scripts read the shipped program's file name here.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/launcher-name.txt CONTENT "$<TARGET_FILE_NAME:Calvorinth>")

# The Wine tests' build: the same program, but its message boxes can be recorded to a file
# (tests/fixtures/box_log_win.cpp). Only the tests run it; it is never packaged.
add_executable(launcher_test_build WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/box_log_win.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc)
target_link_libraries(launcher_test_build PRIVATE launcher_win ${launcher_win_libraries})
target_link_options(launcher_test_build PRIVATE -municode)
set_target_properties(launcher_test_build PROPERTIES OUTPUT_NAME Calvorinth-test)

set(logo ${CMAKE_CURRENT_SOURCE_DIR}/ui/logo.jpg)
set(embedded ${CMAKE_CURRENT_SOURCE_DIR}/src/win/embedded_win.cpp)
target_compile_definitions(launcher_win PRIVATE
  CALVORINTH_PACKAGE_ZIP="${CALVORINTH_PACKAGE_ZIP}" CALVORINTH_LOGO_JPEG="${logo}")
set_source_files_properties(${embedded} PROPERTIES OBJECT_DEPENDS "${CALVORINTH_PACKAGE_ZIP};${logo}")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/launcher.rc PROPERTIES OBJECT_DEPENDS ${CALVORINTH_ICON})
add_dependencies(launcher_win calvorinth_package)

# A stand-in for adb.exe in the Wine tests: answers "version" like the real one.
add_executable(fake_adb tests/fixtures/fake_adb.cpp)
set_target_properties(fake_adb PROPERTIES OUTPUT_NAME adb)
# Test helper: posts the tray icon's click message, as the notification area would.
add_executable(tray_click WIN32 tests/fixtures/tray_click.cpp)
target_link_options(tray_click PRIVATE -municode)
# Test helper: the launcher's Platform-Tools download against a local server.
add_executable(http_fetch tests/fixtures/http_fetch.cpp)
target_include_directories(http_fetch PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/win)
target_link_libraries(http_fetch PRIVATE launcher_core)
target_link_options(http_fetch PRIVATE -municode)
# Test fixtures for DLL planting: a DLL that leaves a marker file beside itself when loaded,
# under the names of system DLLs the launcher uses; and a program that loads one the unsafe way.
foreach(planted winhttp bcrypt)
  add_library(planted_${planted} SHARED tests/fixtures/planted_dll.cpp)
  set_target_properties(planted_${planted} PROPERTIES OUTPUT_NAME ${planted} PREFIX "")
endforeach()
add_executable(dll_probe tests/fixtures/dll_probe.cpp)
target_link_options(dll_probe PRIVATE -municode)
# Test helper: reads a value of an INI-style file the way Windows does.
add_executable(ini_read tests/fixtures/ini_read.cpp)
target_link_options(ini_read PRIVATE -municode)
