#!/usr/bin/env bash
# A lab PC with two lab networks and Wi-Fi, made of network namespaces, and the real programs on
# it with their default options:
#
#   pc: lab1 10.1.0.1/24 --- seg1 bridge --- dev1 10.1.0.2     vantor_sim, serial LABA0001
#                                        `-- dev3 172.16.9.9   vantor_sim, serial LABW0001
#                                                              (not in lab1's subnet)
#       lab2 10.2.0.1/24 --- seg2 bridge --- dev2 10.2.0.2     vantor_sim, serial LABB0001
#       wlan 10.9.0.1/24 --- office 10.9.0.254, the default route (no device there)
#
# 255.255.255.255 follows the default route, so a single broadcast link finds no device here.
# Discovery through every interface must find all three, each with its interface, LABW0001
# flagged; the IP change must reach LABB0001 behind lab2 and LABW0001 outside lab1's subnet, and
# discovery find them at their new addresses; --broadcast must keep to the one address given.
#
#   interfaces_network.sh <vantor_sim> <vantorctl> <vantor_manager>
#   interfaces_network.sh --wine <wine-run> <vantor_sim> <vantorctl.exe>
#
# With --wine the Windows vantorctl runs under Wine inside the PC's namespace (the manager part
# is left out): Wine's server creates the sockets, so a server of its own is started there, on a
# copy of the Wine prefix that no server outside the namespace serves.
#
# Exits 77 (reported as skipped) where no namespace can be made, for instance without root.
# The namespaces get names unique to this run and are always removed again.
set -uo pipefail

wine_run=""
if [ "${1:-}" = --wine ]; then
    wine_run=$2
    shift 2
