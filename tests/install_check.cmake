# Installs the build into a scratch prefix and builds the Debian package, then
# checks that the program, both tools, their compressed manual pages and
# the documents under the package's name are in each; with -DLINTIAN=<path>
# it runs lintian on the package, which must report no error.
# Run by CTest with -DBINARY_DIR=<build tree>.
set(scratch ${BINARY_DIR}/install-check)
file(REMOVE_RECURSE ${scratch})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${scratch}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected bin/QRLScriptConsole bin/ncsasm bin/ncsdis
             share/man/man1/QRLScriptConsole.1.gz share/man/man1/ncsasm.1.gz share/man/man1/ncsdis.1.gz
             share/doc/qrlscriptconsole/copyright share/doc/qrlscriptconsole/changelog.gz
             share/doc/qrlscriptconsole/README.md)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${scratch}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND cpack -G DEB --config ${BINARY_DIR}/CPackConfig.cmake -B ${scratch}/package
                RESULT_VARIABLE result OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${cpack_output}")
endif()
file(GLOB packages ${scratch}/package/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, found: ${packages}")
endif()
execute_process(COMMAND dpkg-deb --contents ${packages} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb cannot read ${packages}")
endif()
foreach(file IN LISTS expected)
  string(FIND "${contents}" "./usr/${file}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "not in the package: ${file}")
  endif()
endforeach()
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --fail-on error ${packages} RESULT_VARIABLE result
                  OUTPUT_VARIABLE lintian_output ERROR_VARIABLE lintian_output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian reports errors on the package:\n${lintian_output}")
  endif()
endif()
file(REMOVE_RECURSE ${scratch})
