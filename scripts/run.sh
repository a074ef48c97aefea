#!/usr/bin/env bash
# Sets up, builds and starts Quillmate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exe="$root/build/release/ui/quillmate"
if [ ! -x "$exe" ]; then
  echo "Quillmate: the window is not built yet; the core libraries and tests are." >&2
  exit 0
fi
exec "$exe" "$@"
