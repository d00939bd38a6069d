# tessaline-convert.exe (under the emulator) and the Linux tessaline-convert
# convert the same trees: the bundled samples, the decoder's variant seeds and
# a tree of names in several scripts, given as a folder and as single files.
# Their PNGs, exit statuses and the files they leave must be the same.
# Usage: cmake -DLINUX_CONVERT=... -DWINDOWS_CONVERT=... -DEMULATOR=a;b
#              -DSAMPLES=... -DSEEDS=... -DWORK=... -P same_pngs.cmake
foreach(var LINUX_CONVERT WINDOWS_CONVERT SAMPLES SEEDS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
set(unicode "Ünïcödé/日本語 フォルダ/ψυχή")
foreach(side linux windows)
  set(root ${WORK}/${side})
  file(MAKE_DIRECTORY ${root}/tree/${unicode})
  file(GLOB samples ${SAMPLES}/*.bmp)
  file(COPY ${samples} DESTINATION ${root}/tree)
  file(GLOB seeds ${SEEDS}/*.bmp)
  file(COPY ${seeds} DESTINATION ${root}/tree/Ünïcödé)
  file(COPY ${SAMPLES}/plasma-8bit.bmp ${SAMPLES}/rolling-hills-rle8.bmp
       DESTINATION ${root}/tree/${unicode})
  file(RENAME ${root}/tree/${unicode}/plasma-8bit.bmp
       "${root}/tree/${unicode}/Ελληνικά 日本 ✓.bmp")
  file(MAKE_DIRECTORY ${root}/single)
  file(COPY ${SAMPLES}/glass-orbs-32bit-alpha.bmp DESTINATION ${root}/single)
  file(RENAME ${root}/single/glass-orbs-32bit-alpha.bmp
       "${root}/single/Ωmega ünï 字.bmp")
endforeach()

# A Windows program sees the build machine's root as drive Z:.
function(windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

set(statuses)
foreach(side linux windows)
  set(root ${WORK}/${side})
  if(side STREQUAL linux)
    set(run ${LINUX_CONVERT})
    set(tree ${root}/tree)
    set(single "${root}/single/Ωmega ünï 字.bmp")
  else()
    set(run ${EMULATOR} ${WINDOWS_CONVERT})
    windows_path(tree ${root}/tree)
    windows_path(single "${root}/single/Ωmega ünï 字.bmp")
  endif()
  execute_process(COMMAND ${run} -q ${tree} RESULT_VARIABLE tree_status
                  ERROR_VARIABLE tree_errors)
  execute_process(COMMAND ${run} -q ${single} RESULT_VARIABLE single_status
                  ERROR_VARIABLE single_errors)
  message(STATUS "${side}: tree ${tree_status}, single ${single_status}")
  list(APPEND statuses "${tree_status}/${single_status}")
  # The failures name the same files, whatever the separators.
  string(REPLACE "${tree}" "" tree_errors "${tree_errors}")
  string(REPLACE "\\" "/" tree_errors "${tree_errors}")
  string(REPLACE "\r" "" tree_errors "${tree_errors}")
  set(${side}_errors "${tree_errors}")
endforeach()

list(GET statuses 0 linux_status)
list(GET statuses 1 windows_status)
if(NOT linux_status STREQUAL windows_status)
  message(FATAL_ERROR "exit statuses differ: Linux ${linux_status}, "
                      "Windows ${windows_status}\n${windows_errors}")
endif()
if(NOT linux_errors STREQUAL windows_errors)
  message(FATAL_ERROR "reports differ:\nLinux:\n${linux_errors}\n"
                      "Windows:\n${windows_errors}")
endif()

file(GLOB_RECURSE linux_files RELATIVE ${WORK}/linux ${WORK}/linux/*)
file(GLOB_RECURSE windows_files RELATIVE ${WORK}/windows ${WORK}/windows/*)
list(SORT linux_files)
list(SORT windows_files)
if(NOT linux_files STREQUAL windows_files)
  message(FATAL_ERROR "different files left:\nLinux: ${linux_files}\n"
                      "Windows: ${windows_files}")
endif()
set(pngs 0)
foreach(f ${linux_files})
  if(f MATCHES "\\.png$")
    math(EXPR pngs "${pngs} + 1")
    file(SHA256 ${WORK}/linux/${f} a)
    file(SHA256 ${WORK}/windows/${f} b)
    if(NOT a STREQUAL b)
      message(FATAL_ERROR "${f}: the PNGs differ")
    endif()
  endif()
endforeach()
if(pngs LESS 12)
  message(FATAL_ERROR "only ${pngs} PNGs were written")
endif()
message(STATUS "${pngs} PNGs byte for byte the same")
