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
# The CRC is zlib's over the flash as the bytes give it (FF in its gaps).
expected="varqo $(sed -n 's/^#define VARQO_VERSION "\(.*\)"/\1/p' "$root/include/varqo/version.h")
08000000-0800000F 16 bytes
08000040-0800004F 16 bytes
CRC-32 CBF8BDBD
656 bytes of HEX, ending :0400000508000101ED
:00000001FF"
got=$("$work/example/firmware")
[ "$got" = "$expected" ] || { echo "the example printed:"; echo "$got"; exit 1; }
echo "library package ok"
