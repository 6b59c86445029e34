# What `cmake --install` installs: the game with its data, icons, desktop
# entry, metainfo and manual page (component "game"), and the server with its
# manual page, systemd unit and settings (component "server"). The Debian
# packages are made of these two components (packaging.cmake).
set(dist ${PROJECT_SOURCE_DIR}/dist)
set(generated ${PROJECT_BINARY_DIR}/dist)

# A manual page, filled in and compressed as Debian wants it (gzip -9n).
function(glorbix_man_page page section component)
    configure_file(${dist}/${page}.${section} ${generated}/${page}.${section} @ONLY)
    set(compressed ${generated}/${page}.${section}.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND gzip -9nc ${generated}/${page}.${section} > ${compressed}
                       DEPENDS ${generated}/${page}.${section} VERBATIM)
    add_custom_target(glorbix_man_${page} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
endfunction()

# The copyright and the compressed changelog of one package.
set(changelog ${generated}/changelog.gz)
add_custom_command(OUTPUT ${changelog} COMMAND gzip -9nc ${dist}/debian/changelog > ${changelog}
                   DEPENDS ${dist}/debian/changelog VERBATIM)
add_custom_target(glorbix_changelog ALL DEPENDS ${changelog})
function(glorbix_package_docs package component)
    install(FILES ${dist}/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

if(GLORBIX_GAME)
    install(TARGETS glorbix RUNTIME DESTINATION ${GLORBIX_INSTALL_GAMEDIR} COMPONENT game)

    if(GLORBIX_SYSTEM_FONT)
        # A relative link, so that the installed tree can be moved or staged.
        file(RELATIVE_PATH font_link "${GLORBIX_FULL_DATADIR}" "${GLORBIX_SYSTEM_FONT}")
        install(CODE "
            file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${GLORBIX_FULL_DATADIR}\")
            file(CREATE_LINK \"${font_link}\" \"\$ENV{DESTDIR}${GLORBIX_FULL_DATADIR}/chiser.ttf\"
                 SYMBOLIC)
            message(STATUS \"Linking: \$ENV{DESTDIR}${GLORBIX_FULL_DATADIR}/chiser.ttf -> ${font_link}\")"
            COMPONENT game)
    else()
        install(FILES ${PROJECT_SOURCE_DIR}/data/chiser.ttf
                      ${PROJECT_SOURCE_DIR}/data/chiser.ttf.LICENSE
                DESTINATION ${GLORBIX_INSTALL_DATADIR} COMPONENT game)
    endif()

    # The desktop icons, drawn by the game's own icon code.
    set(icon_sizes 48 64 128 256)
    set(icon_files)
    foreach(size ${icon_sizes})
        list(APPEND icon_files ${generated}/icons/${size}x${size}/glorbix.png)
    endforeach()
    add_custom_command(OUTPUT ${icon_files}
                       COMMAND make_icons ${generated}/icons ${icon_sizes}
                       DEPENDS make_icons VERBATIM)
    add_custom_target(glorbix_icons ALL DEPENDS ${icon_files})
    foreach(size ${icon_sizes})
        install(FILES ${generated}/icons/${size}x${size}/glorbix.png
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT game)
    endforeach()

    install(FILES ${dist}/glorbix.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
            COMPONENT game)
    configure_file(${dist}/glorbix.metainfo.xml.in
                   ${generated}/org.glorbix.glorbix.metainfo.xml @ONLY)
    install(FILES ${generated}/org.glorbix.glorbix.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT game)
    glorbix_man_page(glorbix 6 game)
    glorbix_package_docs(glorbix game)
endif()

if(GLORBIX_SERVER)
    install(TARGETS glorbix-server RUNTIME DESTINATION ${GLORBIX_INSTALL_SERVERDIR}
            COMPONENT server)
    # One source for the service and the template of its instances.
    set(GLORBIX_UNIT_DESCRIPTION "Glorbix Hall of Fame server")
    set(GLORBIX_UNIT_PORT "\${GLORBIX_PORT}")
    configure_file(${dist}/glorbix-server.service.in ${generated}/glorbix-server.service @ONLY)
    set(GLORBIX_UNIT_DESCRIPTION "Glorbix Hall of Fame server on port %i")
    set(GLORBIX_UNIT_PORT "%i")
    configure_file(${dist}/glorbix-server.service.in ${generated}/glorbix-server@.service @ONLY)
    install(FILES ${generated}/glorbix-server.service ${generated}/glorbix-server@.service
            DESTINATION ${GLORBIX_INSTALL_SYSTEMDUNITDIR} COMPONENT server)
    # /etc for the prefix /usr; otherwise under the prefix, so that
    # `cmake --install --prefix` moves it along.
    set(sysconfdir ${CMAKE_INSTALL_SYSCONFDIR})
    if(NOT GLORBIX_FULL_SYSCONFDIR STREQUAL "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}")
        set(sysconfdir ${GLORBIX_FULL_SYSCONFDIR})
    endif()
    install(FILES ${dist}/glorbix-server.default DESTINATION ${sysconfdir}/default
            RENAME glorbix-server COMPONENT server)
    glorbix_man_page(glorbix-server 8 server)
    glorbix_package_docs(glorbix-server server)
endif()
