# Draws the shipped pictures again and compares them byte for byte with the
# ones the build put beside the program: the drawing tool is deterministic.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${TOOL}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "drawing tool failed: ${rc}")
endif()
foreach(name HAND-M.CUR drag.ico icons/tessaline-32.png icons/tessaline-48.png
             icons/tessaline-128.png icons/tessaline-256.png icons/tessaline.ico)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${name}" "${REF}/${name}"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name} differs from the shipped one")
  endif()
endforeach()
