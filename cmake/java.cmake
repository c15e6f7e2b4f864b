# Java for the phone-side programs: the JDK, and JUnit 4 with Hamcrest from Debian's packages.
find_package(Java 17 COMPONENTS Development Runtime REQUIRED)
set(CALVORINTH_JUNIT /usr/share/java/junit4.jar CACHE FILEPATH "JUnit 4 (Debian package junit4)")
set(CALVORINTH_HAMCREST /usr/share/java/hamcrest-core.jar CACHE FILEPATH "Hamcrest (Debian package libhamcrest-java)")
foreach(jar ${CALVORINTH_JUNIT} ${CALVORINTH_HAMCREST})
  if(NOT EXISTS ${jar})
    message(FATAL_ERROR "${jar} is missing: install the Debian package junit4")
  endif()
endforeach()
