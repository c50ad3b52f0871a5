#!/usr/bin/env bash
# Builds the Debian packages (varqo, and python3-varqo where pybind11 is
# at hand) in a build of their own under /usr, checks them with lintian,
# installs them into this machine with dpkg, runs varqo from PATH on a
# sample and imports the module, and removes them again. Needs root.
#   packaging/test_deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}/package
if [ "$(id -u)" != 0 ]; then echo "test_deb: needs root, skipped"; exit 0; fi
for p in varqo python3-varqo; do
  if dpkg -s "$p" >/dev/null 2>&1; then echo "test_deb: a $p package is installed already, skipped"; exit 0; fi
done
python=OFF
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pybind11' 2>/dev/null; then python=ON; fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVARQO_TESTS=OFF \
  -DVARQO_PYTHON=$python >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/varqo_*.deb)
[ $python = ON ] && debs+=("$build"/python3-varqo_*.deb)
work=$(mktemp -d "${TMPDIR:-/tmp}/varqo-deb-XXXXXX")
trap 'dpkg -r python3-varqo varqo >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if command -v lintian >/dev/null; then
  for deb in "${debs[@]}"; do
    # Root is how CI runs; lintian only warns about it.
    report=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1) || { echo "$report"; exit 1; }
  done
fi
dpkg -i "${debs[@]}" >/dev/null
test -x /usr/bin/varqo
test -f /usr/share/man/man1/varqo.1.gz
test -f /usr/share/bash-completion/completions/varqo
(cd "$work" && PATH=/usr/bin:/bin varqo "$root/examples/blink.hex" blink.bin | grep -q 'Save file: blink.bin \[1043 bytes\]')
if [ $python = ON ]; then
  (cd "$work" && /usr/bin/python3 -c "import varqo; assert len(varqo.load('$root/examples/blink.hex')) == 219")
  (cd "$work" && /usr/bin/python3 -c "from varqo.intelhex import IntelHex; assert len(IntelHex('$root/examples/blink.hex')) == 219")
  test -f /usr/lib/python3/dist-packages/varqo/py.typed && test -f /usr/lib/python3/dist-packages/varqo/__init__.pyi
fi
dpkg -r python3-varqo varqo >/dev/null 2>&1 || dpkg -r varqo >/dev/null
test ! -e /usr/bin/varqo
test ! -e /usr/share/man/man1/varqo.1.gz
echo "deb packages ok: $(for d in "${debs[@]}"; do basename "$d"; done | tr '\n' ' ')"
