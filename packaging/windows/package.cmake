# Builds the two Windows packages from the program folder of the build tree:
#   keyrain-setup.exe    the installer (makensis, keyrain.nsi)
#   keyrain-windows.zip  the portable zip, the same files in one top folder "Keyrain"
# Every file of the program folder goes in, but for the programs of the tests and benchmarks that
# sit there beside the mixer (EXCLUDE, file names relative to the folder).
#
#   cmake -DPROGRAM_DIR=... -DWORK_DIR=... -DEXCLUDE=a.exe;b.exe -DMAKENSIS=... -DSCRIPT=keyrain.nsi
#         -DICON=keyrain.ico -DVERSION=1.0 -DPUBLISHER=... -DSETUP=.../keyrain-setup.exe
#         -DZIP=.../keyrain-windows.zip [-DSTRIP=x86_64-w64-mingw32-strip] -P package.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM_DIR WORK_DIR MAKENSIS SCRIPT ICON VERSION PUBLISHER SETUP ZIP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "package.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${PROGRAM_DIR}/keyrain.exe")
  message(FATAL_ERROR "${PROGRAM_DIR}/keyrain.exe is missing: build the program first")
endif()

# The staged folder: a copy of the program folder without the tests' programs.
set(stage "${WORK_DIR}/Keyrain")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${stage}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PROGRAM_DIR}" "${PROGRAM_DIR}/*")
list(SORT files)
set(staged "")
foreach(file IN LISTS files)
  if(file IN_LIST EXCLUDE)
    continue()
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  file(COPY "${PROGRAM_DIR}/${file}" DESTINATION "${stage}/${dir}")
  list(APPEND staged "${file}")
  # The programs and libraries go without their debugging information, as a release does.
  if(STRIP AND file MATCHES "\\.(exe|dll)$")
    execute_process(COMMAND "${STRIP}" --strip-debug "${stage}/${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

# NSIS quoting: "$" starts a variable, "$\"" is a quote.
function(nsis_quote out text)
  string(REPLACE "$" "$$" text "${text}")
  string(REPLACE "\"" "$\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# files.nsh: one SetOutPath for each folder, then its files. unfiles.nsh: each file deleted, then
# each folder removed when empty, the deepest first.
set(install_lines "")
set(uninstall_lines "")
set(dirs "")
set(current_dir "-")
set(size 0)
foreach(file IN LISTS staged)
  get_filename_component(dir "${file}" DIRECTORY)
  string(REPLACE "/" "\\" win_file "${file}")
  string(REPLACE "/" "\\" win_dir "${dir}")
  nsis_quote(q_file "${win_file}")
  nsis_quote(q_dir "${win_dir}")
  nsis_quote(q_source "${stage}/${file}")
  if(NOT dir STREQUAL current_dir)
    if(dir STREQUAL "")
      string(APPEND install_lines "SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install_lines "SetOutPath \"$INSTDIR\\${q_dir}\"\n")
    endif()
    set(current_dir "${dir}")
  endif()
  string(APPEND install_lines "File \"${q_source}\"\n")
  string(APPEND uninstall_lines "Delete \"$INSTDIR\\${q_file}\"\n")
  # Every folder on the way to the file, so that nested folders go too.
  while(NOT dir STREQUAL "")
    list(APPEND dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  file(SIZE "${stage}/${file}" bytes)
  math(EXPR size "${size} + (${bytes} + 1023) / 1024")
endforeach()
list(REMOVE_DUPLICATES dirs)
list(SORT dirs ORDER DESCENDING)  # a folder sorts after its parent: descending is deepest first
foreach(dir IN LISTS dirs)
  string(REPLACE "/" "\\" win_dir "${dir}")
  nsis_quote(q_dir "${win_dir}")
  string(APPEND uninstall_lines "RMDir \"$INSTDIR\\${q_dir}\"\n")
endforeach()
file(WRITE "${WORK_DIR}/files.nsh" "${install_lines}")
file(WRITE "${WORK_DIR}/unfiles.nsh" "${uninstall_lines}")
list(LENGTH staged count)
message(STATUS "Staged ${count} files (${size} KiB) from ${PROGRAM_DIR}")

# The installer. makensis writes it in place; a failed run leaves no old one behind.
file(REMOVE "${SETUP}" "${ZIP}")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD -INPUTCHARSET UTF8
    "-DVERSION=${VERSION}" "-DPUBLISHER=${PUBLISHER}" "-DSTAGE=${stage}"
    "-DFILES=${WORK_DIR}/files.nsh" "-DUNFILES=${WORK_DIR}/unfiles.nsh" "-DSIZE_KB=${size}"
    "-DICON=${ICON}" "-DOUTFILE=${SETUP}" "${SCRIPT}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${SETUP}")
  message(FATAL_ERROR "makensis failed (${rc})")
endif()

# The zip: the staged folder as it is.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip Keyrain
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the zip failed (${rc})")
endif()
foreach(out "${SETUP}" "${ZIP}")
  file(SIZE "${out}" bytes)
  math(EXPR kib "${bytes} / 1024")
  message(STATUS "Wrote ${out} (${kib} KiB)")
endforeach()
