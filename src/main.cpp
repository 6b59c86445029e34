#include "screens.h"

int main() {
    if (!open_window())
        return 1;
    setup_game();
    return run_game();
}
