# shellcheck shell=bash
# Host side of a guest run, sourced by the real-driver test and its bench:
# simulated devices on ptys, a QEMU guest whose serial hardware is wired to
# them, its console in a file, its monitor on a pair of FIFOs, and QEMU's
# trace of the line settings the guest's drivers asked for.
#
# The 16550 UART becomes the guest's /dev/ttyS1 (com2); the usb-serial device,
# an FT232 on an xHCI controller, its /dev/ttyUSB0 (com33).

session_pids=()
session_work=
qemu_pid=

# stop_session: ends every process the session started (their summaries and
# flash files are written on SIGTERM).
stop_session() {
  local pid
  for pid in "${session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${session_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  session_pids=()
}

# start_device SIM SUMMARY [OPTION]...: a dfut-sim whose terminal the next
# boot wires up; returns once the terminal is known.
start_device() {
  local sim=$1 summary=$2
  shift 2
  # A summary of an earlier run must not pass for this one's terminal.
  rm -f "$summary"
  "$sim" "$@" >"$summary" &
  session_pids+=($!)
  local tries=100
  until [[ -s $summary ]]; do
    tries=$((tries - 1))
    ((tries > 0)) || { echo "start_device: dfut-sim printed no terminal" >&2; return 1; }
    sleep 0.05
  done
}

# device_terminal SUMMARY: the terminal of the dfut-sim started with SUMMARY.
device_terminal() {
  head -n 1 "$1"
}

# boot_guest GUEST_DIR WORK_DIR SETTINGS UART_PTY [USB_PTY]: starts QEMU in the
# background; the guest runs the scenario that SETTINGS, words for the kernel
# command line, name (dfut.run=..., see guest_init.sh), and powers off.
boot_guest() {
  local guest=$1 settings=$3 uart_pty=$4 usb_pty=${5:-}
  session_work=$2
  rm -f "$session_work"/{console.txt,qemu-trace.txt,monitor.txt,monitor.in,monitor.out}
  mkfifo "$session_work/monitor.in" "$session_work/monitor.out"
  # shellcheck disable=SC2054 # QEMU's options are lists with commas
  local -a machine=(
    -nodefaults -no-user-config -display none -no-reboot
    # No KVM where CI runs; one vCPU boots faster under TCG than two.
    -accel tcg -smp 1 -m 256M
    -kernel "$guest/kernel/vmlinux" -initrd "$guest/initramfs.cpio"
    -append "console=ttyS0 quiet panic=-1 $settings"
    -chardev "file,id=console,path=$session_work/console.txt" -serial chardev:console
    -chardev "serial,id=uart_line,path=$uart_pty" -serial chardev:uart_line
    -chardev "pipe,id=monitor,path=$session_work/monitor" -mon chardev=monitor,mode=readline
    # The line settings as the UART and the adapter were told them.
    -trace serial_update_parameters -trace 'usb_serial_set_*' -D "$session_work/qemu-trace.txt"
  )
  if [[ -n $usb_pty ]]; then
    # shellcheck disable=SC2054
    machine+=(
      -device qemu-xhci,id=xhci
      -chardev "serial,id=usb_line,path=$usb_pty"
      -device usb-serial,id=adapter,bus=xhci.0,chardev=usb_line
    )
  fi
  cat "$session_work/monitor.out" >"$session_work/monitor.txt" &
  session_pids+=($!)
  qemu-system-x86_64 "${machine[@]}" &
  qemu_pid=$!
  session_pids+=("$qemu_pid")
}

# guest_running: whether QEMU still runs.
guest_running() {
  kill -0 "$qemu_pid" 2>/dev/null
}

# monitor COMMAND...: one command to QEMU's monitor.
monitor() {
  echo "$*" >"$session_work/monitor.in"
}

# guest_findings: the guest's "@ " lines so far, without the marker and the
# console's carriage returns.
guest_findings() {
  { cat "$session_work/console.txt" 2>/dev/null || true; } | tr -d '\r' | sed -n 's/^@ //p'
}

# finding PREFIX: the rest of the first finding that starts with PREFIX and a
# blank. Reads every line: a reader that stops early would fail the pipeline.
finding() {
  guest_findings | awk -v prefix="$1 " 'index($0, prefix) == 1 && !found {
    print substr($0, length(prefix) + 1)
    found = 1
  }'
}

# has_finding LINE: whether the guest reported exactly LINE.
has_finding() {
  [[ $(guest_findings | grep -cxF "$1") != 0 ]]
}
