# Installs the build into a fresh prefix, checks that every installed piece is
# in place, converts the installed samples with the installed headless
# converter, and starts the installed window program offscreen with
# TESSALINE_SELF_CHECK so that it says whether it found its data and its
# window icon, and which window class the desktop entry has to name.
#
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<source> -P install_test.cmake

foreach(var BUILD_DIR WORK_DIR SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(REAL_PATH ${WORK_DIR} WORK_DIR)
set(prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(app_id example.tessaline.Tessaline)
set(expected
  bin/tessaline
  bin/tessaline-convert
  share/tessaline/x/o.cjs
  share/tessaline/HAND-M.CUR
  share/tessaline/drag.ico
  share/applications/${app_id}.desktop
  share/metainfo/${app_id}.metainfo.xml
  share/man/man1/tessaline.1)
foreach(size 32 48 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/tessaline.png
                       share/tessaline/icons/tessaline-${size}.png)
endforeach()
if(EXISTS ${SOURCE_DIR}/data/tessaline-convert.1)
  list(APPEND expected share/man/man1/tessaline-convert.1)
endif()
foreach(path ${expected})
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# Every sample, byte for byte.
file(GLOB samples RELATIVE ${SOURCE_DIR}/data/Samples ${SOURCE_DIR}/data/Samples/*)
list(LENGTH samples sample_count)
if(sample_count EQUAL 0)
  message(FATAL_ERROR "no samples in ${SOURCE_DIR}/data/Samples")
endif()
foreach(name ${samples})
  file(SHA256 ${SOURCE_DIR}/data/Samples/${name} want)
  if(NOT EXISTS ${prefix}/share/tessaline/Samples/${name})
    message(FATAL_ERROR "sample not installed: ${name}")
  endif()
  file(SHA256 ${prefix}/share/tessaline/Samples/${name} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "installed sample differs: ${name}")
  endif()
endforeach()

# The installed converter turns every sample into a PNG.
file(MAKE_DIRECTORY ${WORK_DIR}/png)
execute_process(
  COMMAND ${prefix}/bin/tessaline-convert -q -o ${WORK_DIR}/png ${prefix}/share/tessaline/Samples
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
file(GLOB pngs ${WORK_DIR}/png/*.png)
list(LENGTH pngs png_count)
if(NOT rc EQUAL 0 OR NOT png_count EQUAL sample_count)
  message(FATAL_ERROR "tessaline-convert on the installed samples: exit ${rc}, "
                      "${png_count} of ${sample_count} PNGs\n${out}${err}")
endif()

# The installed window program, with a settings folder of its own.
set(home ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${home}/config ${home}/runtime)
file(CHMOD ${home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen HOME=${home}
          XDG_CONFIG_HOME=${home}/config XDG_RUNTIME_DIR=${home}/runtime TESSALINE_SELF_CHECK=1
          ${prefix}/bin/tessaline
  WORKING_DIRECTORY ${home}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message(STATUS "installed program says:\n${out}")
foreach(line
    "program folder: ${prefix}/share/tessaline\n"
    "skin: applied\n"
    "hand pointer: loaded\n"
    "window icon: present\n"
    "samples recorded: ${sample_count} of ${sample_count} found\n"
    "self-check: passed\n")
  string(FIND "${out}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the installed program did not say '${line}' (exit ${rc}):\n${out}${err}")
  endif()
endforeach()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed program's self-check ended with ${rc}:\n${out}${err}")
endif()
# A desktop matches the window to its entry by the window class.
file(STRINGS ${prefix}/share/applications/${app_id}.desktop wm_class REGEX "^StartupWMClass=")
string(REPLACE "StartupWMClass=" "" wm_class "${wm_class}")
if(wm_class STREQUAL "")
  message(FATAL_ERROR "the installed desktop entry names no StartupWMClass")
endif()
string(FIND "${out}" "window class: ${wm_class}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the window class is not the entry's StartupWMClass '${wm_class}':\n${out}")
endif()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${prefix}/share/applications/${app_id}.desktop
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate on the installed entry:\n${out}${err}")
  endif()
endif()

if(NOT EXISTS ${home}/config/Quorvane.conf)
  message(FATAL_ERROR "the installed program wrote no settings")
endif()
file(STRINGS ${home}/config/Quorvane.conf settings REGEX "^Snapshot=")
if(NOT settings)
  message(FATAL_ERROR "no sample record in the settings")
endif()
