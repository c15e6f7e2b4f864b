# Native unit tests of the launcher's platform-free core.
add_library(launcher_test_support STATIC EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/local_http.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/fake_platform.cpp)
target_include_directories(launcher_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/package)
target_link_libraries(launcher_test_support PUBLIC launcher_core GTest::gtest)
target_compile_definitions(launcher_test_support PUBLIC
  CALVORINTH_WEBSITE="${CALVORINTH_WEBSITE}"
  CALVORINTH_PLATFORM_TOOLS_ORIGIN="${CALVORINTH_PLATFORM_TOOLS_ORIGIN}")

file(GLOB launcher_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
foreach(test_source ${launcher_tests})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(launcher_${test_name} ${test_source})
  target_link_libraries(launcher_${test_name} PRIVATE launcher_test_support GTest::gtest_main)
  calvorinth_test_program(launcher launcher_${test_name})
  gtest_discover_tests(launcher_${test_name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS launcher)
endforeach()

# Benchmarks (./dev bench), not tests.
if(CALVORINTH_BENCHES)
  add_executable(launcher_extract_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/bench/extract_bench.cpp)
  target_link_libraries(launcher_extract_bench PRIVATE launcher_core)
  add_dependencies(benches launcher_extract_bench)
endif()
