# Run by CPack once it has staged the install tree (CPACK_PRE_BUILD_SCRIPTS): adds to the
# package's Depends the packages of the shared libraries that the binaries link, as
# dpkg-shlibdeps finds them. The program's own two libraries, found through $ORIGIN, belong to no
# package and are left out.
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(binaries)
foreach(binary IN LISTS CPACK_KEYRAIN_BINARIES)
  list(APPEND binaries ${staged}/${binary})
endforeach()
find_program(shlibdeps dpkg-shlibdeps)
if(NOT shlibdeps)
  message(FATAL_ERROR "needs dpkg-shlibdeps (Debian package dpkg-dev)")
endif()
# dpkg-shlibdeps reads debian/control of its working folder (an empty one will do) and finds the
# root of the package by its DEBIAN folder, which CPack makes later.
set(work ${CPACK_TEMPORARY_DIRECTORY}-shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control "")
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/DEBIAN)
execute_process(COMMAND ${shlibdeps} --ignore-missing-info -O ${binaries}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars
  RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${work} ${CPACK_TEMPORARY_DIRECTORY}/DEBIAN)
if(NOT rc EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${rc}): ${substvars}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
