# qrl_add_tests(<subsystem> LIBS <libs...>)
# Every tests/<subsystem>/*_test.cpp becomes one test executable named
# <subsystem>_<file>, so one broken test file never stops the others from building.
function(qrl_add_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    set(target ${subsystem}_${name})
    add_executable(${target} ${source})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} qrl_test_support GTest::gtest GTest::gtest_main qrl_build_flags)
    target_compile_definitions(${target} PRIVATE
      QRL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QRL_BINARY_DIR="${CMAKE_BINARY_DIR}"
      QRL_REALDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/realdata")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${subsystem})
  endforeach()
endfunction()
