#!/usr/bin/env bash
# Makes both packages and checks them as a user would get them: the Debian
# package unpacked into a folder of its own, its programs run from there (a
# read against its own simulated adapter), its desktop entry validated, and
# lintian over it; the Windows zip unpacked and its tool run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
make --no-print-directory package >/dev/null
version=$(sed -n 's/^project(Tavrelo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=dist/tavrelo_${version}_amd64.deb
zip=dist/tavrelo-${version}-win64.zip

passed=0 failed=0
check() {  # what, command...: passes when the command succeeds
  local what=$1; shift
  local out
  if out=$("$@" 2>&1); then passed=$((passed + 1)); echo "   ok: $what"
  else failed=$((failed + 1)); echo "   FAILED: $what"; echo "$out" | sed 's/^/      /'; fi
}
expect() {  # what, expected text, command...: passes when the output holds the text
  local what=$1 want=$2; shift 2
  local out
  out=$("$@" 2>&1 || true)
  if grep -qF -- "$want" <<<"$out"; then passed=$((passed + 1)); echo "   ok: $what"
  else failed=$((failed + 1)); echo "   FAILED: $what (wanted '$want')"; echo "$out" | sed 's/^/      /'; fi
}

work=$(mktemp -d /tmp/tavrelo-package-XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ "$(type -t wine_down)" = function ] && wine_down
  rm -rf "$work"
}
trap cleanup EXIT

echo "== $deb"
dpkg-deb -x "$deb" "$work/deb"
root=$work/deb/usr
expect "the package's tool says its version" "tavrelo-cli $version" "$root/bin/tavrelo-cli" --version
expect "the package's simulator says its version" "tavrelo-sim $version" "$root/bin/tavrelo-sim" --version
"$root/bin/tavrelo-sim" --quiet >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
expect "a read through the package's programs" "mode: master" "$root/bin/tavrelo-cli" --device "$(head -n1 "$work/sim.out")" read
expect "its tool, run from elsewhere, keeps its settings beside itself" "portable: beside the program" \
  "$root/bin/tavrelo-cli" ports
check "the desktop entry is valid" desktop-file-validate "$root/share/applications/tavrelo.desktop"
expect "the dependencies come from the libraries it links" "libqt6widgets6" dpkg-deb -f "$deb" Depends
for f in bin/tavrelo share/man/man1/tavrelo-cli.1.gz share/man/man1/tavrelo-sim.1.gz share/man/man1/tavrelo.1.gz \
  share/icons/hicolor/48x48/apps/tavrelo.png share/icons/hicolor/scalable/apps/tavrelo.svg share/doc/tavrelo/copyright; do
  check "it holds $f" test -s "$root/$f"
done
lintian_out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
if grep -q '^E:' <<<"$lintian_out"; then
  failed=$((failed + 1)); echo "   FAILED: lintian finds errors"; grep '^E:' <<<"$lintian_out" | sed 's/^/      /'
else
  passed=$((passed + 1)); echo "   ok: lintian finds no errors"
fi
grep -E '^[WI]:' <<<"$lintian_out" | sed 's/^/   lintian: /' || true

echo "== $zip"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
top=$work/zip/tavrelo-${version}-win64
for f in tavrelo.exe tavrelo-cli.exe README.txt LICENSE.txt; do check "it holds $f" test -s "$top/$f"; done
. scripts/wine-lib.sh
wine_up
expect "the zip's tool says its version under Wine" "tavrelo-cli $version" \
  bash -c "wine '$top/tavrelo-cli.exe' --version </dev/null 2>/dev/null | tr -d '\r'"

echo "Packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
