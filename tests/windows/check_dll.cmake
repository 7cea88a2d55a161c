# Checks the tables of one of our DLLs or programs (x86_64-w64-mingw32-objdump -p):
#   - its import table names only system DLLs (the C and C++ runtimes are linked in): those of
#     SYSTEM_DLLS, by default kernel32, msvcrt and winmm;
#   - it exports exactly the names of EXPORTS, in the order of the export table (by name): none
#     when EXPORTS is empty;
#   - SUBSYSTEM, when given, is its subsystem (2: a GUI program, which opens no console);
#   - RESOURCES, when given, are resource types it holds (3 icon, 14 icon group, 16 version,
#     24 manifest).
# Lists are separated by commas.
#   cmake -DDLL=... -DOBJDUMP=... -DEXPORTS=a,b [-DSYSTEM_DLLS=a.dll,b.dll] [-DSUBSYSTEM=2]
#         [-DRESOURCES=14,16,24] -P check_dll.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
get_filename_component(image ${DLL} NAME)

if(NOT DEFINED SYSTEM_DLLS)
  set(SYSTEM_DLLS kernel32.dll,msvcrt.dll,winmm.dll)
endif()
string(REPLACE "," ";" system_dlls "${SYSTEM_DLLS}")
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "${image}: no import table found")
endif()
set(bad "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  message(STATUS "imports ${name}")
  if(NOT lower IN_LIST system_dlls)
    list(APPEND bad ${name})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${image} imports DLLs that are not the system's: ${bad}")
endif()

# The export names: the lines of "[Ordinal/Name Pointer] Table" up to the next blank line.
set(names "")
if(dump MATCHES "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]+\n)*)")
  string(REGEX MATCHALL "\\] [A-Za-z_][A-Za-z0-9_@]*" names "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\\] " "" names "${names}")
endif()
string(REPLACE "," ";" exports "${EXPORTS}")
message(STATUS "exports \"${names}\"")
if(NOT "${names}" STREQUAL "${exports}")
  message(FATAL_ERROR "${image} exports \"${names}\", not \"${exports}\"")
endif()

if(DEFINED SUBSYSTEM)
  if(NOT dump MATCHES "\nSubsystem[ \t]+0*([0-9a-fA-F]+)[ \t]")
    message(FATAL_ERROR "${image}: no subsystem found")
  endif()
  message(STATUS "subsystem ${CMAKE_MATCH_1}")
  if(NOT CMAKE_MATCH_1 STREQUAL SUBSYSTEM)
    message(FATAL_ERROR "${image} has the subsystem ${CMAKE_MATCH_1}, not ${SUBSYSTEM}")
  endif()
endif()

# The resource types: the entries of the top table of the resource directory (three blanks in).
if(RESOURCES)
  string(REGEX MATCH "The \\.rsrc Resource Directory section:\n(([^\n]+\n)*)" rsrc "${dump}")
  string(REGEX MATCHALL "\n[0-9a-f]+   Entry: ID: 0x[0-9a-f]+" types "\n${CMAKE_MATCH_1}")
  list(TRANSFORM types REPLACE ".*0x" "")
  set(found "")
  foreach(type IN LISTS types)
    math(EXPR type "0x${type}")
    list(APPEND found ${type})
  endforeach()
  message(STATUS "resource types ${found}")
  string(REPLACE "," ";" wanted "${RESOURCES}")
  foreach(type IN LISTS wanted)
    if(NOT type IN_LIST found)
      message(FATAL_ERROR "${image} holds no resource of type ${type} (it has: ${found})")
    endif()
  endforeach()
endif()
