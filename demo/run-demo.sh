#!/usr/bin/env bash
# The demo: phonesim plays a switched-on phone on COM1, tavo shows its information page for
# the demo image and then runs the update as far as this build carries it.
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

export TAVO_COM1="unix:$work/phone.sock" TAVO_COM2=none TAVO_COM3=none TAVO_COM4=none TMP="$work"
say "tavo /i DEMO.XBI: the information page"
"$bin/tavo" /i DEMO.XBI
echo "(exit status $?)"

say "tavo DEMO.XBI: the update"
"$bin/tavo" DEMO.XBI
echo "(exit status $?)"
say "tavo /nocheck DEMO.XBI: the update without the checks in normal mode"
"$bin/tavo" /nocheck DEMO.XBI
echo "(exit status $?)"
echo "This build contacts and checks the phone in normal mode and switches it off; with /nocheck it"
echo "goes straight to the boot of the phone. The boot and the update itself come with later work,"
echo "and the run says where it stops (internal error 904)."

last=$(ls -t "$work"/trace*.trc | head -n 1)
say "tracedump $(basename "$last"): what the last run traced"
"$bin/tracedump" "$last" | head -n 30
say "what the phone saw (phonesim's event log)"
head -n 15 "$work/events.jsonl"
exit 0
