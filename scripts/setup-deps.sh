#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and
# does nothing when they are all there already.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkgconf
  clang libclang-rt-14-dev            # the fuzzer
  libgtest-dev googletest             # the tests
  libcli11-dev nlohmann-json3-dev     # the command-line tool
  qt6-base-dev                        # the GUI
  xvfb xauth                          # a virtual display for the demo
  fonts-liberation2 fonts-dejavu-core # legible fonts for the window
  g++-mingw-w64-x86-64 wine wine64    # the Windows build and its tests under Wine
  fonts-wine xdotool                  # the Win32 window: fonts with Cyrillic, and real input in its tests
  librsvg2-bin icoutils               # the icon's sizes, the Windows icon
  man-db groff-base                   # the manual pages' checks
  ser2net                             # a network serial server, for the network ports' tests
  dpkg-dev lintian desktop-file-utils # the Debian package, and its checks
)

# `setup-deps.sh screenshot` adds what scripts/screenshot.sh needs.
if [ "${1:-}" = screenshot ]; then
  packages+=(imagemagick x11-apps xdotool openbox)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
  fi
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
