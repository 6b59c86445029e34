/*
 * Builds an ordered list of folders that may hold the game's data, from the environment, the
 * running program's place, the source tree's path set by the build and the working directory, and
 * loads a font from the first folder that holds it. data_folders_of_this_run feeds the environment
 * variable and running_program_folder into data_folders. load_font walks that list in order. When
 * every folder fails, it names them all on stderr, each made absolute by shown.
 */
#include "data_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Set by the build (src/CMakeLists.txt): the data folder relative to the
// installed program, and the source tree's data folder (empty when the build
// leaves it out).
#if !defined(GLORBIX_DATADIR_FROM_GAME) || !defined(GLORBIX_SOURCE_DATA_DIR)
#error "the build names the data folders"
#endif

bool holds_file(const std::string &folder, const std::string &file_name) {
    // The error_code form keeps a folder that cannot be looked at from throwing; such a folder
    // counts as not holding the file.
    std::error_code error;
    return fs::is_regular_file(fs::path(folder) / file_name, error);
}

// The folder as the player would look for it: absolute, without "..".
std::string shown(const std::string &folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    // When the absolute path cannot be worked out, the folder as given is normalised instead.
    return (error ? fs::path(folder) : absolute).lexically_normal().string();
}

} // namespace

std::vector<std::string> data_folders(const char *data_dir_variable,
                                      const std::string &program_folder) {
    std::vector<std::string> folders;
    // A null variable and an empty one both add nothing.
    if (data_dir_variable && *data_dir_variable)
        folders.push_back(data_dir_variable);
    if (!program_folder.empty())
        folders.push_back(
            (fs::path(program_folder) / GLORBIX_DATADIR_FROM_GAME).lexically_normal().string());
    if (*GLORBIX_SOURCE_DATA_DIR)
        folders.push_back(GLORBIX_SOURCE_DATA_DIR);
    folders.push_back("data");
    return folders;
}

std::vector<std::string> data_folders_of_this_run() {
    return data_folders(std::getenv("GLORBIX_DATA_DIR"), running_program_folder());
}

std::string running_program_folder() {
#ifdef __linux__
    std::error_code error;
    // On Linux /proc/self/exe links to the running program; anywhere else, or when reading the
    // link fails, the result is empty and data_folders skips this folder.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        return program.parent_path().string();
#endif
    return "";
}

std::string load_font(sf::Font &font, const std::string &file_name,
                      const std::vector<std::string> &folders) {
    for (const std::string &folder : folders)
        if (holds_file(folder, file_name) &&
            font.loadFromFile((fs::path(folder) / file_name).string()))
            return folder;
    std::string places;
    for (std::size_t i = 0; i < folders.size(); ++i)
        places += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + shown(folders[i]);
    std::fprintf(stderr, "glorbix: cannot find %s; looked in %s; the game runs without its texts\n",
                 file_name.c_str(), places.c_str());
    return "";
}
