#!/usr/bin/env bash
# Checks what the bash completion offers in a scratch directory.
#   packaging/test_completion.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/varqo-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
touch fw.hex FW.S19 app.bin notes.txt fix.txt out.dmp app.elf
mkdir sub
source "$root/completion/varqo.bash"
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _varqo
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@")
  [ "$got" = "$want" ] || { echo "completion of '$*': got '$got', want '$want'"; exit 1; }
}
expect "-tA -tB -tC -tD -tG -tH -tI -tL -tM -tQ -tS -tT -tU -tV -tX" varqo -t
expect "-iB -iD -iE -iF -iG -iH -iI -iL -iM -iQ -iS -iT -iU -iX" varqo -i
expect "-iS" varqo -iS
expect "--accept-truncated --align= --by-run --c-const --c-length --checksum= --crop= --dfu= --dfuse --endian= --entry --entry= --erased= --exclude= --fill-pattern= --fill-random --fill-random= --fill-range= --help --hex-address= --hex-count= --ignore-checksums --info --info= --join= --map= --max-lines= --merge= --no-section= --overlap= --put= --quiet --record-size= --report= --section= --sparse --split= --srec-header --srec-header= --srec-type= --swap= --threads= --uf2-family= --uf2-payload= --version --word=" varqo --
expect "--dfu= --dfuse" varqo --df
expect "--checksum=crc-32, --checksum=crc-32/bzip2, --checksum=crc-32/iscsi, --checksum=crc-32/iso-hdlc, --checksum=crc-32/mpeg-2, --checksum=crc-32c," varqo --checksum=crc-32
expect "--swap=2 --swap=4 --swap=8" varqo --swap=
expect "--checksum=lpc-vector," varqo --checksum=lpc
expect "--checksum=neg-wsum32be, --checksum=neg-wsum32le," varqo --checksum=neg-wsum32
expect "--put=8000200,u16be: --put=8000200,u16le:" varqo --put=8000200,u16
expect "--put=8000200,length:" varqo --put=8000200,l
expect "--no-section=.eeprom" varqo --no-section=.ee
expect "--fill-pattern= --fill-random --fill-random= --fill-range=" varqo --fill
expect "--overlap=first" varqo --overlap=f
expect "--srec-type=1 --srec-type=2 --srec-type=3" varqo --srec-type=
expect "--merge=FW.S19 --merge=app.bin --merge=app.elf --merge=fw.hex --merge=out.dmp --merge=sub" varqo --merge=
expect "" varqo --crop=0
expect "FW.S19 app.bin app.elf fw.hex out.dmp sub" varqo --info fw.hex app.bin ""
expect "FW.S19 app.bin app.elf fw.hex out.dmp sub" varqo ""
expect "out.dmp sub" varqo -tD fw.hex ""
expect "FW.S19 sub" varqo -tS app.bin ""
expect "app.bin sub" varqo -pfix.txt ""
expect "-pfix.txt" varqo -pfi
expect "FW.S19 app.bin app.elf fw.hex out.dmp sub" varqo -d app.bin ""
expect "-oA" varqo -o
expect "--info=json --info=text" varqo --info=
# After "--" a word is a name: the output of a conversion.
expect "out.dmp sub" varqo -tD -- fw.hex ""
expect "--word=1 --word=16" varqo --word=1
expect "--endian=little" varqo --endian=l
expect "--hex-address=16 --hex-address=20 --hex-address=32" varqo --hex-address=
expect "--hex-count=words" varqo --hex-count=w
# TI-TXT is written and read under .txt names, by its letter.
expect "fix.txt notes.txt sub" varqo -tI fw.hex ""
expect "fix.txt notes.txt sub" varqo -iI ""
expect "fix.txt notes.txt sub" varqo --info -ii ""
touch ram.vmem
expect "ram.vmem sub" varqo -tM fw.hex ""
expect "FW.S19 app.bin app.elf fw.hex out.dmp ram.vmem sub" varqo ""
expect "FW.S19 app.bin fw.hex out.dmp ram.vmem sub" varqo fw.hex ""
# The formats of bootloaders and FPGA memories.
touch pico.uf2 stm.dfu rom.mif rom.coe rom.mem
expect "pico.uf2 sub" varqo -tU fw.hex ""
expect "rom.mif sub" varqo -tQ fw.hex ""
expect "FW.S19 app.bin fw.hex out.dmp pico.uf2 ram.vmem rom.coe rom.mem rom.mif stm.dfu sub" varqo fw.hex ""
expect "--uf2-family=rp2350-arm-ns --uf2-family=rp2350-arm-s --uf2-family=rp2350-riscv" varqo --uf2-family=rp23
# A comparison's reports, and the pictures of --map.
expect "--report=bytes --report=dump --report=json --report=ranges" varqo -d --report=
expect "--erased=FF" varqo -d --erased=F
touch flash.svg page.html
expect "--map=flash.svg --map=page.html --map=sub" varqo --map=
echo "completion ok"
