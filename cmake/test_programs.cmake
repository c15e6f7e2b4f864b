# Test programs are left out of `all`: `tests` builds every one of them, `<component>_tests`
# those of one component (./dev test <component>). Their CTest tests carry the component's
# name as a label, so `ctest -L <component>` runs just those.
add_custom_target(tests)

function(calvorinth_test_program component target)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  if(NOT TARGET ${component}_tests)
    add_custom_target(${component}_tests)
    add_dependencies(tests ${component}_tests)
  endif()
  add_dependencies(${component}_tests ${target})
endfunction()

# A test program whose tests need the bridge's fixed ports runs each test in a network namespace
# of its own (tests/in-netns.sh), so that such tests run side by side.
function(calvorinth_isolated_network target)
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/in-netns.sh)
endfunction()
