#!/usr/bin/env bash
# The time per block on a real serial driver: one update over com2 of the QEMU
# guest of tests/real_drivers (/dev/ttyS1, the kernel's 8250 driver of a 16550
# UART) against a simulated device on the host, beside one over a pty inside
# the same guest against a simulated device there, so that what the driver
# adds stands apart from what the emulation costs. Both devices pace the line
# at 115200 8E1 and take 2 ms to write a block, as bench/full_update's does.
# The guest stamps each trace line as it arrives; a block's time runs from the
# previous acknowledgement (or from the link) to its own. Prints figures only.
#
#   bench/uart_blocks.sh [BUILD_DIR]     (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR/..
source tests/real_drivers/guest_session.sh

build=${1:-build}
guest=$build/tests/real_drivers/guest
work=$build/bench-uart-blocks
readonly FLASH_WRITE_MS=2
# A block is 1024 bytes and 11 of frame each way; 11 bits a character.
BLOCK_WIRE_MS=$(awk 'BEGIN { printf "%.1f", (1024 + 11 + 11) * 11 / 115200 * 1000 }')
readonly BLOCK_WIRE_MS
# Each block waits for the next 10 ms tick, and its read ends at the 100 ms
# total time-out.
readonly TOOL_FLOOR_MS=110

status=0
bash tests/real_drivers/build_guest.sh "$build/dfut-cli" "$build/dfut-sim" "$guest" || status=$?
if ((status == 77)); then
  echo "uart_blocks: no kernel package, no guest to measure in"
  exit 0
fi
((status == 0)) || exit "$status"

trap stop_session EXIT
mkdir -p "$work"
start_device "$build/dfut-sim" "$work/device.txt" --pace --flash-ms "$FLASH_WRITE_MS"
started=$EPOCHREALTIME
boot_guest "$guest" "$work" "dfut.run=paced dfut.flash_ms=$FLASH_WRITE_MS" "$(device_terminal "$work/device.txt")"
booted=
while guest_running; do
  if [[ -z $booted && -n $(finding booted) ]]; then
    booted=$EPOCHREALTIME
  fi
  sleep 0.05
done
ended=$EPOCHREALTIME
stop_session

for line in pty com2; do
  if [[ $(finding "paced $line exit") != 0 ]]; then
    echo "uart_blocks: the update over $line did not complete: $(finding "paced $line says")" >&2
    exit 1
  fi
done

# block_times LINE: the time of each block of the update over LINE, in ms.
block_times() {
  guest_findings | sed -n "s/^paced $1 trace //p" | awk '
    /REMOTE DEVICE LINK ESTABLISHED/ { last = $1 }
    /^[0-9.]+ PROG ADDR .* OK$/ { printf "%.3f\n", 1000 * ($1 - last); last = $1 }'
}

# resends LINE: how many blocks over LINE went again after a reply time-out.
resends() {
  guest_findings | grep -c "^paced $1 trace .* TIMEOUT$" || true
}

# block_figures NAME LINE: one line of figures over the block times of LINE.
block_figures() {
  block_times "$2" | sort -g | awk -v name="$1" -v resent="$(resends "$2")" '
    { ms[n++] = $1; sum += $1 }
    END {
      if (n == 0) { printf "  %-20s no blocks in the trace\n", name; exit 1 }
      printf "  %-20s %7.1f ms median; mean %.1f, min %.1f, 90th percentile %.1f, max %.1f (%d blocks, %d resent)\n",
        name, ms[int((n - 1) / 2)], sum / n, ms[0], ms[int(0.9 * (n - 1))], ms[n - 1], n, resent
    }'
}

echo "paced updates in the QEMU guest (TCG), devices paced at 115200 8E1, $FLASH_WRITE_MS ms flash write per block"
awk -v started="$started" -v booted="${booted:-$started}" -v ended="$ended" 'BEGIN {
  printf "  boot to init         %7.2f s   from QEMU start\n", booted - started
  printf "  whole guest run      %7.2f s   to power-off, both updates\n", ended - started }'
echo "  over com2            $(finding "paced com2 says" | sed 's/^dfut-cli: //')"
echo "  time per block"
block_figures "com2, 8250 driver" com2
block_figures "pty in the guest" pty
# Every reply byte the UART took: with a block resent, they tell a reply that
# never came from one that came but was not taken.
echo "  8250 counters        $(finding "paced com2 uart" | grep -o 'tx:.*')"
awk -v wire="$BLOCK_WIRE_MS" -v flash="$FLASH_WRITE_MS" -v floor="$TOOL_FLOOR_MS" 'BEGIN {
  printf "  against              %7.1f ms on the wire + %d ms flash write; the tool'"'"'s floor is %d ms\n",
    wire, flash, floor }'
