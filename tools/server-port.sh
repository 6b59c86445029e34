# Sourced by the scripts that start glorbix-server with --port 0, which then
# picks a free port and names it in the first line of its log.
#
# server_port LOG_FILE PID [TRIES]
#   Prints the port once the log names it. Fails when the server (PID) has
#   exited first, or after TRIES looks 0.05 s apart (default 1200, a minute:
#   only a stuck start takes that long, a busy machine merely a little longer).
server_port() {
    local log=$1 pid=$2 tries=${3:-1200} port
    for ((try = 0; try < tries; try++)); do
        port=$(sed -n 's|.*listening on https\{0,1\}://[^:]*:\([0-9]*\).*|\1|p' "$log" 2>/dev/null | head -1)
        if [ -n "$port" ]; then
            echo "$port"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
