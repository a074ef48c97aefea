#!/usr/bin/env bash
# Configures (once) and builds one flavour incrementally, all of it or the
# targets named after it.
#   build.sh release | asan | tsan | fuzz  [target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true
dir="$root/build/$flavour"

case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BENCH=ON -DQM_FORMAT_CHECK=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=address) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=thread -DQM_UI=OFF) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON -DQM_UI=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

# A compiler cache, when one is installed, makes rebuilds in other checkouts cheap.
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

# Configured once; again while the tests were left out for want of the test
# tools, so they join as soon as scripts/setup.sh --test has installed them.
if [ ! -f "$dir/build.ninja" ] || grep -q '^QM_TESTS_LEFT_OUT:INTERNAL=ON$' "$dir/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build "$dir" --target "$@"
else
  cmake --build "$dir"
fi
