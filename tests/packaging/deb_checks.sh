#!/usr/bin/env bash
# Checks of the Debian package, one per ctest test:
#   deb_checks.sh build BUILD_DIR DEB_DIR   cpack -G DEB of the build into DEB_DIR
#   deb_checks.sh lintian DEB_DIR           lintian reports no error
#   deb_checks.sh start DEB_DIR             the program extracted from the package
#       starts under Xvfb from a read-only folder, shows its main window and keeps
#       its files under $XDG_DATA_HOME/quillmate
set -euo pipefail

fail() { echo "deb_checks: $*" >&2; exit 1; }

# The one package in DEB_DIR.
the_deb() {
  local debs=("$1"/quillmate_*.deb)
  [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one quillmate_*.deb in $1"
  echo "${debs[0]}"
}

build() {
  local build_dir=$1 deb_dir=$2
  rm -rf "$deb_dir"
  mkdir -p "$deb_dir"
  cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$deb_dir"
  local deb depends
  deb=$(the_deb "$deb_dir")
  depends=$(dpkg-deb --field "$deb" Depends)
  echo "Depends: $depends"
  # From dpkg-shlibdeps, and the run-time packages named by hand.
  for p in libqt6widgets6 libssl3 libsqlite3-0 fonts-wqy-microhei ca-certificates; do
    [[ ",$depends," =~ [,\ ]$p[\ ,\(] ]] || fail "Depends lacks $p"
  done
  dpkg-deb --contents "$deb"
}

run_lintian() {
  local deb
  deb=$(the_deb "$1")
  # Warnings are allowed; errors fail the check.
  lintian --fail-on error --tag-display-limit 0 --info "$deb"
}

# Known to the exit trap, so every process started here is stopped.
work=""
xvfb_pid=""
app_pid=""
finder_pid=""

start() {
  local deb
  deb=$(the_deb "$1")
  work=$(mktemp -d)
  # shellcheck disable=SC2317  # run by the trap
  cleanup() {
    for pid in $finder_pid $app_pid $xvfb_pid; do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT

  dpkg -x "$deb" "$work/root"
  local bin_dir=$work/root/usr/bin
  [ -x "$bin_dir/quillmate" ] || fail "the package has no usr/bin/quillmate"
  mkdir "$work/data" "$work/home"
  # The program's folder is read-only for the user running it. Root writes
  # through any mode bits, so as root the program runs as the user nobody.
  chmod 755 "$work"
  chmod -R a-w "$work/root"
  local as_user=()
  if [ "$(id -u)" = 0 ]; then
    chown nobody "$work/data" "$work/home"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  find "$work/root" | sort > "$work/before.txt"

  # Xvfb picks a free display and writes its number once it accepts clients.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  local display
  read -r -t 60 display <"$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=:$display

  (cd "$bin_dir" && exec env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$work/home" \
    XDG_DATA_HOME="$work/data" LANG=C.UTF-8 "${as_user[@]}" ./quillmate) >"$work/app.log" 2>&1 &
  app_pid=$!
  # The main window is mapped with the class of the desktop entry; whichever
  # ends first, the search or the program, decides.
  timeout 120 xdotool search --sync --onlyvisible --class '^quillmate$' >"$work/window" &
  finder_pid=$!
  wait -n "$finder_pid" "$app_pid" || true
  if ! kill -0 "$app_pid" 2>/dev/null; then
    cat "$work/app.log" >&2
    fail "the program ended before its window was shown"
  fi
  wait "$finder_pid" || fail "no quillmate window was shown"
  finder_pid=""
  local window
  window=$(head -n1 "$work/window")
  echo "main window $window: $(xdotool getwindowname "$window")"
  xwininfo -id "$window" | grep -E 'Width|Height|Map State'

  # Start-up has made the profile under XDG_DATA_HOME, and nothing beside the program.
  for f in quillmate/message/deepseek/message.db quillmate/message/local/message.db quillmate/prompt; do
    [ -e "$work/data/$f" ] || fail "start-up did not make \$XDG_DATA_HOME/$f"
  done
  find "$work/root" | sort | diff "$work/before.txt" - || fail "the program wrote beside itself"
  find "$work/data" -printf '%M %P\n' | sort -k2

  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  echo "the packaged program started and showed its main window"
}

case "${1:-}" in
  build) build "$2" "$3" ;;
  lintian) run_lintian "$2" ;;
  start) start "$2" ;;
  *) fail "usage: deb_checks.sh build BUILD_DIR DEB_DIR | lintian DEB_DIR | start DEB_DIR" ;;
esac
