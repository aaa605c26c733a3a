#!/usr/bin/env bash
# dfut-cli.exe under Wine against the simulated device on the prefix's COM1:
# --version, --help (in Windows' terms) and --list answer with status 0; a
# port that is not there is refused with status 2 and says so, as is an
# address the station's page cannot be served at; Ctrl-C ends a run with 130 and
# the sentence that says where it stood; then `dfut-cli.exe COM1` updates the
# device on the same port: status 0, the result line on standard error, and
# the device's flash equal to the carried image; with ser2net installed, the
# same device is first updated through it over tcp://. Prints the update's wall
# time. Leaves each run's output and the device's summary in WORK_DIR.
#
#   dfut_cli_exe_under_wine.sh WINDOWS_BUILD DFUT_SIM WORK_DIR PREFIX
#
# Exits 77 (skipped) when Wine is missing or WINDOWS_BUILD holds no dfut-cli.exe.
set -euo pipefail
# shellcheck source=wine_session.sh
source "$(dirname "$0")/wine_session.sh"

windows_build=$1
sim_program=$2
work=$3
prefix=$4

tool=$windows_build/dfut-cli.exe
# The image that the Windows build embedded, as its resource step copied it.
image=$windows_build/resources/firmware.bin
skip_unless_ready "$tool" "$image" "$windows_build"

summary=$work/device_summary.txt
flash=$work/device_flash.bin
expected=$work/expected_flash.bin
image_size=$(stat -c %s "$image")

last_run=""
fail() {
  echo "FAILED: $*" >&2
  if [[ -n $last_run ]]; then
    echo "--- standard error of $last_run:" >&2
    cat "$work/$last_run.stderr" >&2
    echo "--- end of its standard output:" >&2
    tail -n 15 "$work/$last_run.stdout" >&2
  fi
  exit 1
}

# Runs dfut-cli.exe with the arguments that follow $1, the name under which
# its standard output and error are kept (without the carriage returns of a
# Windows program's lines, once it has ended); sets `status`.
run_tool() {
  last_run=$1
  shift
  status=0
  "$wine_loader" "$tool" "$@" >"$work/$last_run.stdout" 2>"$work/$last_run.stderr" || status=$?
  strip_carriage_returns
}

strip_carriage_returns() {
  sed -i 's/\r$//' "$work/$last_run.stdout" "$work/$last_run.stderr"
}

trap stop_everything EXIT
mkdir -p "$work"
rm -f "$work"/*.stdout "$work"/*.stderr "$summary" "$flash" "$expected"

start_display "$work" || fail "no X server"
use_prefix "$prefix" || fail "no Wine prefix"
start_device "$sim_program" "$summary" --flash-out "$flash" || fail "no simulated device"
start_wine_session || fail "no Wine session"

run_tool version --version
((status == 0)) || fail "--version ended with status $status"
grep -qE '^dfut-cli [0-9]+\.[0-9]+\.[0-9]+$' "$work/version.stdout" || fail "--version names no version"
crc=$(sed -n "s/^carried image: $image_size bytes, CRC \(0x[0-9a-f]\{4\}\) .*/\1/p" "$work/version.stdout")
[[ -n $crc ]] || fail "--version does not name the carried image of $image_size bytes and its CRC"

run_tool help --help
((status == 0)) || fail "--help ended with status $status"
grep -q '^Usage: dfut-cli \[OPTION\]\.\.\. PORT\.\.\.$' "$work/help.stdout" || fail "--help shows no usage"
# Windows words for Windows: its port names, where to find them, its ways to
# interrupt; none of Linux's.
for words in 'COMn or \\.\COMn' 'Device Manager' 'Ports (COM &' 'Ctrl-Break' 'dfut-cli COM5'; do
  grep -qF "$words" "$work/help.stdout" || fail "--help does not mention '$words'"
done
for words in /dev DFUT_COMPORTS dialout SIG; do
  ! grep -qF "$words" "$work/help.stdout" || fail "--help mentions '$words', which Windows does not have"
done

# The list is the system's list of serial ports, read without opening any:
# COM1, the device's, and those that Wine made of the machine's own serial
# devices, each present.
run_tool list --list
((status == 0)) || fail "--list ended with status $status"
listed=$(awk 'NR > 1 { print toupper($1) }' "$work/list.stdout" | sort)
[[ $listed == "$(session_ports | sort)" ]] || fail "--list shows other ports than the system's: $listed"
grep -qE '^com1 +\\\\\.\\COM1 +present +\\Device\\Serial' "$work/list.stdout" || fail "--list does not show com1 as present"

