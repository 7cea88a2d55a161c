# cmake -DBUILD=<build tree> -DPREFIX=<prefix> -P fresh_install.cmake
# Installs the build tree, stripped, into an emptied prefix.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --strip --prefix ${PREFIX} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --strip --prefix ${PREFIX} failed: ${rc}")
endif()
