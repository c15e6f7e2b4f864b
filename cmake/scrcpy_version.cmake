# The scrcpy server the build ships and speaks to: one setting that every part follows (the
# packaged file name, the jar pushed to the phone, the server's first argument, the icon
# program's class path, the simulated phone's own version).
#   -DCALVORINTH_SCRCPY_SERVER=/path/scrcpy-server-v<version>   the real server; its name gives the version
#   -DCALVORINTH_SCRCPY_VERSION=<version>                       the version, for a file named otherwise
# Without either the version is 5.0.1 and the package carries a development stand-in.
set(CALVORINTH_SCRCPY_SERVER "" CACHE FILEPATH "The real scrcpy server file (scrcpy-server-v<version>), when available")
set(CALVORINTH_SCRCPY_VERSION "" CACHE STRING "The scrcpy server's version (default: from the server file's name, else 5.0.1)")
# A path that was given must be right: a mistyped one would quietly make a development build.
if(CALVORINTH_SCRCPY_SERVER AND NOT EXISTS "${CALVORINTH_SCRCPY_SERVER}")
  message(FATAL_ERROR "CALVORINTH_SCRCPY_SERVER names '${CALVORINTH_SCRCPY_SERVER}', which does not exist")
endif()
if(CALVORINTH_SCRCPY_SERVER AND IS_DIRECTORY "${CALVORINTH_SCRCPY_SERVER}")
  message(FATAL_ERROR "CALVORINTH_SCRCPY_SERVER names the folder '${CALVORINTH_SCRCPY_SERVER}', not the server file")
endif()

set(scrcpy_version "${CALVORINTH_SCRCPY_VERSION}")
if(CALVORINTH_SCRCPY_SERVER)
  get_filename_component(server_name "${CALVORINTH_SCRCPY_SERVER}" NAME)
  if(server_name MATCHES "^scrcpy-server-v([0-9]+(\\.[0-9]+)*)$")
    if(scrcpy_version AND NOT scrcpy_version STREQUAL CMAKE_MATCH_1)
      message(FATAL_ERROR "CALVORINTH_SCRCPY_VERSION is ${scrcpy_version}, but the server file is version ${CMAKE_MATCH_1}")
    endif()
    set(scrcpy_version "${CMAKE_MATCH_1}")
  elseif(NOT scrcpy_version)
    message(FATAL_ERROR "The server file '${server_name}' does not name its version (scrcpy-server-v<version>): "
      "give it with -DCALVORINTH_SCRCPY_VERSION=<version>")
  endif()
endif()
if(NOT scrcpy_version)
  set(scrcpy_version "5.0.1")
endif()
# It becomes part of file names and of commands on the phone: digits and dots only.
if(NOT scrcpy_version MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "The scrcpy server version '${scrcpy_version}' is not digits and dots")
endif()
set(CALVORINTH_SCRCPY_VERSION_USED "${scrcpy_version}")
message(STATUS "scrcpy server version: ${scrcpy_version}")

add_library(scrcpy_version INTERFACE)
target_compile_definitions(scrcpy_version INTERFACE CALVORINTH_SCRCPY_VERSION="${scrcpy_version}")
