#!/usr/bin/env bash
# Runs one test command against a Secret Service of its own: a private session
# bus (dbus-run-session) carrying gnome-keyring-daemon, its login keyring made
# and unlocked with a test password, all in a temporary HOME. The user's own
# bus and keyring are never touched. Every wait is bounded, and the daemon is
# stopped however the command ends.
#   with_secret_service.sh <command> [args...]
set -u

if [ "${QM_TEST_KEYRING_HOME:-}" = "" ]; then
  for tool in dbus-run-session gnome-keyring-daemon gdbus timeout; do
    if ! command -v "$tool" >/dev/null; then
      echo "with_secret_service.sh: $tool is missing (bash scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
  home=$(mktemp -d "${TMPDIR:-/tmp}/qm-keyring.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  # The outer bound only stops a broken run from hanging the suite.
  QM_TEST_KEYRING_HOME=$home timeout --kill-after=10 400 \
    dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi

# Inside the private session bus.
export HOME=$QM_TEST_KEYRING_HOME
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# No prompter can appear: nothing may wait for a person.
unset DISPLAY WAYLAND_DISPLAY
# Under AddressSanitizer: what libsecret itself keeps is not ours to report
# (the slow unwinder sees through GLib's frames to the libsecret ones).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/secret_service.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

daemon_pid=""
stop_daemon() {
  if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null; fi
}
trap stop_daemon EXIT

printf '%s' 'quillmate-test-password' |
  timeout 30 gnome-keyring-daemon --unlock --components=secrets >/dev/null || {
  echo "with_secret_service.sh: gnome-keyring-daemon did not start" >&2
  exit 1
}
if ! timeout 30 gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  echo "with_secret_service.sh: no Secret Service appeared on the test bus" >&2
  exit 1
fi
reply=$(timeout 10 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets)
daemon_pid=$(printf '%s' "$reply" | sed -n 's/.*uint32 \([0-9][0-9]*\).*/\1/p')

timeout --kill-after=10 300 "$@"
