# The Debian packages, made by `cpack` from the two install components:
#   glorbix         the game (Section games)
#   glorbix-server  the Hall of Fame server and its systemd unit (Section net)
# tools/build-packages.sh configures a build for them (prefix /usr, Debian's
# hardening flags, the font linked from fonts-dejavu-extra) and runs cpack.
set(GLORBIX_PACKAGE_MAINTAINER
    "Glorbix developers <maintainers@users.noreply.c-seed-9e8e3c42.example>" CACHE STRING
    "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glorbix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${GLORBIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Files outside the prefix (/etc/default) land inside the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(GLORBIX_GAME)
    list(APPEND CPACK_COMPONENTS_ALL game)
endif()
if(GLORBIX_SERVER)
    list(APPEND CPACK_COMPONENTS_ALL server)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE glorbix)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME glorbix)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS fonts-dejavu-extra)
set(CPACK_DEBIAN_GAME_DESCRIPTION
    "arcade game: eat the cookies, dodge the bad guys
You are the yellow circle: steer it with the arrow keys across the
playfield and eat the coloured cookies. Each one scores a point and does
something to you (grow, shrink, faster, slower, reversed controls) and
brings in another bouncing bad guy; one touch from a bad guy ends the
round. A good score earns a place in the online Hall of Fame, kept by
glorbix-server.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME glorbix-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "Hall of Fame server for the Glorbix arcade game
Keeps the Glorbix Hall of Fame in an SQLite database and answers the
game over HTTP: whether a score earns a place, the submission of a name,
and the list of the best scores.

The package installs a hardened systemd service, glorbix-server.service,
but neither enables nor starts it; its settings are read from
/etc/default/glorbix-server.")

set(debian ${PROJECT_BINARY_DIR}/dist/debian)
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/dist/debian/server.${script} ${debian}/${script} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/server.conffiles.in ${debian}/conffiles @ONLY)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${debian}/postinst ${debian}/prerm ${debian}/postrm ${debian}/conffiles)

include(CPack)
