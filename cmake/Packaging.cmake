# What the packages hold, and the packages: a Debian package of the Linux
# programs and a zip of the Windows ones, made with CPack by `make package`.

# The icon's sizes, drawn from its SVG when the programs are built.
find_program(RSVG_CONVERT rsvg-convert)
set(TAVRELO_ICON_SIZES 16 32 48 64 128 256)
set(TAVRELO_ICON_PNGS)
if(RSVG_CONVERT)
  foreach(size ${TAVRELO_ICON_SIZES})
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/tavrelo.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
                       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${CMAKE_SOURCE_DIR}/data/tavrelo.svg -o ${png}
                       DEPENDS ${CMAKE_SOURCE_DIR}/data/tavrelo.svg VERBATIM)
    list(APPEND TAVRELO_ICON_PNGS ${png})
  endforeach()
else()
  message(STATUS "rsvg-convert not found: no icon sizes (scripts/setup-deps.sh installs librsvg2-bin)")
endif()

if(WIN32)
  # The window's icon, in the program itself.
  find_program(ICOTOOL icotool)
  set(ico ${CMAKE_BINARY_DIR}/generated/tavrelo.ico)
  if(ICOTOOL AND RSVG_CONVERT)
    add_custom_command(OUTPUT ${ico}
                       # The largest size as a compressed PNG inside the icon, as Windows allows.
                       COMMAND ${ICOTOOL} -c -o ${ico} ${CMAKE_BINARY_DIR}/icons/16x16/tavrelo.png
                               ${CMAKE_BINARY_DIR}/icons/32x32/tavrelo.png ${CMAKE_BINARY_DIR}/icons/48x48/tavrelo.png
                               --raw=${CMAKE_BINARY_DIR}/icons/256x256/tavrelo.png
                       DEPENDS ${TAVRELO_ICON_PNGS} VERBATIM)
  else()
    # No tools: a program without its own icon still builds.
    file(WRITE ${ico} "")
    message(STATUS "icotool or rsvg-convert not found: tavrelo.exe gets no icon")
  endif()
  add_custom_target(tavrelo_icons DEPENDS ${ico})
  add_dependencies(tavrelo tavrelo_icons)
  # Shipped without debugging symbols, as tavrelo.exe is.
  target_link_options(tavrelo-cli PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)

  install(TARGETS tavrelo tavrelo-cli RUNTIME DESTINATION .)
  # The text files with Windows line ends, which every Notepad shows.
  set(texts README.txt:${CMAKE_SOURCE_DIR}/data/README-windows.txt LICENSE.txt:${CMAKE_SOURCE_DIR}/LICENSE
            THIRD-PARTY-NOTICES.txt:${CMAKE_SOURCE_DIR}/data/third-party-notices.txt)
  # The GPL that GCC's runtime libraries are under, with their exception;
  # the build machine's copy, where it has one.
  if(EXISTS /usr/share/common-licenses/GPL-3)
    list(APPEND texts GPL-3.txt:/usr/share/common-licenses/GPL-3)
  endif()
  foreach(entry ${texts})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 source)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/zip/${name} "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/zip/${name} DESTINATION .)
  endforeach()

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavrelo-${PROJECT_VERSION}-win64)
else()
  add_custom_target(tavrelo_icons ALL DEPENDS ${TAVRELO_ICON_PNGS})

  # Manual pages, written for people.
  find_program(GZIP gzip REQUIRED)
  set(man ${CMAKE_BINARY_DIR}/man)
  set(TAVRELO_MAN_PAGES)
  foreach(page tavrelo tavrelo-cli tavrelo-sim)
    add_custom_command(OUTPUT ${man}/${page}.1.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${man}
                       COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/data/${page}.1 > ${man}/${page}.1.gz
                       DEPENDS ${CMAKE_SOURCE_DIR}/data/${page}.1)
    list(APPEND TAVRELO_MAN_PAGES ${man}/${page}.1.gz)
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
                     COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/data/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog)
  add_custom_target(tavrelo_docs ALL DEPENDS ${TAVRELO_MAN_PAGES} ${CMAKE_BINARY_DIR}/doc/changelog.gz)

  set(programs tavrelo-cli tavrelo-sim)
  if(TAVRELO_GUI)
    list(APPEND programs tavrelo)
  endif()
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TAVRELO_GUI)
    install(FILES ${CMAKE_SOURCE_DIR}/data/tavrelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/data/tavrelo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size ${TAVRELO_ICON_SIZES})
    if(RSVG_CONVERT)
      install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/tavrelo.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endif()
  endforeach()
  install(FILES ${TAVRELO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/data/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME tavrelo)
  install(FILES ${CMAKE_SOURCE_DIR}/data/tavrelo-cli.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME tavrelo-cli)
  install(FILES ${CMAKE_SOURCE_DIR}/data/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrelo)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Installed where the programs believe they are, so that an installed
  # program keeps its settings in the user's folder.
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The synopsis comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Tavrelo reads the settings of a serial Modbus RTU adapter and writes new\n"
      "ones: Master or Slave mode with its address, the adapter's UART rate and\n"
      "frame format, and its monitor time-out. It talks to unit 0 at 9600 bit/s\n"
      "8N1 with functions 3 and 16, which generic Modbus tools refuse in RTU.\n"
      ".\n"
      "The package holds the window (tavrelo), the command-line tool\n"
      "(tavrelo-cli) and a simulated adapter on a pseudo-terminal (tavrelo-sim).")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
endif()

set(CPACK_PACKAGE_NAME tavrelo)
set(CPACK_PACKAGE_VENDOR "The Tavrelo developers")
set(CPACK_PACKAGE_CONTACT "Tavrelo developers <tavrelo@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure a Modbus RTU adapter over a serial port")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
include(CPack)
