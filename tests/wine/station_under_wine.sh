#!/usr/bin/env bash
# dfut-cli.exe's station under Wine: two slots, COM1 and COM2, each a line of
# three simulated boards. The station records into an SQLite file and serves
# its page; /status.json is read from the Linux side while the boards run, and
# the page is shown in headless Chromium. At the end every
# board has its row, read back with sqlite3, equal to its JSON line, and
# dfut-cli.exe's --records over the file prints what the Linux dfut-cli's
# does. Then Ctrl-C in the middle of a board ends a station with 130, the
# finished board's row and the interrupted one's written. Last, a station
# records into a PostgreSQL server that the test starts, over TCP. Prints a station
# board's time and a lone update's (the ratio is what means something: Wine's
# serial reads are not Windows').
#
#   station_under_wine.sh WINDOWS_BUILD DFUT_SIM DFUT_CLI WORK_DIR PREFIX
#
# Exits 77 (skipped) when Wine is missing or WINDOWS_BUILD holds no dfut-cli.exe.
set -euo pipefail
# shellcheck source=wine_session.sh
source "$(dirname "$0")/wine_session.sh"

windows_build=$1
sim_program=$2
linux_tool=$3
work=$4
prefix=$5

tool=$windows_build/dfut-cli.exe
image=$windows_build/resources/firmware.bin
skip_unless_ready "$tool" "$image" "$windows_build"

records=$work/rows.db
second_pid=""
pg_folder=""
as_server_owner=()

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

stop_all() {
  if [[ -n $pg_folder ]]; then
    "${as_server_owner[@]}" "$pg_bin/pg_ctl" stop --wait --silent --mode=fast --pgdata="$pg_folder/data" || true
    rm -rf "$pg_folder"
  fi
  if [[ -n $second_pid ]]; then
    kill "$second_pid" 2>/dev/null || true
    wait "$second_pid" 2>/dev/null || true
  fi
  stop_everything
}
trap stop_all EXIT

# Starts the station's dfut-cli.exe in the background with the arguments
# that follow $1, the run's name.
start_station() {
  last_run=$1
  shift
  "$wine_loader" "$tool" "$@" >"$work/$last_run.stdout" 2>"$work/$last_run.stderr" &
  tool_pid=$!
}

# Waits for the station and sets `status`; its lines lose their carriage returns.
wait_station() {
  status=0
  wait "$tool_pid" || status=$?
  tool_pid=""
  sed -i 's/\r$//' "$work/$last_run.stdout" "$work/$last_run.stderr"
}

rows() {
  sqlite3 "$records" "$1"
}

mkdir -p "$work"
rm -f "$work"/*.stdout "$work"/*.stderr "$work"/*.txt "$records"*

start_display "$work" || fail "no X server"
use_prefix "$prefix" || fail "no Wine prefix"
# Three boards on each line, the next put on 0.3 s after the last is taken off.
start_device "$sim_program" "$work/com1_device.txt" --boards 3 --swap-ms 300 || fail "no simulated device on COM1"
rm -f "$com2_link"
"$sim_program" --link "$com2_link" --boards 3 --swap-ms 300 >"$work/com2_device.txt" &
second_pid=$!
wait_for 30 test -L "$com2_link" || fail "no simulated device on COM2"
start_wine_session || fail "no Wine session"

# The records' file as Windows names it: Wine's Z: is the Linux root.
windows_records="Z:${records//\//\\}"
station_started=$EPOCHREALTIME
start_station station --station --boards 6 --json --record "$windows_records" --serve 127.0.0.1:0 COM1 COM2
page_line="^dfut-cli: the station's page: \(http://127\.0\.0\.1:[0-9]*/\)"
wait_for 60 grep -q "$page_line" "$work/station.stderr" || fail "the station named no page within 60 s"
page=$(tr -d '\r' <"$work/station.stderr" | sed -n "s|$page_line.*|\1|p")

# The page's state from the Linux side, while the boards run.
/usr/bin/python3 - "$page" >"$work/status.txt" <<'EOF' || fail "/status.json was not served: $(cat "$work/status.txt")"
import json, sys, time, urllib.request
# The slots appear with the station's first state, within a second of its start.
deadline = time.monotonic() + 20
while True:
    with urllib.request.urlopen(sys.argv[1] + "status.json", timeout=20) as answer:
        status = json.load(answer)
    names = sorted(slot["slot"] for slot in status["slots"])
    if names or time.monotonic() > deadline:
        break
    time.sleep(0.2)
assert names == ["COM1", "COM2"], status
print(status["station"], names)
EOF
/usr/bin/python3 "$(dirname "$0")/station_page_in_chromium.py" "$page" "$work/page.png" >"$work/chromium.txt" 2>&1 ||
  fail "the page in Chromium: $(cat "$work/chromium.txt")"

wait_station
station_finished=$EPOCHREALTIME
((status == 0)) || fail "the station of 6 boards ended with status $status"
kill -TERM "$second_pid"
wait "$second_pid" || fail "dfut-sim on COM2 ended with an error"
second_pid=""
stop_device || fail "dfut-sim on COM1 ended with an error"
for line in com1 com2; do
  grep -qx "boards: 3" "$work/${line}_device.txt" || fail "the ${line^^} line did not see 3 boards"
done

# Every board's row, as its JSON line says.
[[ $(grep -c '"result":"completed"' "$work/station.stdout") == 6 ]] || fail "not 6 completed boards in the JSON"
[[ $(rows "SELECT count(*) FROM board_runs WHERE result = 'completed'") == 6 ]] ||
  fail "the file holds $(rows 'SELECT count(*) FROM board_runs') rows, not 6 completed ones"
