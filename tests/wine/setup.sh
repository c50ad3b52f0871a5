#!/usr/bin/env bash
# Makes a Wine prefix for the tests of varqo.exe and keeps one wineserver
# running in it, so that each start of the program is cheap.
#   export WINEPREFIX=DIR; tests/wine/setup.sh
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the prefix to make}"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
# GetTempPath follows TMP and TEMP, set here from the variable that the
# test wrapper sets for each run.
for name in TMP TEMP; do
  wine reg add 'HKCU\Environment' /v "$name" /t REG_EXPAND_SZ /d '%VARQO_WINE_TMP%' /f >/dev/null 2>&1
done
wineserver -w
wineserver -p
echo "wine prefix ready in $WINEPREFIX"