fi
if { [ -z "$wine_run" ] && [ $# -ne 3 ]; } || { [ -n "$wine_run" ] && [ $# -ne 2 ]; }; then
    echo "usage: $0 <vantor_sim> <vantorctl> <vantor_manager>" >&2
    echo "       $0 --wine <wine-run> <vantor_sim> <vantorctl.exe>" >&2
    exit 2
fi
sim=$1
ctl=$2
manager=${3:-}

run_id="hi$$$(printf '%04x' $((RANDOM)))"
namespaces=(pc seg1 seg2 office dev1 dev2 dev3)
# The namespace's Wine server and its services end with the other processes there; its prefix
# copy goes with the logs.
cleanup_first() {
    [ -n "${ns_prefix:-}" ] && rm -rf "$ns_prefix"
}
# shellcheck source=netns_common.sh
. "$(dirname "$0")/netns_common.sh"

if ! why=$(ip netns add "$run_id-pc" 2>&1); then
    skip "cannot create a network namespace with 'ip netns add' (needs root): $why"
fi

# plug NS IFACE ADDRESS/PREFIX SEGMENT: a veth from namespace NS into SEGMENT's bridge.
plug() {
    local ns=$1 iface=$2 address=$3 segment=$4
    ip -n "$run_id-$segment" link add "p-$ns-$iface" type veth peer name "$iface" \
        netns "$run_id-$ns" || return 1
    ip -n "$run_id-$segment" link set "p-$ns-$iface" master br0 up || return 1
    ip -n "$run_id-$ns" addr add "$address" dev "$iface" || return 1
    ip -n "$run_id-$ns" link set "$iface" up || return 1
}

set_up() {
    local n
    for n in "${namespaces[@]}"; do
        [ "$n" = pc ] || ip netns add "$run_id-$n" || return 1
        ip -n "$run_id-$n" link set lo up || return 1
    done
    for n in seg1 seg2; do
        ip -n "$run_id-$n" link add br0 type bridge || return 1
        ip -n "$run_id-$n" link set br0 up || return 1
    done
    plug pc lab1 10.1.0.1/24 seg1 || return 1
    plug pc lab2 10.2.0.1/24 seg2 || return 1
    plug dev1 eth0 10.1.0.2/24 seg1 || return 1
    plug dev3 eth0 172.16.9.9/24 seg1 || return 1
    plug dev2 eth0 10.2.0.2/24 seg2 || return 1
    # Wi-Fi: a direct link to the office network, which holds the default route.
    ip -n "$run_id-pc" link add wlan type veth peer name eth0 netns "$run_id-office" || return 1
    ip -n "$run_id-pc" addr add 10.9.0.1/24 dev wlan || return 1
    ip -n "$run_id-pc" link set wlan up || return 1
    ip -n "$run_id-office" addr add 10.9.0.254/24 dev eth0 || return 1
    ip -n "$run_id-office" link set eth0 up || return 1
    ip -n "$run_id-pc" route add default via 10.9.0.254 dev wlan || return 1
    # The devices answer whoever asked, on their own segment.
    for n in dev1 dev2 dev3; do
        ip -n "$run_id-$n" route add default dev eth0 || return 1
    done
    # The addresses the IP changes move two devices to.
    ip -n "$run_id-dev2" addr add 10.2.0.50/24 dev eth0 || return 1
    ip -n "$run_id-dev3" addr add 10.1.0.60/24 dev eth0 || return 1
    # LABW0001 answers from outside lab1's subnet: the PC must not drop that as a martian.
    in_ns pc sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.lab1.rp_filter=0 || return 1
}
if ! why=$(set_up 2>&1); then
    skip "cannot build the lab network: $why"
fi

declare -A address=([dev1]=10.1.0.2 [dev2]=10.2.0.2 [dev3]=172.16.9.9)
declare -A prefix=([dev1]=LABA [dev2]=LABB [dev3]=LABW)
start_devices dev1 dev2 dev3

# vantorctl on the PC, under Wine with --wine; Windows line ends become Unix ones.
ctl_on_pc() {
    if [ -n "$wine_run" ]; then
        in_ns pc env WINEPREFIX="$ns_prefix" "$wine_run" "$ctl" "$@" | tr -d '\r'
        return "${PIPESTATUS[0]}"
    fi
    in_ns pc "$ctl" "$@"
}
if [ -n "$wine_run" ]; then
    # A prefix of its own: a server already running for the usual one is outside the namespace,
    # and a program connecting to it would open its sockets on the host's network.
    ns_prefix=$(mktemp -d)
    cp -a "${WINEPREFIX:-$HOME/.cache/halvik-windows/wineprefix}/." "$ns_prefix/" ||
        fail "cannot copy the Wine prefix"
    in_ns pc env WINEPREFIX="$ns_prefix" wineserver -p </dev/null >/dev/null 2>&1
    in_ns pc env WINEPREFIX="$ns_prefix" "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
fi

check_discover() { # expected table
    local found
    found=$(ctl_on_pc discover 2>"$logs/discover.err") ||
        fail "vantorctl discover: $(cat "$logs/discover.err")"
    echo "$found"
    [ "$found" = "$1" ] || fail "expected:
$1"
}

echo "== vantorctl discover, default options"
check_discover "$(printf '%s\n' \
    "SERIAL    IP          INTERFACE" \
    "LABA0001  10.1.0.2    lab1 10.1.0.1/24" \
    "LABB0001  10.2.0.2    lab2 10.2.0.1/24" \
    "LABW0001  172.16.9.9  lab1 10.1.0.1/24  not in this interface's subnet: change its IP")"

echo "== vantorctl discover --json"
json=$(ctl_on_pc discover --json) || fail "vantorctl discover --json failed"
python3 - "$json" <<'PY' || fail "unexpected JSON: $json"
import json, sys
devices = {d["serial"]: d for d in json.loads(sys.argv[1])}
assert devices["LABB0001"]["interface"] == {"name": "lab2", "address": "10.2.0.1", "prefixLength": 24}
assert devices["LABB0001"]["inSubnet"] is True
assert devices["LABW0001"]["inSubnet"] is False
PY

if [ -n "$manager" ]; then
    echo "== vantor_manager --list, default options"
    export QT_QPA_PLATFORM=offscreen
    found=$(in_ns pc "$manager" --list 2>"$logs/list.err") ||
        fail "vantor_manager --list found nothing: $(cat "$logs/list.err")"
    echo "$found"
    expected=$(printf 'LABA0001\t10.1.0.2\nLABB0001\t10.2.0.2\nLABW0001\t172.16.9.9')
    [ "$found" = "$expected" ] || fail "expected the three devices, got: $found"
    grep -q "3 Vantors found" "$logs/list.err" || fail "no count shown: $(cat "$logs/list.err")"
    grep -qF "LABB0001: Answered on lab2 10.2.0.1/24" "$logs/list.err" ||
        fail "no interface for LABB0001: $(cat "$logs/list.err")"
    grep -qF "LABW0001: Answered on lab1 10.1.0.1/24; not in this interface's subnet: change its IP" \
        "$logs/list.err" || fail "LABW0001 not flagged: $(cat "$logs/list.err")"
fi

echo "== --broadcast keeps to the one address given"
# The limited broadcast alone leaves through the default route's interface, where no device is.
ctl_on_pc discover --broadcast 255.255.255.255 --timeout 500 >/dev/null 2>&1 &&
    fail "a single link on 255.255.255.255 found a device behind the default route"
found=$(ctl_on_pc discover --broadcast 10.2.0.255) || fail "discover --broadcast failed"
echo "$found"
[ "$found" = "$(printf 'SERIAL    IP\nLABB0001  10.2.0.2')" ] || fail "expected LABB0001 alone"

echo "== IP changes: LABB0001 behind lab2, LABW0001 into lab1's subnet"
ctl_on_pc set-ip LABB0001 10.2.0.50 || fail "set-ip LABB0001 failed"
ctl_on_pc set-ip LABW0001 10.1.0.60 || fail "set-ip LABW0001 failed"
check_discover "$(printf '%s\n' \
    "SERIAL    IP         INTERFACE" \
    "LABA0001  10.1.0.2   lab1 10.1.0.1/24" \
    "LABB0001  10.2.0.50  lab2 10.2.0.1/24" \
    "LABW0001  10.1.0.60  lab1 10.1.0.1/24")"

echo "PASSED: every device found through its own interface, both IP changes reached theirs"
exit 0
