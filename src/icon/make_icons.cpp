// Writes the game's icon as PNG files for the desktop, one per size:
//   make_icons FOLDER SIZE...   gives FOLDER/SIZExSIZE/glorbix.png
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "window_icon.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons FOLDER SIZE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, so the range check turns that away too.
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "make_icons: %s is not a size from 16 to 1024\n", argv[i]);
            return 2;
        }
        const std::string side = std::to_string(size);
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / (side + "x" + side);
        // create_directories also makes FOLDER and any missing parents; it throws when it fails.
        std::filesystem::create_directories(folder);
        const std::string file = (folder / "glorbix.png").string();
        // Exit code 1 means a failed save and 2 a bad argument; the sizes before the failing one
        // stay written.
        if (!window_icon(static_cast<unsigned>(size)).saveToFile(file))
            return 1;
    }
    return 0;
}
