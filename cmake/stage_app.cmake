# Lays out the bridge's folder (APP_DIR) beside the built executable: the client files, the
# terminal emulator from npm, and the server component. Run at every build; cheap when nothing
# changed. LINK=ON links the client files (edits show on reload), else copies them.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${APP_DIR}/vendor)

file(GLOB client_files ${SOURCE_DIR}/client/*.html ${SOURCE_DIR}/client/*.js ${SOURCE_DIR}/client/*.css)
# A client file that was removed or renamed in the sources goes from the folder too (the
# package takes every client file it finds here).
set(client_names "")
foreach(file ${client_files})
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
  file(COPY_FILE ${SCRCPY_SERVER} ${APP_DIR}/vendor/scrcpy-server-v5.0.1 ONLY_IF_DIFFERENT)
else()
  set(stand_in "Calvorinth development stand-in for the scrcpy server 5.0.1 (not the real server; the simulated phone accepts it)\n")
  if(EXISTS ${APP_DIR}/vendor/scrcpy-server-v5.0.1)
    file(READ ${APP_DIR}/vendor/scrcpy-server-v5.0.1 current)
  endif()
  if(NOT "${current}" STREQUAL "${stand_in}")
    file(WRITE ${APP_DIR}/vendor/scrcpy-server-v5.0.1 "${stand_in}")
  endif()
endif()
