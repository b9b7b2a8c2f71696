# What `cmake --install <build> [--prefix DIR]` puts where (GNU layout under the prefix):
#   bin/longshot, bin/longshot-server, bin/longshot-verify (its run verifier), bin/longshot-codec
#   share/longshot/content/                  scenes, resources, server seed data (no generators)
#   share/applications/longshot.desktop      the desktop entry (Exec names the installed game)
#   share/icons/hicolor/256x256/apps/longshot.png
#   share/doc/longshot/OPERATORS.md          the operator's page
#   share/doc/longshot/examples/longshot-server.service   an example systemd unit
# The programs find the content from their own place (ls/core/install.hpp), so the prefix can be
# chosen at install time. The desktop entry and the unit name the programs by absolute path, so
# they are written during the install, once the prefix is known.
foreach(program IN ITEMS longshot longshot-server longshot-verify longshot-codec)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${LONGSHOT_CONTENT_DIR}/ DESTINATION ${LONGSHOT_INSTALL_CONTENT_DIR}
        PATTERN "_generator" EXCLUDE
        PATTERN "*.py" EXCLUDE)

install(FILES ${LONGSHOT_CONTENT_DIR}/resources/Icons/Longshot.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME longshot.png)
install(FILES ${CMAKE_SOURCE_DIR}/docs/OPERATORS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(LONGSHOT_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(DEFINED ENV{DESTDIR})
    set(root \"\$ENV{DESTDIR}\")
  endif()
  foreach(kind BIN DOC)
    if(kind STREQUAL BIN)
      set(dir \"${CMAKE_INSTALL_BINDIR}\")
    else()
      set(dir \"${CMAKE_INSTALL_DOCDIR}\")
    endif()
    if(IS_ABSOLUTE \"\${dir}\")
      set(LONGSHOT_\${kind}_DIR \"\${dir}\")
    else()
      set(LONGSHOT_\${kind}_DIR \"\${prefix}/\${dir}\")
    endif()
  endforeach()
  set(apps \"\${root}\${prefix}/${CMAKE_INSTALL_DATADIR}/applications\")
  set(examples \"\${root}\${LONGSHOT_DOC_DIR}/examples\")
  configure_file(\"${LONGSHOT_PACKAGING_DIR}/longshot.desktop.in\" \"\${apps}/longshot.desktop\" @ONLY)
  configure_file(\"${LONGSHOT_PACKAGING_DIR}/longshot-server.service.in\"
                 \"\${examples}/longshot-server.service\" @ONLY)
  message(STATUS \"Installing: \${apps}/longshot.desktop\")
  message(STATUS \"Installing: \${examples}/longshot-server.service\")
")
