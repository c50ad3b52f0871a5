#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine with dpkg, runs
# varqo from PATH on a sample, and removes it again. Needs root.
#   packaging/test_deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ "$(id -u)" != 0 ]; then echo "test_deb: needs root, skipped"; exit 0; fi
if dpkg -s varqo >/dev/null 2>&1; then echo "test_deb: a varqo package is installed already, skipped"; exit 0; fi
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/varqo_*.deb | head -n 1)
work=$(mktemp -d "${TMPDIR:-/tmp}/varqo-deb-XXXXXX")
trap 'dpkg -r varqo >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg -i "$deb" >/dev/null
test -x /usr/bin/varqo
test -f /usr/share/man/man1/varqo.1.gz
test -f /usr/share/bash-completion/completions/varqo
if command -v lintian >/dev/null; then
  # Root is how CI runs; lintian only warns about it.
  report=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1) || { echo "$report"; exit 1; }
fi
(cd "$work" && PATH=/usr/bin:/bin varqo "$root/examples/blink.hex" blink.bin | grep -q 'Save file: blink.bin \[1043 bytes\]')
dpkg -r varqo >/dev/null
test ! -e /usr/bin/varqo
test ! -e /usr/share/man/man1/varqo.1.gz
echo "deb package ok: $(basename "$deb")"
