# cmake -DSOURCE=<source tree> -DWORK=<build folder> -DOUT=<folder> -P build_deb.cmake
# Builds the Debian package the one way there is, packaging/build-deb, in its own build folder
# (kept from run to run, so a second run only rebuilds what changed), then copies it into an
# emptied OUT and unpacks it into OUT/root, as dpkg would install it. OUT/build-deb.log holds
# what the build printed.
file(REMOVE_RECURSE ${OUT})
foreach(need dpkg-deb:dpkg dpkg-buildflags:dpkg-dev dpkg-shlibdeps:dpkg-dev file:file)
  string(REPLACE ":" ";" need ${need})
  list(GET need 0 tool)
  list(GET need 1 package)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "needs ${tool} (Debian package ${package})")
  endif()
endforeach()
# Its output is kept in OUT/build-deb.log, where the package's test reads what the tools warned.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${SOURCE}/packaging/build-deb ${WORK} RESULT_VARIABLE rc
  OUTPUT_FILE ${OUT}/build-deb.log ERROR_FILE ${OUT}/build-deb.log)
if(NOT rc EQUAL 0)
  file(READ ${OUT}/build-deb.log log)
  message(FATAL_ERROR "packaging/build-deb failed: ${rc}\n${log}")
endif()
file(GLOB debs ${WORK}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK}, found: ${debs}")
endif()
file(COPY ${debs} DESTINATION ${OUT})
execute_process(COMMAND ${found_dpkg-deb} -x ${debs} ${OUT}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed: ${rc}")
endif()
