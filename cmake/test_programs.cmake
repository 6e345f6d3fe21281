# The programs the tests check the build with (Xvfb, LibreOffice, promtool,
# Prometheus, lintian, ...). Configuring by hand works without them: each
# test that needs a missing one is switched off, and CTest lists it among the
# tests that did not run, with the reason given here. `make test` and CI set
# KALMO_REQUIRE_TEST_PROGRAMS, so a missing program fails their configure
# instead, and nothing is skipped there; scripts/install-deps installs all of
# them.

option(KALMO_REQUIRE_TEST_PROGRAMS
       "Fail configuring when a program the tests run is missing, instead of skipping its tests"
       OFF)

# kalmo_test_program(<var> <Debian package> <name>...): finds a program for
# the tests into <var> (a cache entry, searched again at every configure
# while it is missing). /usr/libexec too, where Debian puts the programs
# that other programs start (the accessibility bus's launcher).
function(kalmo_test_program var package)
  find_program(${var} NAMES ${ARGN} PATHS /usr/libexec)
  if(${var})
    return()
  endif()
  list(GET ARGN 0 name)
  set(why "${name} is missing (Debian package ${package}, which scripts/install-deps installs)")
  if(KALMO_REQUIRE_TEST_PROGRAMS)
    message(FATAL_ERROR "${why}")
  endif()
  set_property(GLOBAL PROPERTY KALMO_MISSING_${var} "${why}")
endfunction()

# kalmo_test_python_module(<var> <Debian package> <module>): the same for a
# module of the system's Python (/usr/bin/python3, which Debian packages its
# modules for, and which the tests that import one run under).
function(kalmo_test_python_module var package module)
  if(${var})
    return()
  endif()
  execute_process(COMMAND /usr/bin/python3 -c "import ${module}" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${var} "/usr/bin/python3: ${module}" CACHE INTERNAL "")
    return()
  endif()
  set(${var} "${var}-NOTFOUND" CACHE INTERNAL "")
  set(why "Python's ${module} is missing (Debian package ${package}, which "
          "scripts/install-deps installs)")
  string(CONCAT why ${why})
  if(KALMO_REQUIRE_TEST_PROGRAMS)
    message(FATAL_ERROR "${why}")
  endif()
  set_property(GLOBAL PROPERTY KALMO_MISSING_${var} "${why}")
endfunction()

# kalmo_tests_need(TESTS <test>... PROGRAMS <var>...): switches the tests off
# when one of the programs was not found. Call it in the folder that adds
# the tests, after adding them.
function(kalmo_tests_need)
  cmake_parse_arguments(arg "" "" "TESTS;PROGRAMS" ${ARGN})
  set(reasons)
  foreach(var IN LISTS arg_PROGRAMS)
    if(NOT ${var})
      get_property(why GLOBAL PROPERTY KALMO_MISSING_${var})
      list(APPEND reasons "${why}")
    endif()
  endforeach()
  if(NOT reasons)
    return()
  endif()
  list(REMOVE_DUPLICATES reasons)
  list(JOIN reasons ", and " reasons)
  list(JOIN arg_TESTS ", " names)
  set_property(GLOBAL APPEND PROPERTY KALMO_SKIPPED_TESTS "  ${names}: ${reasons}")
  set_tests_properties(${arg_TESTS} PROPERTIES DISABLED TRUE)
endfunction()

# One warning at the end of configuring lists every test switched off.
function(kalmo_report_skipped_tests)
  get_property(skipped GLOBAL PROPERTY KALMO_SKIPPED_TESTS)
  if(skipped)
    list(JOIN skipped "\n" skipped)
    message(WARNING "Tests switched off, since a program they run is missing "
                    "(CTest lists them as not run):\n${skipped}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kalmo_report_skipped_tests)
