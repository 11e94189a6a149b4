# ambifix_discover_tests(<target> <prefix> LABELS <labels...> TIMEOUT <s> [WORKING_DIRECTORY <dir>]
#                        [ENVIRONMENT <env>])
# Lists every GoogleTest test of <target> as its own CTest test <prefix>.<Suite>.<Test>, after
# each build and through the cross-compiling emulator where there is one. The labels are set
# from a file CTest reads after the list, because a list does not pass through the discovery's
# own PROPERTIES intact.
include(GoogleTest)
function(ambifix_discover_tests target prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT;WORKING_DIRECTORY;ENVIRONMENT" "LABELS")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(props TIMEOUT ${arg_TIMEOUT})
  if(arg_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${prefix}. EXTRA_ARGS --gtest_brief=1
    WORKING_DIRECTORY ${arg_WORKING_DIRECTORY} DISCOVERY_TIMEOUT 300 NO_PRETTY_VALUES
    TEST_LIST ${target}_TESTS PROPERTIES ${props})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${file} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${arg_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
