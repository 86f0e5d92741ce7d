# Sourced by the namespace tests: their verdicts, the namespaces of one run that are always
# removed again, and the simulated devices in them. The sourcing script sets run_id (unique to the run) and namespaces (the short
# names; each namespace is called "$run_id-<name>"), collects the pids it starts in pids, and may
# define cleanup_first, run before anything is stopped.

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}

command -v ip >/dev/null || skip "ip (iproute2) is not installed"

logs=$(mktemp -d)
pids=()

# Every process inside the namespaces of this run: only this script starts any there.
namespace_pids() {
    local n
    for n in "${namespaces[@]}"; do
        ip netns pids "$run_id-$n" 2>/dev/null
    done
}

cleanup() {
    local left pid n
    declare -F cleanup_first >/dev/null && cleanup_first
    for pid in "${pids[@]}" $(namespace_pids); do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    for _ in $(seq 50); do
        left=$(namespace_pids)
        [ -z "$left" ] && break
        sleep 0.1
    done
    for pid in $left; do
        kill -KILL "$pid" 2>/dev/null
    done
    # A namespace outlives its removal while a process is still in it: remove it only now.
    for n in "${namespaces[@]}"; do
        ip netns del "$run_id-$n" 2>/dev/null
    done
    if [ -n "${KEEP_LOGS:-}" ]; then
        echo "logs kept in $logs"
    else
        rm -rf "$logs"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs a program in one namespace; `ip netns exec` becomes the program, so a `&` in front of it
# gives the program's own pid.
in_ns() {
    local n=$1
    shift
    ip netns exec "$run_id-$n" "$@"
}

# start_devices HOST...: one vantor_sim on each host, at ${address[HOST]} with serials
# ${prefix[HOST]}0001, logging to $logs/HOST.log; returns once every one is ready.
start_devices() {
    local h
    for h in "$@"; do
        in_ns "$h" "$sim" --first-address "${address[$h]}" --devices 1 \
            --serial-prefix "${prefix[$h]}" --noise 0 --verbose >"$logs/$h.out" 2>"$logs/$h.log" &
        pids+=($!)
    done
    for h in "$@"; do
        for _ in $(seq 100); do
            grep -q "ready" "$logs/$h.out" 2>/dev/null && break
            sleep 0.1
        done
        grep -q "ready" "$logs/$h.out" || fail "vantor_sim on $h did not start: $(cat "$logs/$h.log")"
    done
}
