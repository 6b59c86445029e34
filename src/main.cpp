#include "app.h"
#include "outbox.h"
#include "server_choice.h"
#include "settings_file.h"

int main() {
    configure_settings_from_environment();
    load_settings();
    configure_server_from_environment_and_settings();
    configure_outbox_from_environment();
    if (!open_window())
        return 1;
    setup_game();
    return run_game();
}
