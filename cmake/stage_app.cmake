# Lays out the bridge's folder (APP_DIR) beside the built executable: the client files, the
# terminal emulator from npm, and the server component. Run at every build; cheap when nothing
# changed. LINK=ON links the page and style sheet (edits show on reload), else copies them;
# the scripts are always bundled (./dev run rebuilds them on every change).
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${APP_DIR}/vendor)

# The served client files: index.html and the style sheet as they are, and one bundle per
# entry module of client/src (client/build.mjs, esbuild from npm).
file(GLOB client_files ${SOURCE_DIR}/client/*.html ${SOURCE_DIR}/client/*.css)
file(GLOB client_entries ${SOURCE_DIR}/client/src/*.js)
# A client file that was removed or renamed in the sources goes from the folder too (the
# package takes every client file it finds here).
set(client_names "")
foreach(file ${client_files} ${client_entries})
  get_filename_component(name ${file} NAME)
  list(APPEND client_names ${name})
endforeach()
file(GLOB staged_files ${APP_DIR}/*.html ${APP_DIR}/*.js ${APP_DIR}/*.css)
foreach(staged ${staged_files})
  get_filename_component(name ${staged} NAME)
  if(NOT name IN_LIST client_names)
    file(REMOVE ${staged})
  endif()
endforeach()
foreach(file ${client_files})
  get_filename_component(name ${file} NAME)
  if(LINK)
    file(CREATE_LINK ${file} ${APP_DIR}/${name} SYMBOLIC)
  else()
    file(COPY_FILE ${file} ${APP_DIR}/${name} ONLY_IF_DIFFERENT)
  endif()
endforeach()
if(NOT NODE)
  message(FATAL_ERROR "node is needed to bundle the client (./dev setup installs it)")
endif()
if(NOT EXISTS ${SOURCE_DIR}/node_modules/esbuild)
  message(FATAL_ERROR "esbuild is missing from node_modules: run ./dev setup (npm ci)")
endif()
execute_process(COMMAND ${NODE} ${SOURCE_DIR}/client/build.mjs --out ${APP_DIR}
  RESULT_VARIABLE bundled)
if(NOT bundled EQUAL 0)
  message(FATAL_ERROR "bundling the client failed")
endif()

set(xterm_files
  "@xterm/xterm/lib/xterm.js|xterm.js"
  "@xterm/xterm/css/xterm.css|xterm.css"
  "@xterm/addon-fit/lib/addon-fit.js|addon-fit.js")
foreach(entry ${xterm_files})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${SOURCE_DIR}/node_modules/${from})
    file(COPY_FILE ${SOURCE_DIR}/node_modules/${from} ${APP_DIR}/vendor/${to} ONLY_IF_DIFFERENT)
  endif()
endforeach()

# The real scrcpy server cannot be downloaded here; a build without it gets a clearly named
# development stand-in, which only the simulated phone accepts.
if(SCRCPY_SERVER AND EXISTS ${SCRCPY_SERVER})
  file(COPY_FILE ${SCRCPY_SERVER} ${APP_DIR}/vendor/scrcpy-server-v${SCRCPY_VERSION} ONLY_IF_DIFFERENT)
else()
  set(stand_in "Calvorinth development stand-in for the scrcpy server ${SCRCPY_VERSION} (not the real server; the simulated phone accepts it)\n")
  if(EXISTS ${APP_DIR}/vendor/scrcpy-server-v${SCRCPY_VERSION})
    file(READ ${APP_DIR}/vendor/scrcpy-server-v${SCRCPY_VERSION} current)
  endif()
  if(NOT "${current}" STREQUAL "${stand_in}")
    file(WRITE ${APP_DIR}/vendor/scrcpy-server-v${SCRCPY_VERSION} "${stand_in}")
  endif()
endif()
