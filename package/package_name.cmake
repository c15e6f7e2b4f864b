# Where the package archive is made; shared by package/ (which makes it) and launcher/ (which
# carries it). A build without the real scrcpy server is a development build and says so.
if(CALVORINTH_SCRCPY_SERVER AND EXISTS "${CALVORINTH_SCRCPY_SERVER}")
  set(CALVORINTH_PACKAGE_DEVELOPMENT OFF)
  set(CALVORINTH_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/package/calvorinth-package-1.19-rc1.zip)
else()
  set(CALVORINTH_PACKAGE_DEVELOPMENT ON)
  set(CALVORINTH_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/package/calvorinth-package-1.19-rc1-development.zip)
endif()
