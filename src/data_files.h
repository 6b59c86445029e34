// Where the game finds its data files (the font), wherever it is started.
#pragma once

#include <SFML/Graphics/Font.hpp>
#include <string>
#include <vector>

// The folders to look in, in order:
//   1. `data_dir_variable` (the value of GLORBIX_DATA_DIR), when set and not empty;
//   2. the installed data folder, found from `program_folder`, the folder of
//      the running program (skipped when empty);
//   3. the source tree's data/, for a run from the build tree (when the build
//      keeps that path);
//   4. data/ under the working directory.
std::vector<std::string> data_folders(const char *data_dir_variable,
                                      const std::string &program_folder);

// data_folders for this run: GLORBIX_DATA_DIR and the running program.
std::vector<std::string> data_folders_of_this_run();

// The folder of the running program; empty when the system does not say.
std::string running_program_folder();

// Loads `file_name` from the first of `folders` that holds a font by that
// name and returns that folder. When none does it writes one line on stderr
// naming every folder it looked in and returns an empty string; the font is
// then left empty.
std::string load_font(sf::Font &font, const std::string &file_name,
                      const std::vector<std::string> &folders);
