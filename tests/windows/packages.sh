#!/usr/bin/env bash
# The Windows packages under Wine: the zip unpacked and run with nothing but its own DLLs, and the
# installer run silently, its programs and Start-menu entries checked, then uninstalled.
# Usage: packages.sh ZIP SETUP_EXE
set -euo pipefail
fixtures="$(cd "$(dirname "$0")/../records/fixtures" && pwd)"
zip="$1"
setup="$2"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/halvik-windows/wineprefix}"
unset WINEPATH # the packaged programs must find every DLL they load beside them
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

check_programs() { # folder holding the programs
    local exes
    exes="$(cd "$1" && ls -- *.exe | sort | tr '\n' ' ')"
    [ "$exes" = "quorvel.exe vantor_manager.exe vantor_sim.exe vantorctl.exe " ] ||
        fail "programs in $1: $exes"
    for p in quorvel vantor_sim vantorctl; do
        local out
        out="$(cd "$work" && timeout 120 wine "$1/$p.exe" --version 2>&1 | tr -d '\r')" ||
            fail "$p.exe --version: $out"
        case "$out" in *0.*) ;; *) fail "$p.exe --version said: $out" ;; esac
        echo "  $p.exe --version: $(echo "$out" | head -1)"
    done
    # Qt's parser shows the manager's --version in a message box unless the standard handles
    # come from the parent, which Wine's do not; a discovery with nobody answering shows that it
    # runs with the package's Qt (status 1, "No Vantors found").
    local status=0 out
    out="$(cd "$work" && timeout 120 wine "$1/vantor_manager.exe" -platform offscreen \
        --broadcast 127.255.255.255 --port 9 --list 2>&1 | tr -d '\r')" || status=$?
    case "$out" in *"No Vantors found"*) ;; *) fail "vantor_manager.exe --list said: $out" ;; esac
    echo "  vantor_manager.exe --list: $out"
    # vantorctl plot needs the offscreen platform plugin from the package.
    printf '"SetPointAz","SetPointEl","SetPointSpeed","SetDwellTime(ms)","ActualAz","ActualEl"\r\n"10","5","","","10.01","4.98"\r\n"20","-5","","","19.99","-5.02"\r\n' \
        >"$work/run.csv"
    (cd "$work" && timeout 120 wine "$1/vantorctl.exe" plot run.csv -o run.png >/dev/null 2>&1) ||
        fail "vantorctl.exe plot from $1"
    [ -s "$work/run.png" ] || fail "vantorctl.exe plot wrote no PNG"
    echo "  vantorctl.exe plot: PNG written"
    # A record of the previous release opens, and is upgraded, through the SQLite driver the
    # package carries (history never makes a record: a missing one is refused, 66).
    cp "$fixtures/record-v1.sqlite" "$work/record.sqlite"
    (cd "$work" && timeout 120 wine "$1/vantorctl.exe" history --db record.sqlite \
        >"$work/history.txt" 2>&1) || fail "vantorctl.exe history from $1"
    grep -q "GOOD0001" "$work/history.txt" || fail "vantorctl.exe history listed no run"
    local missing=0
    (cd "$work" && timeout 120 wine "$1/vantorctl.exe" history --db missing.sqlite \
        >/dev/null 2>&1) || missing=$?
    [ "$missing" -eq 66 ] && [ ! -e "$work/missing.sqlite" ] ||
        fail "vantorctl.exe history on a missing record: exit $missing, or it made one"
    rm -f "$work/record.sqlite"* "$work/history.txt"
    echo "  vantorctl.exe history: a version-1 record read and upgraded, none made"
}

echo "zip: $(basename "$zip")"
unzip -q "$zip" -d "$work/unzipped"
check_programs "$work/unzipped/$(basename "$zip" .zip)/bin"

echo "installer: $(basename "$setup")"
target='C:\halvik-vantor-test'
unix_target="$WINEPREFIX/drive_c/halvik-vantor-test"
rm -rf "$unix_target"
# A run stopped between install and uninstall leaves the install registered; the installer then
# runs its uninstaller first, which is gone with the folder above, and gives up.
for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvik Vantor' \
    'HKLM\Software\Halvik Robotics\Halvik Vantor'; do
    wine reg delete "$key" /f >/dev/null 2>&1 || true
done
timeout 300 wine "$setup" /S "/D=$target" >/dev/null 2>&1 || fail "silent install"
[ -x "$unix_target/bin/quorvel.exe" ] || [ -f "$unix_target/bin/quorvel.exe" ] ||
    fail "nothing installed in $target"
check_programs "$unix_target/bin"
menu="$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name '*.lnk' 2>/dev/null | grep -i 'Halvik Vantor' || true)"
for entry in Quorvel "Vantor Manager"; do
    grep -q "/$entry.lnk" <<<"$menu" || fail "no Start-menu entry $entry: $menu"
done
echo "  Start menu: Quorvel, Vantor Manager"
[ -f "$unix_target/Uninstall.exe" ] || fail "no uninstaller"
timeout 300 wine "$unix_target/Uninstall.exe" /S >/dev/null 2>&1 || fail "silent uninstall"
# The uninstaller returns at once and removes the files from a copy of itself.
for _ in $(seq 600); do
    [ -f "$unix_target/bin/quorvel.exe" ] || break
    sleep 0.1
done
[ ! -f "$unix_target/bin/quorvel.exe" ] || fail "the uninstaller left the programs"
echo "  uninstalled"
