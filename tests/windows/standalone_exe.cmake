# Fails when the Windows executable EXE needs a DLL that Windows does not
# bring: the C++ or threads runtime of mingw (libstdc++-6.dll,
# libwinpthread-1.dll, libgcc_s_*.dll), a library of ours, or Qt.
# tessaline-convert.exe must start from a bare folder.
#
#   cmake -DOBJDUMP=<mingw objdump> -DEXE=<executable> -P standalone_exe.cmake

execute_process(COMMAND ${OBJDUMP} -p ${EXE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed (${rc}):\n${err}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]*" dlls "${out}")
if(NOT dlls)
  message(FATAL_ERROR "no imported DLLs in ${EXE}?\n${out}")
endif()
foreach(entry ${dlls})
  string(REPLACE "DLL Name: " "" dll "${entry}")
  if(dll MATCHES "^(lib|Qt)" OR dll MATCHES "(deflate|png|jpeg|zlib)")
    message(FATAL_ERROR "${EXE} needs ${dll}, which Windows does not bring")
  endif()
endforeach()
message(STATUS "${EXE} needs only: ${dlls}")
