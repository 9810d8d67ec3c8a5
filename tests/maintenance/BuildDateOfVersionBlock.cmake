# The build step of a version block with DATUM BUILD_DATE, run as the build
# runs it: with SOURCE_DATE_EPOCH set, "Datum" is that day, not today.
# cmake -DMODULE=<LesarieVersionBlock.cmake> -DWORK=<folder> -P this file
set(output "${WORK}/probe_VersionBlock.cpp")
file(REMOVE "${output}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1700000000
          ${CMAKE_COMMAND} "-DOUTPUT=${output}" -DTARGET=probe -DFILE_VERSION=1.2.3.4
          -DARBEITSFASSUNG= -P "${MODULE}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the build step failed: ${rc}")
endif()
file(READ "${output}" text)
# The bytes of the block as text again.
string(REGEX MATCHALL "0x([0-9a-f][0-9a-f])" bytes "${text}")
string(REPLACE "0x" "" hex "${bytes}")
string(REPLACE ";" "" hex "${hex}")
string(HEX "Datum=14.11.2023" expected)
string(FIND "${hex}" "${expected}00" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no Datum=14.11.2023 (SOURCE_DATE_EPOCH 1700000000) in ${output}")
endif()
string(HEX "FileVersion=1.2.3.4" version)
string(FIND "${hex}" "${version}00" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no FileVersion=1.2.3.4 in ${output}")
endif()
