#include "app.h"
#include "outbox.h"
#include "server_address.h"

int main() {
    configure_server_from_environment();
    configure_outbox_from_environment();
    if (!open_window())
        return 1;
    setup_game();
    return run_game();
}
