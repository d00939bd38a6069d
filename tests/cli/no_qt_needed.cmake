# Fails when the executable EXE names a Qt library among the libraries it
# needs at start: tessaline-convert must start without loading Qt.
#
#   cmake -DREADELF=<readelf> -DEXE=<executable> -DSTATIC=<ON|OFF> -P no_qt_needed.cmake
#
# With STATIC, EXE must need no shared library at all.

execute_process(COMMAND ${READELF} -d ${EXE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${EXE} failed (${rc}):\n${err}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${out}")
if(STATIC)
  if(needed)
    message(FATAL_ERROR "${EXE} should be static but needs: ${needed}")
  endif()
  return()
endif()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries in ${EXE}; is it dynamically linked?\n${out}")
endif()
foreach(entry ${needed})
  if(entry MATCHES "libQt")
    message(FATAL_ERROR "${EXE} needs Qt at start: ${entry}")
  endif()
endforeach()
