#include "app.h"
#include "server_address.h"

int main() {
    configure_server_from_environment();
    if (!open_window())
        return 1;
    setup_game();
    return run_game();
}
