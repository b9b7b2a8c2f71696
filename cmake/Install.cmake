# What `cmake --install <build> [--prefix DIR]` puts where (GNU layout under the prefix):
#   bin/longshot, bin/longshot-server, bin/longshot-verify (its run verifier), bin/longshot-codec
#   share/longshot/content/                  scenes, resources, server seed data (no generators)
#   share/applications/longshot.desktop      the desktop entry (Exec names the installed game)
#   share/icons/hicolor/256x256/apps/longshot.png
#   share/doc/longshot/OPERATORS.md          the operator's page
#   share/doc/longshot/examples/longshot-server.service   an example systemd unit
#   share/doc/longshot/examples/longshot-server@.service  a template unit: one server per port
#   share/doc/longshot/examples/haproxy.cfg               HAProxy in front of several servers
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
  configure_file(\"${LONGSHOT_PACKAGING_DIR}/longshot-server@.service.in\"
                 \"\${examples}/longshot-server@.service\" @ONLY)
  # The HAProxy sample for three servers of the template unit on this machine (scripts/cluster.sh
  # fills in the same file for its own ports).
  set(LOG \"/dev/log local0\")
  set(MAXCONN 20000)
  set(STATS_SOCKET /run/haproxy/admin.sock)
  set(GLOBAL_MORE \"\")
  set(LISTEN :80)
  set(FRONTEND_MORE \"\")
  set(BACKEND_MORE \"\")
  set(CHECK_INTER 1s)
  set(SERVER_MORE \"\")
  set(SERVERS \"    server s1 127.0.0.1:8081\n    server s2 127.0.0.1:8082\n    server s3 127.0.0.1:8083\n    # other machines: server s4 10.0.0.12:8081 ...\")
  set(MORE \"\")
  configure_file(\"${LONGSHOT_PACKAGING_DIR}/haproxy.cfg.in\" \"\${examples}/haproxy.cfg\" @ONLY)
  message(STATUS \"Installing: \${apps}/longshot.desktop\")
  message(STATUS \"Installing: \${examples}/longshot-server.service\")
  message(STATUS \"Installing: \${examples}/longshot-server@.service\")
  message(STATUS \"Installing: \${examples}/haproxy.cfg\")
")
