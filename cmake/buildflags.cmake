# The hardening Debian builds its packages with (stack protector, fortified
# libc calls, relocations read-only and bound at start), taken from
# dpkg-buildflags so that it follows the distribution's defaults and the
# DEB_*_APPEND settings packagers use. Optimisation and debug information stay
# the build type's. The sanitizer and fuzz builds keep their own
# instrumentation, which fortified calls would only get in the way of.

if(KALMO_SANITIZE OR KALMO_FUZZ)
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags is missing (scripts/install-deps installs dpkg-dev): "
                  "building without Debian's hardening flags")
  return()
endif()

function(kalmo_dpkg_buildflags kind out)
  # hardening=+all adds binding at start (-z now) to the default set.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The build type decides -g and -O; the source path stays in the debug
  # information, where gdb finds the sources.
  list(FILTER flags EXCLUDE REGEX "^-(g|O.?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

kalmo_dpkg_buildflags(CPPFLAGS cppflags)
kalmo_dpkg_buildflags(CXXFLAGS cxxflags)
kalmo_dpkg_buildflags(LDFLAGS ldflags)
foreach(flag IN LISTS cppflags cxxflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    # Fortified calls need an optimised build; without one glibc only warns.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${ldflags})
message(STATUS "Debian build flags: ${cppflags} ${cxxflags} ${ldflags}")
