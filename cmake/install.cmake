# Tessaline as an installed desktop program, and the samples in the build tree.
#
# `cmake --install` puts the two programs in <prefix>/bin and their data in
# <prefix>/share/tessaline, which is where the program looks when it runs
# from a folder named bin (see ProgramFolder), so the paths here are fixed
# rather than taken from GNUInstallDirs. Beside them: the desktop entry, the
# icons, the AppStream metadata and the two programs' manual pages.

set(TESSALINE_APP_ID example.tessaline.Tessaline)
set(TESSALINE_RELEASE_DATE 2026-12-12)
set(TESSALINE_INSTALL_DATA share/tessaline)
set(TESSALINE_SAMPLES_SOURCE ${PROJECT_SOURCE_DIR}/data/Samples)
file(GLOB TESSALINE_SAMPLE_FILES CONFIGURE_DEPENDS ${TESSALINE_SAMPLES_SOURCE}/*)

foreach(program tessaline tessaline-convert)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()

if(TARGET tessaline)
  # The window's data is made in the program's own build folder.
  get_target_property(tessaline_app_dir tessaline BINARY_DIR)

  # The samples beside the built program, so that it runs from the build
  # tree just as it does installed.
  set(sample_copies)
  foreach(sample ${TESSALINE_SAMPLE_FILES})
    get_filename_component(name ${sample} NAME)
    add_custom_command(
      OUTPUT ${tessaline_app_dir}/Samples/${name}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${sample} ${tessaline_app_dir}/Samples/${name}
      DEPENDS ${sample}
      VERBATIM)
    list(APPEND sample_copies ${tessaline_app_dir}/Samples/${name})
  endforeach()
  add_custom_target(tessaline_samples_data ALL DEPENDS ${sample_copies})
  add_dependencies(tessaline tessaline_samples_data)

  install(FILES ${tessaline_app_dir}/HAND-M.CUR ${tessaline_app_dir}/drag.ico
          DESTINATION ${TESSALINE_INSTALL_DATA})
  install(FILES ${tessaline_app_dir}/x/o.cjs DESTINATION ${TESSALINE_INSTALL_DATA}/x)
  install(FILES ${TESSALINE_SAMPLE_FILES} DESTINATION ${TESSALINE_INSTALL_DATA}/Samples)

  # The window takes its icon from icons/ in the program folder, as it does
  # in the build tree; menus and docks take theirs from the hicolor theme.
  foreach(size 32 48 128 256)
    install(FILES ${tessaline_app_dir}/icons/tessaline-${size}.png
            DESTINATION ${TESSALINE_INSTALL_DATA}/icons)
    install(FILES ${tessaline_app_dir}/icons/tessaline-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tessaline.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TESSALINE_APP_ID}.desktop
          DESTINATION share/applications)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${TESSALINE_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/packaging/${TESSALINE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${TESSALINE_APP_ID}.metainfo.xml
          DESTINATION share/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/data/tessaline.1 DESTINATION share/man/man1)
endif()

# Written with the headless converter; installed once it is there.
install(FILES ${PROJECT_SOURCE_DIR}/data/tessaline-convert.1 DESTINATION share/man/man1 OPTIONAL)
