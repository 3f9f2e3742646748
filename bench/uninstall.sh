#!/usr/bin/env bash
# Builds and runs the uninstall benchmark: the uninstall job removing a 10,000-file program folder
# against `rm -rf` of an identical tree.
#   bench/uninstall.sh [files] [rounds] [work folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRANO_TESTS=OFF >/dev/null
cmake --build "$build" --target uninstall_bench >/dev/null
"$build/bench/uninstall_bench" "$@"
