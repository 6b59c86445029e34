# Sourced by the test scripts, after they define fail(): `work`, a scratch
# folder, and `pids`, the children to stop; both are cleaned up at exit.
#
#   . tests/support/scratch.sh NAME    work=/tmp/glorbix-NAME-XXXXXX
work=$(mktemp -d "/tmp/glorbix-$1-XXXXXX")
pids=()
finish_scratch() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish_scratch EXIT
