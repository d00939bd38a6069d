# tessaline-convert is run once per file by scripts and batch jobs, so its
# start counts: linked as one static program it starts sooner, with no
# shared libraries to load and relocate. The window stays dynamic:
# Qt brings its own shared libpng and zlib.

# The static archive NAME... of the imported library IMPORTED (the same
# library from the same Debian package), in `out`.
function(tessaline_find_archive out imported)
  string(MAKE_C_IDENTIFIER "${imported}" id)
  find_library(TESSALINE_ARCHIVE_${id} NAMES ${ARGN})
  if(NOT TESSALINE_ARCHIVE_${id})
    message(FATAL_ERROR "No static archive (${ARGN}) for ${imported}; "
                        "configure with -DTESSALINE_STATIC_CONVERT=OFF")
  endif()
  set(${out} ${TESSALINE_ARCHIVE_${id}} PARENT_SCOPE)
endfunction()

# tessaline_link_library_or_archive(TARGET SCOPE IMPORTED NAME...) links
# TARGET to the imported library IMPORTED, or, for a program whose
# TESSALINE_STATIC_LINK property is set, to its static archive NAME....
function(tessaline_link_library_or_archive target scope imported)
  if(NOT TESSALINE_STATIC_CONVERT)
    target_link_libraries(${target} ${scope} ${imported})
    return()
  endif()
  tessaline_find_archive(archive ${imported} ${ARGN})
  target_link_libraries(${target} ${scope}
    "$<IF:$<BOOL:$<TARGET_PROPERTY:TESSALINE_STATIC_LINK>>,${archive},${imported}>")
endfunction()

# tessaline_link_archive_everywhere(TARGET SCOPE IMPORTED NAME...) is the
# same, but where static archives are taken every program takes this one,
# the window too: libdeflate is the encoder's hot path, its shared copy pays
# for position-independent calls, and nothing else in the process uses it.
function(tessaline_link_archive_everywhere target scope imported)
  if(NOT TESSALINE_STATIC_CONVERT)
    target_link_libraries(${target} ${scope} ${imported})
    return()
  endif()
  tessaline_find_archive(archive ${imported} ${ARGN})
  target_include_directories(${target} ${scope}
    $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} ${scope} ${archive})
endfunction()
