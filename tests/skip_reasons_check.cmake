# tools/skip_reasons.awk on a CTest log holding a skipped GoogleTest test, a
# skipped script test and a passed test: one line for each skipped test,
# with its reason. Run by CTest with -DSOURCE_DIR=<source tree>
# -DWORK_DIR=<scratch folder>.
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/LastTest.log
"1/3 Testing: Suite.Passes
[ RUN      ] Suite.Passes
[       OK ] Suite.Passes (0 ms)
2/3 Testing: Suite.NeedsRealData
[ RUN      ] Suite.NeedsRealData
/src/tests/x_test.cpp:12: Skipped
no ../shared/realdata/ncs here
[  SKIPPED ] Suite.NeedsRealData (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Suite.NeedsRealData
3/3 Testing: Package.Check
Skipped: lintian is not installed
")
execute_process(COMMAND ${SOURCE_DIR}/tools/skip_reasons.awk ${WORK_DIR}/LastTest.log
                OUTPUT_VARIABLE reasons RESULT_VARIABLE result)
set(expected "skipped: Suite.NeedsRealData: no ../shared/realdata/ncs here
skipped: Package.Check: lintian is not installed
")
if(NOT result EQUAL 0 OR NOT reasons STREQUAL expected)
  message(FATAL_ERROR "skip_reasons.awk gave (status ${result}):\n${reasons}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
