# Installs the build into a fresh prefix, lists the example image with the
# installed binary, and builds programs against the installed library: with
# find_package, one that lists, one that lists through the file source and
# sink with the headers included in the other order and the threads' header
# alone, and one that checks the library's contract
# (tests/consumer/contract.cpp); with pkg-config, the one that lists, and one
# built with a later standard than C++20. Run by CTest with BUILD_DIR,
# SOURCE_DIR, WORK_DIR, CXX, CXX_FLAGS and LINK_FLAGS (the sanitizers') set.
# With DEVELOPMENT_PACKAGE (a .deb) instead of BUILD_DIR, as CI runs it, the
# library comes from that package alone, unpacked into a root of its own
# (dpkg-deb -x), and the same programs are built against it.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
if(DEFINED DEVELOPMENT_PACKAGE)
  execute_process(COMMAND dpkg-deb -x ${DEVELOPMENT_PACKAGE} ${WORK_DIR}/root
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${DEVELOPMENT_PACKAGE} failed: ${status}")
  endif()
  set(prefix ${WORK_DIR}/root/usr)
  # The package's library folder is Debian's for its architecture.
  file(GLOB libdir RELATIVE ${prefix} ${prefix}/lib/*-*-*)
  if(NOT libdir MATCHES "^lib/[^;]+$")
    message(FATAL_ERROR "the package has no one folder for its architecture below lib: ${libdir}")
  endif()
else()
  set(libdir lib)
endif()
set(library_files include/pelmora/pelmora.h include/pelmora/files.h include/pelmora/thread.h
                  ${libdir}/libpelmora.a ${libdir}/pkgconfig/pelmora.pc
                  ${libdir}/cmake/pelmora/pelmoraConfig.cmake
                  ${libdir}/cmake/pelmora/pelmoraConfigVersion.cmake
                  share/doc/libpelmora-dev/library.md share/doc/libpelmora-dev/copyright
                  share/doc/libpelmora-dev/changelog.gz)
if(DEFINED DEVELOPMENT_PACKAGE)
  set(expected_files ${library_files})
else()
  set(prefix ${WORK_DIR}/prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
  endif()
  set(expected_files ${library_files} bin/pelmora share/man/man1/pelmora.1.gz
                     share/bash-completion/completions/pelmora share/doc/pelmora/copyright
                     share/doc/pelmora/changelog.gz share/doc/pelmora/README.md
                     share/doc/pelmora/image-format.md)
endif()
foreach(installed ${expected_files})
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(READ ${SOURCE_DIR}/tests/data/demo.out expected HEX)

# The command, installed beside the library.
if(NOT DEFINED DEVELOPMENT_PACKAGE)
  file(COPY ${SOURCE_DIR}/examples/demo.bas DESTINATION ${WORK_DIR}/run)
  execute_process(COMMAND ${prefix}/bin/pelmora demo WORKING_DIRECTORY ${WORK_DIR}/run
                  RESULT_VARIABLE status OUTPUT_VARIABLE console)
  if(NOT status EQUAL 0 OR NOT console MATCHES "Completed\\.")
    message(FATAL_ERROR "the installed pelmora failed (${status}):\n${console}")
  endif()
  file(READ ${WORK_DIR}/run/demo.out listing HEX)
  if(NOT listing STREQUAL expected)
    message(FATAL_ERROR "the installed pelmora wrote another listing")
  endif()
  # The other forms, from the installed binary too.
  execute_process(COMMAND ${prefix}/bin/pelmora --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version STREQUAL "pelmora 2.0\n")
    message(FATAL_ERROR "the installed pelmora --version said: ${version}")
  endif()
  execute_process(COMMAND ${prefix}/bin/pelmora -o - - INPUT_FILE ${SOURCE_DIR}/examples/demo.bas
                  OUTPUT_FILE ${WORK_DIR}/piped.out ERROR_VARIABLE console RESULT_VARIABLE status)
  file(READ ${WORK_DIR}/piped.out listing HEX)
  if(NOT status EQUAL 0 OR NOT listing STREQUAL expected OR NOT console MATCHES "Completed\\.")
    message(FATAL_ERROR "the installed pelmora -o - - failed (${status}):\n${console}")
  endif()
endif()

# Runs a consumer on the example and checks that it prints the listing.
function(check_consumer program)
  execute_process(COMMAND ${program} ${SOURCE_DIR}/examples/demo.bas
                  RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/consumer.out)
  file(READ ${WORK_DIR}/consumer.out listing HEX)
  if(NOT status EQUAL 0 OR NOT listing STREQUAL expected)
    message(FATAL_ERROR "${program} (status ${status}) did not print the example's listing")
  endif()
endfunction()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/consumer
          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the find_package consumer did not build:\n${log}")
endif()
check_consumer(${WORK_DIR}/consumer/list_in_memory)
check_consumer(${WORK_DIR}/consumer/headers)
execute_process(COMMAND ${WORK_DIR}/consumer/contract ${SOURCE_DIR}/examples/demo.bas
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the library's contract does not hold (${status}):\n${log}")
endif()

find_program(pkg_config pkg-config)
if(pkg_config)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${libdir}/pkgconfig)
  execute_process(COMMAND ${pkg_config} --cflags --libs pelmora RESULT_VARIABLE status
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find pelmora")
  endif()
  separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${flags} ${LINK_FLAGS}")
  # The standard is the caller's, put before the package's flags as people
  # write it: C++20, and a later one that the flags must not lower.
  execute_process(COMMAND ${CXX} -std=c++20 ${SOURCE_DIR}/tests/consumer/list_in_memory.cpp
                          ${flags} -o ${WORK_DIR}/pkg_config_consumer
                  RESULT_VARIABLE status ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the pkg-config consumer did not build:\n${log}")
  endif()
  check_consumer(${WORK_DIR}/pkg_config_consumer)
  execute_process(COMMAND ${CXX} -std=c++2b ${SOURCE_DIR}/tests/consumer/later_standard.cpp
                          ${flags} -o ${WORK_DIR}/later_standard
                  RESULT_VARIABLE status ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the pkg-config consumer did not build with a later standard:\n${log}")
  endif()
  check_consumer(${WORK_DIR}/later_standard)
else()
  message(STATUS "no pkg-config here: its consumer is not built")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
