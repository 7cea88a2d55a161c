# Run by CPack once it has staged the install tree (CPACK_PRE_BUILD_SCRIPTS): adds to the
# package's Depends the packages of the shared libraries that the binaries link, as
# dpkg-shlibdeps finds them. The program's own two libraries, found through $ORIGIN, belong to
# this package: dpkg-shlibdeps learns so from a symbols file of them, made for this run only
# (their names carry no version, so it could not use a shlibs entry and would warn), and the
# dependency on the package itself that it would draw from it is left out.
set(staged ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(binaries)
foreach(binary IN LISTS CPACK_KEYRAIN_BINARIES)
  list(APPEND binaries ${staged}/${binary})
endforeach()
foreach(tool shlibdeps gensymbols)
  find_program(${tool} dpkg-${tool})
  if(NOT ${tool})
    message(FATAL_ERROR "needs dpkg-${tool} (Debian package dpkg-dev)")
  endif()
endforeach()
set(private_libraries)
foreach(binary IN LISTS binaries)
  if(binary MATCHES "\\.so$")
    list(APPEND private_libraries -e${binary})
  endif()
endforeach()
# dpkg-shlibdeps reads debian/control of its working folder (an empty one will do) and finds the
# root of the package by its DEBIAN folder, which CPack makes later.
set(work ${CPACK_TEMPORARY_DIRECTORY}-shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control "")
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/DEBIAN)
# The symbols file, where dpkg-shlibdeps looks for one of the package being built. Its listing of
# the new symbols goes nowhere, and it says nothing of the symbols file it has no earlier one of.
execute_process(COMMAND ${gensymbols} -q -p${CPACK_PACKAGE_NAME}
    -v${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE} -P${CPACK_TEMPORARY_DIRECTORY}
    ${private_libraries} -O${CPACK_TEMPORARY_DIRECTORY}/DEBIAN/symbols
  WORKING_DIRECTORY ${work}
  OUTPUT_QUIET
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-gensymbols failed (${rc})")
endif()
execute_process(COMMAND ${shlibdeps} -x${CPACK_PACKAGE_NAME} -O ${binaries}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars
  RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${work} ${CPACK_TEMPORARY_DIRECTORY}/DEBIAN)
if(NOT rc EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${rc}): ${substvars}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
