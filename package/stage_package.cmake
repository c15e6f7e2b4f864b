# Lays out the package's generated files and the packer's list (run at build time with -P).
# Inputs: APP_DIR (the Windows bridge folder), SOURCE_DIR, OUT_DIR, DEVELOPMENT (ON/OFF),
# EXTRA ("name|path;..." for components that other builds supply).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT_DIR}/stage)
file(MAKE_DIRECTORY ${OUT_DIR}/stage/vendor)
set(stage ${OUT_DIR}/stage)

# A licence paragraph ("License: NAME" and its indented lines) from a Debian copyright file.
function(debian_license file name out)
  file(READ ${file} content)
  string(REPLACE "." "\\." pattern "${name}")
  string(REGEX MATCH "\nLicense: ${pattern}\n( [^\n]*\n)+" paragraph "${content}")
  if(paragraph STREQUAL "")
    message(FATAL_ERROR "no '${name}' licence text in ${file}")
  endif()
  string(REGEX REPLACE "^\nLicense: [^\n]*\n" "" paragraph "${paragraph}")
  string(REGEX REPLACE "(^|\n) " "\\1" paragraph "${paragraph}")
  string(REPLACE "\n.\n" "\n\n" paragraph "${paragraph}")
  set(${out} "${paragraph}" PARENT_SCOPE)
endfunction()

# Files of the package: "archive name|source".
set(files "bridge.exe|${APP_DIR}/bridge.exe" "MULAI.bat|${SOURCE_DIR}/package/MULAI.bat"
  "kovane.ico|${SOURCE_DIR}/package/kovane.ico")
file(GLOB client_files RELATIVE ${APP_DIR} ${APP_DIR}/*.html ${APP_DIR}/*.js ${APP_DIR}/*.css)
list(SORT client_files)
foreach(name IN LISTS client_files)
  list(APPEND files "${name}|${APP_DIR}/${name}")
endforeach()

set(npm ${SOURCE_DIR}/node_modules/@xterm)
set(third_party
  "vendor/xterm.js|${APP_DIR}/vendor/xterm.js"
  "vendor/xterm.css|${APP_DIR}/vendor/xterm.css"
  "vendor/addon-fit.js|${APP_DIR}/vendor/addon-fit.js"
  "vendor/LICENSE-xterm.txt|${npm}/xterm/LICENSE"
  "vendor/LICENSE-addon-fit.txt|${npm}/addon-fit/LICENSE"
  "vendor/scrcpy-server-v${SCRCPY_VERSION}|${APP_DIR}/vendor/scrcpy-server-v${SCRCPY_VERSION}")
if(NOT DEVELOPMENT)
  file(READ /usr/share/common-licenses/Apache-2.0 apache)
  file(WRITE ${stage}/vendor/LICENSE-scrcpy.txt
    "scrcpy (server ${SCRCPY_VERSION}) is licensed under the Apache License, Version 2.0:\n\n${apache}")
  list(APPEND third_party "vendor/LICENSE-scrcpy.txt|${stage}/vendor/LICENSE-scrcpy.txt")
endif()
foreach(entry IN LISTS EXTRA)
  list(APPEND files "${entry}")
endforeach()

# DEPENDENCIES.json: every third-party file in the package and its SHA-256.
set(json "{")
set(separator "")
if(DEVELOPMENT)
  string(APPEND json "\"development-build\":\"vendor/scrcpy-server-v${SCRCPY_VERSION} is a development stand-in for the simulated phone, not the scrcpy server ${SCRCPY_VERSION}; this package cannot drive a real phone\"")
  set(separator ",")
endif()
foreach(entry IN LISTS third_party)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "missing package input ${source}")
  endif()
  file(SHA256 ${source} digest)
  string(APPEND json "${separator}\"${name}\":\"${digest}\"")
  set(separator ",")
  list(APPEND files "${entry}")
endforeach()
string(APPEND json "}")
file(WRITE ${stage}/DEPENDENCIES.json "${json}")
list(APPEND files "DEPENDENCIES.json|${stage}/DEPENDENCIES.json")

# RUNTIME_LICENSES.txt: the notices of what is compiled into or shipped with the programs.
debian_license(/usr/share/doc/libboost1.81-dev/copyright BSL-1.0 boost)
debian_license(/usr/share/doc/libz-mingw-w64-dev/copyright Zlib zlib)
file(READ ${npm}/xterm/LICENSE xterm)
file(READ ${npm}/addon-fit/LICENSE fit)
file(READ /usr/share/doc/mingw-w64-x86-64-dev/copyright mingw)
set(notices "Calvorinth 1.19-rc1: third-party licence notices\n\n")
string(APPEND notices
  "ADB (the Android Debug Bridge) is NOT included in this package. Calvorinth uses an adb.exe that is already on\n"
  "the PC, or downloads Google's official Android SDK Platform-Tools after you accept the Android SDK licence.\n\n")
if(DEVELOPMENT)
  string(APPEND notices "This is a development build: it does not contain the scrcpy server.\n\n")
else()
  string(APPEND notices "== scrcpy server ${SCRCPY_VERSION} (vendor/scrcpy-server-v${SCRCPY_VERSION}): Apache License 2.0, see vendor/LICENSE-scrcpy.txt\n\n")
endif()
string(APPEND notices "== Boost 1.81 (Asio, Beast, JSON, URL), compiled into bridge.exe and Calvorinth.exe\n\n${boost}\n")
string(APPEND notices "== zlib, compiled into bridge.exe and Calvorinth.exe\n\n${zlib}\n")
string(APPEND notices "== xterm.js 5.5.0 (vendor/xterm.js, vendor/xterm.css)\n\n${xterm}\n")
string(APPEND notices "== @xterm/addon-fit 0.10.0 (vendor/addon-fit.js)\n\n${fit}\n")
string(APPEND notices
  "== GCC runtime libraries (libstdc++, libgcc), compiled into the programs under the GCC Runtime Library Exception\n\n"
  "== mingw-w64 runtime and winpthreads, compiled into the programs\n\n${mingw}\n")
file(WRITE ${stage}/RUNTIME_LICENSES.txt "${notices}")
list(APPEND files "RUNTIME_LICENSES.txt|${stage}/RUNTIME_LICENSES.txt")

set(list_text "")
foreach(entry IN LISTS files)
  string(REPLACE "|" "\t" line "${entry}")
  string(APPEND list_text "${line}\n")
endforeach()
file(WRITE ${OUT_DIR}/files.list "${list_text}")
