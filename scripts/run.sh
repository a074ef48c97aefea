#!/usr/bin/env bash
# Sets up, builds and starts Quillmate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only the program: the tests and benchmarks of the same tree are built by
# scripts/test.sh.
"$root/scripts/build.sh" release quillmate
exec "$root/build/release/ui/quillmate" "$@"
