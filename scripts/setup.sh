#!/usr/bin/env bash
# Installs the Debian packages Quillmate needs, but only those that are
# missing, so a second call costs nothing.
#   setup.sh          what building and running the program needs (scripts/run.sh)
#   setup.sh --test   that and the test tools as well (scripts/test.sh)
set -euo pipefail

# Building and running the program.
program_packages=(
  # compiler and build tools
  build-essential cmake ninja-build pkg-config
  # libraries the program links
  qt6-base-dev libgl-dev libssl-dev libsqlite3-dev
  # GIO launches the user's text editor for an answer
  libglib2.0-dev
  # Markdown with tables and strikethrough (the transcript and the HTML page)
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  # the icon PNGs are rendered from their SVG drawing at build time
  librsvg2-bin
  # at run time: Qt's own texts in Chinese, the trust store for TLS, opening
  # files in other programs, a CJK font
  qt6-translations-l10n ca-certificates xdg-utils fonts-wqy-microhei
  # the desktop keyring (Secret Service) for the API keys
  libsecret-1-dev
)

# Building and running the tests, benchmarks and checks, on top of the above.
test_packages=(
  # the fuzz flavour (clang with its sanitizer runtimes) and the style check
  clang libclang-rt-14-dev clang-format
  # test and benchmark libraries; the benchmarks' yardsticks
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcurl4-openssl-dev curl
  # stand-in servers, test certificates, a locale with a decimal comma
  python3 openssl locales
  # windows on a virtual display: the screenshots and the packaged program's start
  xvfb xauth xdotool
  # package checks
  desktop-file-utils appstream lintian
  # a private session bus and keyring daemon for the keyring tests
  dbus gnome-keyring libsecret-tools libglib2.0-bin
  # the answer page is opened in headless Chromium to prove it loads nothing
  chromium
)

packages=("${program_packages[@]}")
with_tests=0
case "${1:-}" in
  --test) with_tests=1; packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: setup.sh [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# A locale with a decimal comma, so tests can prove numbers never follow it.
if [ $with_tests = 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  fi
fi
