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
  share/icons/hicolor/48x48/apps/tavrelo.png share/icons/hicolor/scalable/apps/tavrelo.svg share/doc/tavrelo/copyright \
  share/bash-completion/completions/tavrelo-cli; do
  check "it holds $f" test -s "$root/$f"
done
expect "the window says its version with no display" "tavrelo $version" env -u DISPLAY -u WAYLAND_DISPLAY \
  "$root/bin/tavrelo" --version
# The manual pages: written for people, and clean to man's own checks.
man_sections() {  # page, the sections it must have
  local page=$1; shift
  local text s
  text=$(zcat "$root/share/man/man1/$page.1.gz")
  for s in "$@"; do grep -q "^\.SH $s\$" <<<"$text" || { echo "$page(1) has no section $s"; return 1; }; done
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
}
check "tavrelo-cli(1) has its sections and no warnings" man_sections tavrelo-cli NAME SYNOPSIS DESCRIPTION \
  SUBCOMMANDS OPTIONS PROFILES "JSON OUTPUT" "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO"
check "tavrelo-sim(1) has its sections and no warnings" man_sections tavrelo-sim NAME SYNOPSIS DESCRIPTION OPTIONS \
  "EXIT STATUS" EXAMPLES
check "tavrelo(1) has its sections and no warnings" man_sections tavrelo NAME SYNOPSIS DESCRIPTION OPTIONS FILES \
  ENVIRONMENT
# The completion: subcommands, an option's values, and devices.
complete_words() {  # the words typed so far; prints what completes the last
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tavrelo_cli; echo "${COMPREPLY[*]}"' _ \
    "$root/share/bash-completion/completions/tavrelo-cli" "$@"
}
expect "the completion completes a subcommand" "read" complete_words tavrelo-cli re
expect "the completion completes the parity" "none even odd" complete_words tavrelo-cli uart 9600 ""
expect "the completion offers the devices" "auto" complete_words tavrelo-cli --device ""
expect "the copyright names CLI11" "Files: CLI/*" cat "$root/share/doc/tavrelo/copyright"
expect "the copyright names nlohmann/json" "Files: nlohmann/*" cat "$root/share/doc/tavrelo/copyright"
lintian_out=$(lintian --allow-root --tag-display-limit 0 -I "$deb" 2>&1 || true)
# No tag but the one the binaries have always had (a .comment section).
unexpected=$(grep -E '^[EWIPX]:' <<<"$lintian_out" | grep -v 'binary-has-unneeded-section' || true)
if [ -n "$unexpected" ]; then
  failed=$((failed + 1)); echo "   FAILED: lintian finds new tags"; sed 's/^/      /' <<<"$unexpected"
else
  passed=$((passed + 1)); echo "   ok: lintian finds no new tag"
fi
grep -E '^[WI]:' <<<"$lintian_out" | sed 's/^/   lintian: /' || true

echo "== $zip"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
top=$work/zip/tavrelo-${version}-win64
for f in tavrelo.exe tavrelo-cli.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do check "it holds $f" test -s "$top/$f"; done
for notice in CLI11 nlohmann/json "GCC RUNTIME LIBRARY EXCEPTION" "MinGW-w64 runtime" winpthreads; do
  expect "the notices name $notice" "$notice" cat "$top/THIRD-PARTY-NOTICES.txt"
done
crlf_only() {  # every line of the file ends with CR LF
  ! LC_ALL=C grep -q $'[^\r]$' "$1" && [ "$(tail -c1 "$1" | od -An -c | tr -d ' ')" = '\n' ]
}
for f in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do check "$f has Windows line ends" crlf_only "$top/$f"; done
# The version resource, in UTF-16 as Windows keeps it: what the file's properties show.
has_version() {
  local found
  found=$(strings -el "$1")
  for text in VS_VERSION_INFO FileVersion ProductVersion "$version"; do
    grep -qxF -- "$text" <<<"$found" || { echo "no $text in the resources of $1"; return 1; }
  done
}
check "tavrelo-cli.exe carries its version" has_version "$top/tavrelo-cli.exe"
check "tavrelo.exe carries its version" has_version "$top/tavrelo.exe"
. scripts/wine-lib.sh
wine_up
expect "the zip's tool says its version under Wine" "tavrelo-cli $version" \
  bash -c "wine '$top/tavrelo-cli.exe' --version </dev/null 2>/dev/null | tr -d '\r'"

echo "Packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
