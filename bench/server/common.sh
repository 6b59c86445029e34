# Sourced by the server benchmarks: wrk runs, free ports, medians.

# Runs wrk; sets `rate` (answers 2xx and 3xx per second), `p50`, `p99` (as
# wrk prints them), `p99_ms` (in ms) and `errors` ("none", or what went
# wrong: non-2xx/3xx answers, socket errors).
measure() { # threads connections seconds url [wrk args...]
    local threads=$1 connections=$2 length=$3 url=$4 out total elapsed bad
    shift 4
    out=$(timeout $((length + 30)) wrk -t"$threads" -c"$connections" -d"${length}s" --latency "$url" "$@")
    total=$(awk '/requests in/ {print $1}' <<<"$out")
    elapsed=$(awk '/requests in/ {sub(/s,$/, "", $4); print $4}' <<<"$out")
    bad=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    rate=$(awk -v t="$total" -v b="${bad:-0}" -v s="$elapsed" 'BEGIN {printf "%.0f", (t - b) / s}')
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    p99_ms=$(in_ms "$p99")
    errors=$(awk '/Non-2xx/ {print "non-2xx:" $NF} /Socket errors/ {$1 = $2 = ""; gsub(/ /, ""); print "socket:" $0}' <<<"$out" |
        paste -sd, -)
    errors=${errors:-none}
}

# wrk's "512.00us", "1.20ms", "2.01s" in milliseconds.
in_ms() {
    awk -v t="$1" 'BEGIN {
        n = t + 0
        if (t ~ /us$/) n /= 1000; else if (t ~ /[0-9]s$/ && t !~ /ms$/) n *= 1000
        printf "%.2f", n }'
}

# "median (min-max)" of the numbers given; with --digits N, N decimals.
summary() {
    local digits=0
    if [ "$1" = --digits ]; then digits=$2; shift 2; fi
    printf '%s\n' "$@" | sort -g | awk -v d="$digits" '
        { v[NR] = $1 }
        END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            f = "%." d "f"
            if (NR == 1) printf f, m
            else printf f " (" f "-" f ")", m, v[1], v[NR]
        }'
}

# A port of 127.0.0.1 that nobody listens on now.
free_port() {
    local candidate
    for candidate in $(shuf -i 20000-40000 -n 50); do
        if ! (exec 3<>/dev/tcp/127.0.0.1/$candidate) 2>/dev/null; then
            echo "$candidate"
            return
        fi
    done
    return 1
}

# What else ran on the machine: the load average and the busiest processes
# that are not part of the benchmark.
machine_load() {
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
