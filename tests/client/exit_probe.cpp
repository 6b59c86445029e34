// Leaves an exchange stuck on a worker thread and ends the program at once:
// the program must still end, promptly and cleanly.
#include <cstdlib>
#include <iostream>

#include "network.h"
#include "server_address.h"

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    server_settings.host = "127.0.0.1";
    server_settings.port = static_cast<unsigned short>(std::atoi(argv[1]));
    server_settings.time_limit = sf::seconds(0.3f);
    const bool qualifies = is_highscore(1);
    return qualifies ? 3 : 0;
}
