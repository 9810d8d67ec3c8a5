# Read by cpack before it makes the package (CPACK_PROJECT_CONFIG_FILE): the
# Depends field from dpkg-shlibdeps over the program's binaries, plus the
# packages Qt loads plugins from. dpkg-shlibdeps wants a debian/control file
# in its working folder; an empty one serves.
include(${CPACK_LESARIE_PACKAGING_BIN}/package-binaries.cmake)
set(shlibdeps_dir ${CPACK_LESARIE_PACKAGING_BIN}/shlibdeps)
file(MAKE_DIRECTORY ${shlibdeps_dir}/debian)
file(TOUCH ${shlibdeps_dir}/debian/control)
list(GET LESARIE_PACKAGE_BINARIES 0 program)
get_filename_component(program_folder ${program} DIRECTORY)
execute_process(
  COMMAND dpkg-shlibdeps -O -l${program_folder} ${LESARIE_PACKAGE_BINARIES}
  WORKING_DIRECTORY ${shlibdeps_dir}
  OUTPUT_VARIABLE shlibdeps_out
  ERROR_VARIABLE shlibdeps_err
  RESULT_VARIABLE shlibdeps_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT shlibdeps_result EQUAL 0 OR NOT shlibdeps_out MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${shlibdeps_result}):\n${shlibdeps_err}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_LESARIE_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
