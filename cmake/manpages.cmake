# Manual pages (section 1) for every program, made at build time by help2man from the
# program's own --help and --version, so they follow its options; packaging/man/NAME.h2m
# adds the one-line summary, a description and examples. Each page is gzipped without a
# name or time stamp (-n) and installed with its program's component. The page's date comes
# from SOURCE_DATE_EPOCH when it is set (scripts/package sets it from the last commit).
find_program(QEL_HELP2MAN help2man)
find_program(QEL_GZIP gzip)
# A cross build's programs do not run on the build machine: its pages are the native build's.
if(QEL_HELP2MAN AND QEL_GZIP AND QEL_PACKAGE AND NOT CMAKE_CROSSCOMPILING)
  set(QEL_MANPAGES_DEFAULT ON)
else()
  set(QEL_MANPAGES_DEFAULT OFF)
endif()
option(QEL_MANPAGES "Make the programs' manual pages with help2man" ${QEL_MANPAGES_DEFAULT})

if(QEL_MANPAGES)
  if(NOT QEL_HELP2MAN OR NOT QEL_GZIP)
    message(FATAL_ERROR "QEL_MANPAGES needs help2man and gzip (scripts/setup installs them)")
  endif()
  qel_programs(qel_man_programs ${QEL_FOLDERS})
  set(qel_man_dir ${PROJECT_BINARY_DIR}/man)
  set(qel_man_pages)
  foreach(program IN LISTS qel_man_programs)
    set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    if(NOT EXISTS ${include})
      message(FATAL_ERROR "${program} has no manual page text: add packaging/man/${program}.h2m")
    endif()
    set(page ${qel_man_dir}/${program}.1)
    # Run through PATH, so that the page shows the program's name, not the build folder;
    # without a display, as the window programs answer --help without one.
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${qel_man_dir}
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
              LC_ALL=C "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
              ${QEL_HELP2MAN} --no-info --section=1 "--manual=User Commands" --source=qelaudio
              --include=${include} --output=${page} ${program}
      COMMAND ${QEL_GZIP} -9 -n -f -k ${page}
      DEPENDS ${program} ${include}
      COMMENT "Manual page ${program}(1)"
      VERBATIM)
    list(APPEND qel_man_pages ${page})
    get_target_property(component ${program} QEL_COMPONENT)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${qel_man_pages})
endif()
