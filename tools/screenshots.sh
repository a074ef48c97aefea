#!/usr/bin/env bash
# Starts the real program under a virtual X display (xvfb-run) against the
# stand-in local model and cloud servers, and saves PNG screenshots of the main
# window while an answer streams in, of every dialog, and of a cloud exchange
# with deep thinking and a follow-up question, so anyone can look at them.
#   tools/screenshots.sh [output folder] [scale factor] [screen size]
# The output folder defaults to build/screenshots; the scale factor (1, 1.5, 2,
# ...; default 1) becomes QT_SCALE_FACTOR; the screen size is in logical pixels
# (WIDTHxHEIGHT, default 1280x900), so the virtual screen has that size times
# the factor in device pixels.
# Uses the tour build/release/tools/screenshot_tour/quillmate_screenshot_tour
# (scripts/build.sh release quillmate_screenshot_tour), or the one named by
# QUILLMATE_TOUR_EXE: the program's own start-up and windows with the script
# that drives them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
scale=${2:-1}
size=${3:-1280x900}
exe=${QUILLMATE_TOUR_EXE:-$root/build/release/tools/screenshot_tour/quillmate_screenshot_tour}
if [ ! -x "$exe" ]; then
  echo "screenshots: $exe is not built (run scripts/build.sh release quillmate_screenshot_tour)" >&2
  exit 1
fi
if ! [[ "$scale" =~ ^[0-9]+(\.[0-9]+)?$ && "$size" =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "usage: tools/screenshots.sh [output folder] [scale factor, e.g. 1.5] [screen size, e.g. 1024x600]" >&2
  exit 2
fi
# The virtual screen in device pixels: the logical size times the factor.
screen=$(awk -v s="$scale" -v w="${BASH_REMATCH[1]}" -v h="${BASH_REMATCH[2]}" \
  'BEGIN { printf "%dx%d", int(w * s + 0.5), int(h * s + 0.5) }')
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a stand-in server (tools/<script> <options>); its port goes to
# server_port. Not run in a subshell, so cleanup knows the process.
start_server() {
  local name=$1
  shift
  python3 "$root/tools/$name" --port 0 --lifetime 300 "$@" > "$work/$name.port" &
  server_pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  server_port=$(head -n1 "$work/$name.port")
  [ -n "$server_port" ] || { echo "screenshots: the stand-in server $name did not start" >&2; exit 1; }
}

# The program keeps its files beside the executable: a copy in a fresh folder
# gives it an empty profile and leaves the build tree alone.
cp "$exe" "$work/quillmate_screenshot_tour"

answer=$'长城是中国古代修筑的大型军事防御工程，东起山海关，西至嘉峪关。\n它的修建历经两千多年，\n凝聚了无数劳动者的智慧与汗水。\n\n今天，长城已成为中华民族的象征，\n也是世界文化遗产之一，每年吸引大量游客。'
start_server fake_local.py --piece-chars 2 --delay-ms 60 \
  --think "用户想了解长城，我应当简洁地概括它的历史和意义。" --content "$answer"
local_port=$server_port
start_server fake_cloud.py --piece-chars 3 --delay-ms 20 \
  --reasoning $'用户问的是长城的长度与年代，先给出数字，再补充来历。\n' \
  --content $'明长城全长约8851.8千米；历代长城总长约21196千米。\n最早的长城修建于春秋战国时期。'
cloud_port=$server_port
# Error replies for the failure screenshots: a wrong key (streamed), then a
# server error.
start_server fake_cloud.py --scenario-json '{"replies":[{"status":401,"body":"{\"error\":{\"message\":\"Authentication Fails, Your api key is invalid\",\"type\":\"authentication_error\"}}"},{"status":500,"body":"upstream model crashed"}]}'
error_port=$server_port

mkdir -p "$out"
rm -f "$out"/*.png
QT_SCALE_FACTOR="$scale" LANG=zh_CN.UTF-8 timeout 180 \
  xvfb-run -a -s "-screen 0 ${screen}x24" "$work/quillmate_screenshot_tour" "$out" \
  --local-url "http://127.0.0.1:$local_port" --cloud-url "http://127.0.0.1:$cloud_port" \
  --error-url "http://127.0.0.1:$error_port"
ls -1 "$out"/*.png
