#!/bin/busybox sh
# shellcheck shell=dash
# /init of the guest: loads the USB serial drivers, runs the scenario that the
# kernel command line names (dfut.run=suite or dfut.run=paced), prints what it
# found on the console in lines that start with "@ ", and powers off. The host
# judges the findings; the guest only gathers them.
#
# suite: a complete update over com2 (/dev/ttyS1, 8250 driver) and com33
#        (/dev/ttyUSB0, ftdi_sio), each with the line read back, a second
#        dfut-cli refused and the port list taken mid-run; then com33 once
#        more, announcing "@ unplug-request" after a few blocks so that the
#        host pulls the adapter out.
# paced: one update over a pty to a dfut-sim inside the guest, then one over
#        com2, both paced at 115200 8E1 with dfut.flash_ms ms to write a
#        block, their trace lines stamped with the time since start.
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

report() {
  echo "@ $*"
}

# The value of dfut.$1= on the kernel command line.
setting() {
  sed -n "s/.*dfut\.$1=\([^ ]*\).*/\1/p" /proc/cmdline
}

for module in /modules/*.ko; do
  insmod "$module" || report "error loading $module"
done

# Runs the command after the first argument until it succeeds, for at most
# that many seconds.
wait_for() {
  local tries=$(($1 * 20))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# Whether the trace $1 shows at least $2 acknowledged blocks, or its run $3 ended.
blocks_done_or_ended() {
  local blocks
  blocks=$(grep -c '^PROG ADDR.* OK$' "$1" 2>/dev/null)
  [ "${blocks:-0}" -ge "$2" ] || ! kill -0 "$3" 2>/dev/null
}

# The 8250 driver's line for ttyS$1: byte counts, line errors, modem lines.
uart_state() {
  grep "^$1:" /proc/tty/driver/serial
}

is_uart() {
  [ "$1" = /dev/ttyS1 ]
}

# Seconds since boot, to 10 ms.
now() {
  local up
  read -r up _ </proc/uptime
  echo "$up"
}

# Processor time of process $1 so far, in clock ticks (fields 14 and 15).
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# A complete update of PORT on DEVICE. After five blocks, while it runs: the
# UART's modem lines, a second dfut-cli on the same port, the port list with
# the modem lines after it, and the line as the driver holds it.
update_with_probes() {
  local port=$1 device=$2
  local trace=/tmp/$port.trace
  local began
  began=$(now)
  dfut-cli -v "$port" >"$trace" 2>"/tmp/$port.err" &
  local pid=$!
  wait_for 60 blocks_done_or_ended "$trace" 5 "$pid"
  if kill -0 "$pid" 2>/dev/null; then
    # The modem lines first: every open of the port raises DTR and RTS.
    is_uart "$device" && report "$port uart mid-run $(uart_state 1)"
    dfut-cli -q "$port" 2>"/tmp/$port.second"
    report "$port second exit $?"
    report "$port second says $(tail -n 1 "/tmp/$port.second")"
    kill -0 "$pid" 2>/dev/null && report "$port first still running"
    is_uart "$device" && report "$port uart after the refused run $(uart_state 1)"
    report "$port listed mid-run $(dfut-cli --list | grep "^$port ")"
    # Root passes the exclusive mode: only the list itself keeps from opening
    # the port, which would raise DTR and RTS under the run (as stty does next).
    is_uart "$device" && report "$port uart after the list $(uart_state 1)"
    # busybox also asks for a window size, which a serial port has not.
    report "$port line $(stty -F "$device" -a 2>/dev/null | tr '\n' ' ')"
  fi
  wait "$pid"
  report "$port exit $?"
  report "$port took $(awk -v a="$began" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }') s"
  report "$port says $(tail -n 1 "/tmp/$port.err")"
  is_uart "$device" && report "$port uart after the run $(uart_state 1)"
  report "$port listed after $(dfut-cli --list | grep "^$port ")"
}

# com33 opened again, and its adapter pulled out by the host after three
# blocks: how the run ends, how long after the request, and the processor
# time it spent meanwhile.
unplug_mid_run() {
  local trace=/tmp/unplug.trace
  # Should the unplug go unnoticed, the stall limit ends the run, with
  # another sentence, well before the host gives up on the guest.
  time -p -o /tmp/unplug.time dfut-cli -v --stall-timeout 10 com33 >"$trace" 2>/tmp/unplug.err &
  local timer=$!
  wait_for 60 blocks_done_or_ended "$trace" 3 "$timer"
  local pid
  pid=$(pidof dfut-cli)
  if [ -z "$pid" ]; then
    wait "$timer"
    report "unplug no run to pull the adapter from: exit $?, $(tail -n 1 /tmp/unplug.err)"
    return
  fi
  local ticks_before requested
  report "unplug blocks before the request $(grep -c '^PROG ADDR.* OK$' "$trace")"
  ticks_before=$(cpu_ticks "$pid")
  requested=$(now)
  report "unplug-request"
  wait "$timer"
  local status=$? ended
  ended=$(now)
  report "unplug exit $status"
  report "unplug says $(tail -n 1 /tmp/unplug.err)"
  awk -v a="$requested" -v b="$ended" 'BEGIN { printf "@ unplug seconds after the request %.2f\n", b - a }'
  # time -p gives seconds; the tick count is in hundredths.
  awk -v before="$ticks_before" '/^user|^sys/ { cpu += $2 } END {
    printf "@ unplug cpu seconds after the request %.2f\n", cpu - before / 100 }' /tmp/unplug.time
  if wait_for 2 test ! -e /dev/ttyUSB0; then
    report "unplug /dev/ttyUSB0 gone"
  else
    report "unplug /dev/ttyUSB0 still there"
  fi
}

# paced_update NAME PORT
paced_update() {
  {
    dfut-cli -v "$2" 2>"/tmp/$1.err"
    echo $? >"/tmp/$1.status"
  } | ts -s '%.s' >"/tmp/$1.trace"
  report "paced $1 exit $(cat "/tmp/$1.status")"
  report "paced $1 says $(tail -n 1 "/tmp/$1.err")"
  sed "s/^/@ paced $1 trace /" "/tmp/$1.trace"
}

paced_updates() {
  mkdir -p /dev/pts
  mount -t devpts devpts /dev/pts
  dfut-sim --pace --flash-ms "$(setting flash_ms)" >/tmp/sim.txt &
  local sim=$!
  wait_for 5 test -s /tmp/sim.txt
  paced_update pty "$(head -n 1 /tmp/sim.txt)"
  kill "$sim"
  paced_update com2 com2
  report "paced com2 uart $(uart_state 1)"
}

report "booted at $(now) s"
case $(setting run) in
  suite)
    wait_for 20 test -c /dev/ttyUSB0 || report "error no /dev/ttyUSB0"
    update_with_probes com2 /dev/ttyS1
    update_with_probes com33 /dev/ttyUSB0
    unplug_mid_run
    ;;
  paced)
    paced_updates
    ;;
  *)
    report "error no scenario on the kernel command line"
    ;;
esac
report "done at $(now) s"
poweroff -f
