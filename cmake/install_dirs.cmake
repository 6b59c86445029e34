# Where `cmake --install` puts things, relative to the prefix unless given as
# absolute paths. The defaults follow Debian: the game in /usr/games, its data
# in /usr/share/games/glorbix, the server in /usr/bin.
include(GNUInstallDirs)

set(GLORBIX_INSTALL_GAMEDIR "games" CACHE STRING "Folder for the game")
set(GLORBIX_INSTALL_DATADIR "${CMAKE_INSTALL_DATAROOTDIR}/games/glorbix" CACHE STRING
    "Folder for the game's data (its font)")
set(GLORBIX_INSTALL_SERVERDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING "Folder for glorbix-server")
set(GLORBIX_INSTALL_SYSTEMDUNITDIR "lib/systemd/system" CACHE STRING
    "Folder for the server's systemd unit")
set(GLORBIX_SYSTEM_FONT "" CACHE FILEPATH
    "A font file already on the system to link to instead of installing data/chiser.ttf")
set(GLORBIX_HOMEPAGE "https://glorbix.example.org" CACHE STRING
    "The game's home page, named in its AppStream metainfo with its screenshots")

# The absolute form of an install folder.
function(glorbix_full_install_dir out dir)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
               OUTPUT_VARIABLE full)
    set(${out} "${full}" PARENT_SCOPE)
endfunction()

glorbix_full_install_dir(GLORBIX_FULL_GAMEDIR "${GLORBIX_INSTALL_GAMEDIR}")
glorbix_full_install_dir(GLORBIX_FULL_DATADIR "${GLORBIX_INSTALL_DATADIR}")
glorbix_full_install_dir(GLORBIX_FULL_SERVERDIR "${GLORBIX_INSTALL_SERVERDIR}")
set(GLORBIX_FULL_SERVER_PATH "${GLORBIX_FULL_SERVERDIR}/glorbix-server")
set(GLORBIX_FULL_SYSCONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}")

# The installed game finds its data from where it runs, so a moved or
# relocated installation still finds it.
file(RELATIVE_PATH GLORBIX_DATADIR_FROM_GAME "${GLORBIX_FULL_GAMEDIR}" "${GLORBIX_FULL_DATADIR}")
