#!/usr/bin/env bash
# Installs the wheel into a fresh virtual environment without network (pip --no-index) and runs
# the README's Python example in it against vantor_sim (three devices on 127.0.0.2-4, port 4365,
# as the README starts them).
#
#   wheel_venv.sh <python> <wheel> <vantor_sim> <README.md>
#
# As root it runs in a network namespace of its own, whose loopback no other test's simulator
# shares; otherwise on this machine's loopback.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 <python> <wheel> <vantor_sim> <README.md>" >&2
    exit 2
fi
if [ -z "${HALVIK_WHEEL_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    HALVIK_WHEEL_NETNS=1 exec unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
python=$1
wheel=$2
sim=$3
readme=$4

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-cache-dir --disable-pip-version-check "$wheel"

# The example: the python block that follows the README's marker line.
awk '/<!-- the Python example, run by tests\/python\/wheel_venv.sh -->/ {found=1; next}
     found && /^```python/ {inside=1; next}
     inside && /^```/ {exit}
     inside {print}' "$readme" >"$work/example.py"
[ -s "$work/example.py" ] || { echo "FAILED: no example found in $readme"; exit 1; }

"$sim" --devices 3 --first-address 127.0.0.2 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q ready "$work/sim.out" && break
    sleep 0.1
done
grep -q ready "$work/sim.out" || { echo "FAILED: vantor_sim did not start: $(cat "$work/sim.out")"; exit 1; }

# Run from the temporary folder: the package must come from the environment, not the sources.
cd "$work"
"$work/venv/bin/python" -c 'import halvik_vantor, sys; assert halvik_vantor.__file__.startswith(sys.prefix), halvik_vantor.__file__'
"$work/venv/bin/python" example.py | tee "$work/example.out"
grep -q "VNT0001" "$work/example.out" || { echo "FAILED: the example did not list VNT0001"; exit 1; }
grep -q "step settled in" "$work/example.out" || { echo "FAILED: the example did not time the step"; exit 1; }
echo "wheel installed offline and the README example ran"
