#!/usr/bin/env bash
# dfut-cli on the kernel's real serial drivers, in a QEMU guest wired to two
# simulated devices on the host: complete updates over com2 (/dev/ttyS1, the
# 8250 driver of a 16550 UART) and com33 (/dev/ttyUSB0, ftdi_sio on an
# FT232), each leaving the device's flash equal to the image; the line as
# each driver holds it mid-run, and as QEMU's UART and adapter were told it;
# a second dfut-cli refused while the port is held, which opens again after;
# and the adapter pulled out mid-run, which must end the run at once.
#
#   run_real_drivers.sh DFUT_CLI DFUT_SIM IMAGE GUEST_DIR WORK_DIR
#
# Exits 77 (skipped) when the kernel package cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR
source "$here/guest_session.sh"

tool=$1
sim=$2
image=$3
guest=$4
work=$5

# The whole boot, with both updates unpaced and the unplug, takes 15-25 s on
# a 2-core machine.
readonly GUEST_LIMIT_S=150
# How soon a pulled adapter must end the run, counted from the guest's
# request to the host (an upper bound of the time from the unplug itself),
# and how much of that time it may spend on the processor (a run that spins
# uses all of it; the tick count it is measured in has 10 ms steps).
readonly UNPLUG_LIMIT_S=2
readonly UNPLUG_CPU_SHARE_LIMIT=0.5
readonly CPU_TICK_S=0.01
# An FT232 derives its rate from 3 MHz: 115200 becomes 3 MHz / 26 = 115384
# (+0.16 %). A UART receiver tolerates a few per cent.
readonly BAUD_TOLERANCE=0.02

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

contains() {
  [[ $1 == *"$2"* ]]
}

# has_words TEXT WORD...: whether each WORD is a word of TEXT, where words end
# at blanks and semicolons.
has_words() {
  local text=" ${1//;/ } " word
  shift
  for word in "$@"; do
    [[ $text == *" $word "* ]] || return 1
  done
}

# lines_low UART_STATE LINE...: whether /proc/tty/driver/serial shows none of
# the modem lines LINE as raised (it lists the raised ones as RTS|DTR|...).
lines_low() {
  [[ -n $1 ]] || return 1
  local raised
  raised="|$(awk '{ print $NF }' <<<"$1" | grep -E '^[A-Z|]+$' || true)|"
  local line
  shift
  for line in "$@"; do
    [[ $raised != *"|$line|"* ]] || return 1
  done
}

below() {
  awk -v value="$1" -v limit="$2" 'BEGIN { exit !(value != "" && value + 0 < limit + 0) }'
}

near() {
  awk -v value="$1" -v target="$2" -v tolerance="$3" \
    'BEGIN { d = value - target; exit !(value != "" && (d < 0 ? -d : d) <= tolerance * target) }'
}

# last_traced EVENT: QEMU's last trace line of EVENT, from the event's name on.
last_traced() {
  { grep -o "$1 .*" "$work/qemu-trace.txt" || true; } | tail -n 1
}

trap stop_session EXIT
mkdir -p "$work"

status=0
bash "$here/build_guest.sh" "$tool" "$sim" "$guest" || status=$?
if ((status == 77)); then
  exit 77
fi
((status == 0)) || { echo "FAILED: the guest could not be built" >&2; exit 1; }

expected=$work/expected_flash.bin
cp "$image" "$expected"
truncate -s %1024 "$expected"

# dfut-cli takes each reply as it comes, and an unpaced line is fast: 20 ms of
# writing a block keeps each update going for 2 s, long enough for what the
# guest does mid-run (a second dfut-cli, the port list, pulling the adapter).
readonly DEVICE_OPTIONS=(--flash-ms 20)
start_device "$sim" "$work/uart_device.txt" "${DEVICE_OPTIONS[@]}" --flash-out "$work/uart_flash.bin"
uart_pty=$(device_terminal "$work/uart_device.txt")
start_device "$sim" "$work/usb_device.txt" "${DEVICE_OPTIONS[@]}" --flash-out "$work/usb_flash.bin"
usb_pty=$(device_terminal "$work/usb_device.txt")

started=$EPOCHREALTIME
seconds_since_start() {
  awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}
boot_guest "$guest" "$work" dfut.run=suite "$uart_pty" "$usb_pty"
boot_seconds=
unplugged=no
while guest_running; do
  if ! below "$(seconds_since_start)" "$GUEST_LIMIT_S"; then
    echo "FAILED: the guest did not finish within $GUEST_LIMIT_S s" >&2
    tail -n 30 "$work/console.txt" >&2
    exit 1
  fi
  if [[ -z $boot_seconds && -n $(finding booted) ]]; then
    boot_seconds=$(seconds_since_start)
  fi
  if [[ $unplugged == no ]] && has_finding unplug-request; then
    monitor device_del adapter
    unplugged=yes
  fi
  sleep 0.05
