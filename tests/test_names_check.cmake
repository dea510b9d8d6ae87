# Lists the discovered tests of the build tree and fails when a test's
# parameter shows as raw object bytes. Run by CTest with
# -DBINARY_DIR=<build tree>.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BINARY_DIR} -N
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${result}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*-byte object[^\n]*" raw "${listing}")
if(raw)
  list(GET raw 0 first)
  message(FATAL_ERROR "a parameter shows as raw bytes; give it a PrintTo: ${first}")
endif()
