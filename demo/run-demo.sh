#!/usr/bin/env bash
# The demo: phonesim plays a switched-on Tarn phone on COM1; tavo shows its information page
# for the demo image, then updates the phone: the checks in normal mode, the switch-off, the
# boot, the update and the switch-on test. The phone's flash dump is compared with the image.
#   demo/run-demo.sh BIN_DIR
set -uo pipefail
bin=$(cd "${1:?usage: run-demo.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-demo-XXXXXX")
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

cp "$here/TAVO.INI" "$here/DEMO.DESC" "$work/"
cd "$work"
# 256 KiB of payload, the same bytes every time: the numbers from 0 on, one a line.
seq 0 45542 > DEMO.BIN && truncate -s 262144 DEMO.BIN
say "xbitool builds the image and checks it"
"$bin/xbitool" build DEMO.DESC DEMO.XBI && "$bin/xbitool" info DEMO.XBI | head -n 30

"$bin/phonesim" --listen "unix:$work/phone.sock" --scenario "$here/demo.phone" \
  --events "$work/events.jsonl" --flash-dump "$work/flash.txt" &
sim=$!
for _ in $(seq 100); do [ -S "$work/phone.sock" ] && break; sleep 0.05; done

export TAVO_COM1="unix:$work/phone.sock" TAVO_COM2=none TAVO_COM3=none TAVO_COM4=none TMP="$work" TAVO_LOG="$work/updates.jsonl"
say "tavo /i DEMO.XBI: the information page"
"$bin/tavo" /i DEMO.XBI
echo "(exit status $?)"

say "tavo DEMO.XBI: the update"
"$bin/tavo" DEMO.XBI
status=$?
echo "(exit status $status)"
# The phone writes its flash dump when the cable goes.
wait "$sim" 2>/dev/null
sim=

say "xbitool compare DEMO.XBI flash.txt: what the phone's flash holds"
"$bin/xbitool" compare DEMO.XBI "$work/flash.txt"
same=$?

last=$(ls -t "$work"/trace*.trc | head -n 1)
say "tracedump $(basename "$last"): the boot and the first update steps in the trace"
"$bin/tracedump" "$last" | grep -E 'pulse|boot block|Tarn boot|update step' | head -n 20
say "what the phone saw (phonesim's event log: the switch-off, the boot, the end and the switch-on)"
grep -E '"event":"(switch_off|boot_sync|block|loader_rate|tsw_loaded|erase|update_done|switch_on)"' "$work/events.jsonl" | head -n 20
say "the update log: the run's record, and xbitool log's summary of today"
cat "$work/updates.jsonl"
"$bin/xbitool" log "$work/updates.jsonl"
[ "$status" -eq 0 ] && [ "$same" -eq 0 ]
