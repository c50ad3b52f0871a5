#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there.
#   packaging/test_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/varqo-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/varqo"
test -f "$prefix/share/man/man1/varqo.1.gz"
test -f "$prefix/share/doc/varqo/copyright"
test -f "$prefix/share/doc/varqo/changelog.gz"
test -f "$prefix/share/bash-completion/completions/varqo"
test -f "$prefix/include/varqo/version.h"
# The library holds no command line: that is the program's own.
library=$(ls "$prefix"/lib*/libvarqo.a)
if nm -C "$library" | grep -E ' [TW] varqo::(run|parse_command_line)\(' >/dev/null; then
  echo "the library exports the command line"
  exit 1
fi
help=$("$prefix/bin/varqo" --help)
[[ $help == "Usage: varqo [OPTION]..."* ]]
if command -v groff >/dev/null; then
  warnings=$(gzip -dc "$prefix/share/man/man1/varqo.1.gz" | groff -ww -t -man -Tutf8 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
echo "install layout ok"
