# Installs the build into a fresh prefix and lists the example image with the
# installed binary. Run by CTest with BUILD_DIR, SOURCE_DIR and WORK_DIR set.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(installed bin/pelmora share/man/man1/pelmora.1)
  if(NOT EXISTS ${WORK_DIR}/prefix/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(COPY ${SOURCE_DIR}/examples/demo.bas DESTINATION ${WORK_DIR}/run)
execute_process(COMMAND ${WORK_DIR}/prefix/bin/pelmora demo WORKING_DIRECTORY ${WORK_DIR}/run
                RESULT_VARIABLE status OUTPUT_VARIABLE console)
if(NOT status EQUAL 0 OR NOT console MATCHES "Completed\\.")
  message(FATAL_ERROR "the installed pelmora failed (${status}):\n${console}")
endif()
file(READ ${WORK_DIR}/run/demo.out listing HEX)
file(READ ${SOURCE_DIR}/tests/data/demo.out expected HEX)
if(NOT listing STREQUAL expected)
  message(FATAL_ERROR "the installed pelmora wrote another listing")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
