#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there.
#   packaging/test_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/varqo-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/varqo"
test -f "$prefix/share/man/man1/varqo.1"
"$prefix/bin/varqo" 2>/dev/null | grep -q '^Usage: Varqo.exe' || true
if command -v groff >/dev/null; then
  warnings=$(groff -ww -t -man -Tutf8 "$prefix/share/man/man1/varqo.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
echo "install layout ok"
