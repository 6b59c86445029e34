/*
 * Starts the game: reads the command line (exit status 2 when refused), the settings and the
 * server choice, sets up the outbox and kept rounds only when no file is watched, opens the window
 * (status 1 on failure), then runs the game.
 */
#include "app.h"
#include "kept_rounds.h"
#include "outbox.h"
#include "screens.h"
#include "server_choice.h"
#include "settings_file.h"

int main(int argc, char **argv) {
    std::optional<std::string> watch_file;
    if (!read_command_line(argc, argv, watch_file))
        return 2;
    configure_settings_from_environment();
    load_settings();
    configure_server_from_environment_and_settings();
    // Watching a file plays nothing and sends nothing: it keeps no files.
    if (!watch_file) {
        configure_outbox_from_environment();
        configure_rounds_from_environment();
    }
    if (!open_window())
        return 1;
    setup_game();
    if (watch_file)
        watch_round_file(*watch_file);
    return run_game();
}