# COM9, or the first port above it that the session has not mapped.
mapped=$(session_ports)
absent=9
while grep -qx "COM$absent" <<<"$mapped"; do
  absent=$((absent + 1))
done
run_tool absent_port "COM$absent"
((status == 2)) || fail "COM$absent ended with status $status instead of 2"
grep -qx "dfut-cli: COM$absent is not present" "$work/absent_port.stderr" || fail "COM$absent was not said to be absent"

# An address the station's page cannot be served at: refused, with Winsock's
# reason in the Linux build's words, before any slot opens its port.
run_tool serve_refused --station --serve 192.0.2.1:0 COM1
((status == 2)) || fail "--serve ended with status $status instead of 2"
grep -q "^dfut-cli: cannot serve the station's page at 192.0.2.1:0: 192.0.2.1 is no address of this machine" \
  "$work/serve_refused.stderr" || fail "--serve was not refused with its reason"

# Ctrl-C reaches a Windows program as a console control event; Wine turns
# SIGINT into one.
last_run=interrupted
"$wine_loader" "$tool" COM1 >"$work/$last_run.stdout" 2>"$work/$last_run.stderr" &
tool_pid=$!
wait_for 60 grep -q "PROG ADDR" "$work/$last_run.stdout" || fail "no block sent within 60 s"
kill -INT "$tool_pid"
status=0
wait "$tool_pid" || status=$?
tool_pid=""
strip_carriage_returns
((status == 130)) || fail "Ctrl-C ended the run with status $status instead of 130"
grep -qE '^dfut-cli: interrupted at block [0-9]+ of [0-9]+ \(0x[0-9a-f]+\); the device holds a partial image, run dfut-cli again$' \
  "$work/$last_run.stderr" || fail "the interrupted run did not say where it stood"

# Two ports from one command, each on a thread of its own: COM1 completes
# beside the absent one, and each result is a line of JSON.
run_tool pair --json COM1 "COM$absent"
((status == 2)) || fail "COM1 and COM$absent ended with status $status instead of 2"
grep -qx "dfut-cli: 1 of 2 ports completed; failed: COM$absent (exit status 2)" \
  "$work/pair.stderr" || fail "the two ports' summary is missing"
grep -qF '{"port":"COM1","device":"\\\\.\\COM1","result":"completed","exit_status":0,' "$work/pair.stdout" ||
  fail "COM1's JSON result is missing"

# Over the network, when ser2net is installed: ser2net serves the same
# device's pty as raw TCP, set to 115200 8E1 by its own configuration, and
# dfut-cli.exe reaches it through Winsock by a name.
if command -v ser2net >/dev/null; then
  port=$((20000 + RANDOM % 40000))
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((20000 + RANDOM % 40000))
  done
  printf 'connection: &wine\n  accepter: tcp,127.0.0.1,%s\n  connector: serialdev,%s,115200e81,local\n' \
    "$port" "$com1_link" >"$work/ser2net.yaml"
  # Bounded, so that a failure below leaves no server behind for long.
  timeout 300 ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
  ser2net_pid=$!
  wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || fail "ser2net does not listen on port $port"
  run_tool network --json "tcp://localhost:$port"
  kill -TERM "$ser2net_pid"
  wait "$ser2net_pid" || true
  ((status == 0)) || fail "the update over tcp://localhost:$port ended with status $status"
  grep -qF "{\"port\":\"tcp://localhost:$port\",\"device\":\"tcp://127.0.0.1:$port\",\"result\":\"completed\"" \
    "$work/network.stdout" || fail "the JSON result of the update over the network is missing"
fi

started=$EPOCHREALTIME
run_tool update COM1
finished=$EPOCHREALTIME
((status == 0)) || fail "the update ended with status $status"
result=$(tail -n 1 "$work/update.stderr")
result_pattern="^dfut-cli: updated the device on COM1: $(((image_size + 1023) / 1024 * 1024)) bytes sent in ([0-9.]+) s, CRC $crc verified, device reset$"
[[ $result =~ $result_pattern ]] || fail "the result line reads '$result'"
own_count=${BASH_REMATCH[1]}
stop_device || fail "dfut-sim ended with an error"

flash_holds_image "$image" "$flash" "$expected" || fail "the device's flash differs from the image"

printf 'update on COM1: %.2f s wall time under Wine, %s s by dfut-cli.exe'"'"'s own count\n' \
  "$(awk -v from="$started" -v to="$finished" 'BEGIN { print to - from }')" "$own_count"