done
guest_seconds=$(seconds_since_start)
stop_session

if [[ -z $(finding "done") ]]; then
  echo "FAILED: the guest ended without finishing its scenario" >&2
fi
echo "--- the guest's findings (booted $boot_seconds s after QEMU started, powered off after $guest_seconds s)"
guest_findings
echo "---"

check "the guest ran to its end" contains "$(finding "done")" at
check "the guest loaded its drivers and found both ports" test -z "$(guest_findings | grep '^error')"

for port in com2 com33; do
  check "$port: the driver holds 115200 8E1 without flow control mid-run" \
    has_words "$(finding "$port line")" 115200 parenb -parodd cs8 -cstopb -crtscts -ixon -ixoff
  check "$port: a second dfut-cli is refused mid-run with exit 2" test "$(finding "$port second exit")" = 2
  check "$port: ... saying the port is in use" \
    contains "$(finding "$port second says")" "$port is in use by another program"
  check "$port: ... while the first run goes on" has_finding "$port first still running"
  check "$port: the port list says in use mid-run" contains "$(finding "$port listed mid-run")" "in use"
  check "$port: the update completes with exit 0" test "$(finding "$port exit")" = 0
  check "$port: ... and says so" contains "$(finding "$port says")" "updated the device on $port"
  check "$port: the port list says ok after the run" has_words "$(finding "$port listed after")" ok
done

uart_mid_run=$(finding "com2 uart mid-run")
uart_after=$(finding "com2 uart after the run")
check "com2: DTR and RTS are low while dfut-cli holds the port" lines_low "$uart_mid_run" DTR RTS
check "com2: ... and stay low through a port list taken as root" \
  lines_low "$(finding "com2 uart after the list")" DTR RTS
image_bytes=$(stat -c %s "$image")
check "com2: the image went out through the UART ($(grep -o 'tx:[0-9]*' <<<"$uart_after") bytes)" \
  test "$(grep -o 'tx:[0-9]*' <<<"$uart_after" | cut -d: -f2)" -ge "$image_bytes"
# The run's own settings; at its close the UART gets back those it found.
check "com2: QEMU's UART was told 115200 8E1" \
  grep -q "serial_update_parameters baudrate=115200 parity='E' data=8 stop=1" "$work/qemu-trace.txt"

adapter_data=$(last_traced usb_serial_set_data)
adapter_baud=$(last_traced usb_serial_set_baud)
adapter_flow=$(last_traced usb_serial_set_flow_control)
check "com33: QEMU's FT232 was last told even parity, 8 data bits, 1 stop bit ($adapter_data)" \
  contains "$adapter_data" "parity E, data bits 8, stop bits 1"
check "com33: ... a rate within 2 % of 115200 ($adapter_baud)" near "${adapter_baud##* }" 115200 "$BAUD_TOLERANCE"
check "com33: ... and no flow control ($adapter_flow)" test "${adapter_flow##* }" = 0

unplug_seconds=$(finding "unplug seconds after the request")
unplug_cpu=$(finding "unplug cpu seconds after the request")
check "unplug: com33 opened again after the refused and the completed runs" \
  test "$(finding "unplug blocks before the request")" -ge 3
check "unplug: dfut-cli ends with exit 3" test "$(finding "unplug exit")" = 3
check "unplug: ... saying the device went away mid-image" \
  grep -qE 'the device went away at block [0-9]+ of [0-9]+' <<<"$(finding "unplug says")"
check "unplug: ... within $UNPLUG_LIMIT_S s of the request (${unplug_seconds} s)" \
  below "$unplug_seconds" "$UNPLUG_LIMIT_S"
check "unplug: ... without spinning (${unplug_cpu} s on the processor)" \
  below "$unplug_cpu" "$(awk -v s="$unplug_seconds" -v share="$UNPLUG_CPU_SHARE_LIMIT" -v tick="$CPU_TICK_S" \
    'BEGIN { print s * share + tick }')"
check "unplug: /dev/ttyUSB0 is gone" has_finding "unplug /dev/ttyUSB0 gone"

for device in uart usb; do
  check "$device device: its flash equals the image" cmp "$expected" "$work/${device}_flash.bin"
  check "$device device: no byte it could not place (garbage bytes: 0)" \
    grep -qx 'garbage bytes: 0' "$work/${device}_device.txt"
done

if ((failures > 0)); then
  echo "--- the guest's console" >&2
  tr -d '\r' <"$work/console.txt" >&2
  echo "--- QEMU's trace" >&2
  cat "$work/qemu-trace.txt" >&2
  echo "$failures checks failed" >&2
  exit 1
fi
