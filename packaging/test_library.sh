#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the example program of
# examples/library against the installed CMake package, and runs it.
#   packaging/test_library.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/varqo-library-XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/varqo/library.h"
test -f "$work/prefix/lib/cmake/varqo/varqoConfig.cmake" || test -f "$work/prefix/lib64/cmake/varqo/varqoConfig.cmake"
cmake -S "$root/examples/library" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
expected="08000000-0800000F 16 bytes
08000018-0800001B 4 bytes
1FFF7800-1FFF7803 4 bytes
flash image: 28 bytes, byte 10 FF, last DD"
got=$("$work/example/ranges")
[ "$got" = "$expected" ] || { echo "the example printed:"; echo "$got"; exit 1; }
echo "library package ok"
