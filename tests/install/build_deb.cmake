# cmake -DBUILD=<build tree> -DOUT=<folder> -DCPACK=<cpack> -P build_deb.cmake
# Builds the Debian package into an emptied folder and unpacks it into OUT/root, as dpkg would
# install it.
file(REMOVE_RECURSE ${OUT})
# CPack finds the binaries with file and their dependencies with dpkg-shlibdeps.
foreach(need dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file)
  string(REPLACE ":" ";" need ${need})
  list(GET need 0 tool)
  list(GET need 1 package)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "needs ${tool} (Debian package ${package})")
  endif()
endforeach()
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake -B ${OUT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed: ${rc}")
endif()
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUT}, found: ${debs}")
endif()
execute_process(COMMAND ${found_dpkg-deb} -x ${debs} ${OUT}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${debs} failed: ${rc}")
endif()
file(REMOVE_RECURSE ${OUT}/_CPack_Packages)  # the staging copy