[[ $(rows "SELECT slot, count(*) FROM board_runs GROUP BY slot ORDER BY slot" | paste -s -d ' ') == "COM1|3 COM2|3" ]] ||
  fail "the rows are not three for each slot"

# --records over the file: the same table and JSON as the Linux build's.
for form in table json; do
  options=()
  [[ $form == json ]] && options=(--json)
  last_run=records_$form
  status=0
  "$wine_loader" "$tool" --records "$windows_records" "${options[@]}" >"$work/$last_run.stdout" \
    2>"$work/$last_run.stderr" || status=$?
  sed -i 's/\r$//' "$work/$last_run.stdout" "$work/$last_run.stderr"
  ((status == 0)) || fail "--records ($form) ended with status $status"
  "$linux_tool" --records "$records" "${options[@]}" >"$work/linux_records_$form.txt" ||
    fail "the Linux dfut-cli's --records ($form) failed"
  diff -u "$work/linux_records_$form.txt" "$work/$last_run.stdout" >&2 ||
    fail "--records ($form) differs from the Linux build's"
done

# Ctrl-C while the second board of COM1's line is being updated: the first
# board's row and the interrupted one's are written, none lost.
start_device "$sim_program" "$work/com1_interrupted_device.txt" --boards 2 --swap-ms 300 ||
  fail "no simulated device on COM1"
rows_before=$(rows "SELECT count(*) FROM board_runs")
lone_started=$EPOCHREALTIME
start_station interrupted --station --json --record "$windows_records" COM1
wait_for 120 grep -q '"result":"completed"' "$work/interrupted.stdout" || fail "no board completed within 120 s"
lone_finished=$EPOCHREALTIME
wait_for 60 bash -c "[[ \$(sqlite3 '$records' 'SELECT count(*) FROM board_runs') -gt $rows_before ]]" ||
  fail "the first board's row was not written"
# The next board is on the line, and its update has begun.
sleep 1.5
kill -INT "$tool_pid"
wait_station
((status == 130)) || fail "Ctrl-C ended the station with status $status instead of 130"
[[ $(rows "SELECT count(*) FROM board_runs") == $((rows_before + 2)) ]] ||
  fail "after Ctrl-C the file holds $(($(rows 'SELECT count(*) FROM board_runs') - rows_before)) new rows, not 2"
[[ $(rows "SELECT result FROM board_runs ORDER BY id DESC LIMIT 1") == interrupted ]] ||
  fail "the interrupted board's row does not say so"

# A PostgreSQL server of the test's own, on a free port of the loopback
# address (a Windows program reaches no Unix socket); as the user postgres
# when run as root, as the records' tests start theirs.
pg_bin=$(find /usr/lib/postgresql -maxdepth 2 -name bin -type d | sort -V | tail -n 1)
[[ -x $pg_bin/initdb ]] || fail "no PostgreSQL server programs in /usr/lib/postgresql"
pg_folder=$(mktemp -d /tmp/dfut_wine_pg_XXXXXX)
if ((EUID == 0)); then
  chown postgres: "$pg_folder"
  as_server_owner=(runuser -u postgres --)
fi
pg_port=$((20000 + RANDOM % 40000))
while (exec 3<>"/dev/tcp/127.0.0.1/$pg_port") 2>/dev/null; do
  pg_port=$((20000 + RANDOM % 40000))
done
(cd "$pg_folder" && "${as_server_owner[@]}" "$pg_bin/initdb" --pgdata="$pg_folder/data" --username=postgres \
  --auth=trust --no-sync --encoding=UTF8 --locale=C >"$work/initdb.log" 2>&1) || fail "initdb: $(tail -n 5 "$work/initdb.log")"
printf "listen_addresses = '127.0.0.1'\nport = %s\nunix_socket_directories = '%s'\ntimezone = 'UTC'\nfsync = off\nsynchronous_commit = off\n" \
  "$pg_port" "$pg_folder" >>"$pg_folder/data/postgresql.conf"
(cd "$pg_folder" && "${as_server_owner[@]}" "$pg_bin/pg_ctl" start --wait --silent --pgdata="$pg_folder/data" \
  --log="$pg_folder/server.log") || fail "the PostgreSQL server did not start"
# The line of the interrupted board goes; a line of one board takes its place.
stop_device || true
start_device "$sim_program" "$work/com1_postgres_device.txt" --boards 1 || fail "no simulated device on COM1"
start_station postgres --station --boards 1 --record "postgresql://postgres@127.0.0.1:$pg_port/postgres" COM1
wait_station
((status == 0)) || fail "the station recording into PostgreSQL ended with status $status"
pg_rows=$(psql --no-psqlrc -h 127.0.0.1 -p "$pg_port" -U postgres -d postgres -At \
  -c "SELECT slot, result FROM board_runs") || fail "psql could not read the rows"
[[ $pg_rows == "COM1|completed" ]] || fail "the PostgreSQL database holds '$pg_rows', not COM1's completed board"

printf 'station of 2 slots under Wine: 6 boards in %.1f s, %.2f s a board per slot; a lone board %.2f s\n' \
  "$(awk -v from="$station_started" -v to="$station_finished" 'BEGIN { print to - from }')" \
  "$(awk -v from="$station_started" -v to="$station_finished" 'BEGIN { print (to - from) / 3 }')" \
  "$(awk -v from="$lone_started" -v to="$lone_finished" 'BEGIN { print to - from }')"
