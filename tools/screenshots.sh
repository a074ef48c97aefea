#!/usr/bin/env bash
# Starts the real program under a virtual X display (xvfb-run) against the
# stand-in local model server, and saves PNG screenshots of the main window
# while an answer streams in and of every dialog, so anyone can look at them.
#   tools/screenshots.sh [output folder]   (default: build/screenshots)
# Uses build/release/ui/quillmate (scripts/build.sh release), or the program
# named by QUILLMATE_EXE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
exe=${QUILLMATE_EXE:-$root/build/release/ui/quillmate}
if [ ! -x "$exe" ]; then
  echo "screenshots: $exe is not built (run scripts/build.sh release)" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The program keeps its files beside the executable: a copy in a fresh folder
# gives it an empty profile and leaves the build tree alone.
cp "$exe" "$work/quillmate"

answer=$'长城是中国古代修筑的大型军事防御工程，东起山海关，西至嘉峪关。\n它的修建历经两千多年，\n凝聚了无数劳动者的智慧与汗水。\n\n今天，长城已成为中华民族的象征，\n也是世界文化遗产之一，每年吸引大量游客。'
python3 "$root/tools/fake_local.py" --port 0 --lifetime 300 --piece-chars 2 --delay-ms 60 \
  --think "用户想了解长城，我应当简洁地概括它的历史和意义。" --content "$answer" > "$work/port" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "screenshots: the stand-in server did not start" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.png
QUILLMATE_SCREENSHOT_DIR="$out" QUILLMATE_SCREENSHOT_LOCAL_URL="http://127.0.0.1:$port" \
  LANG=zh_CN.UTF-8 timeout 180 \
  xvfb-run -a -s "-screen 0 1280x900x24" "$work/quillmate"
ls -1 "$out"/*.png
