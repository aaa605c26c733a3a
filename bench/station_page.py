"""The station's page in headless Chromium: its first paint, the time from a
change of the station to the page showing it, whether five open pages slow a
loop standing in for the slots, and a real station's boards with five pages
open and with none. Prints figures; passes or fails nothing.

    /usr/bin/python3 bench/station_page.py BUILD

BUILD is a build folder with the tests built (dfut-cli, dfut-sim and
tests/station_page/page_server_fixture).
"""

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "station_page"))
from station_page_driver import FixtureServer, headless_chromium, shown_sequence  # noqa: E402

PAGES = 5
CHANGES = 30
LOADS = 5
LOOP = "loop 1000 10 10"  # 10 s of 10 ms ticks, a new state every 100 ms
# The real station: slots, boards a slot, the image's size, the quiet between two boards.
SLOTS = 4
BOARDS = 5
IMAGE_KIB = 16
SWAP_MS = 300


def wait_until(condition, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.005)
    raise TimeoutError("the page did not follow")


def first_paint(driver, url):
    paints, shown = [], []
    for _ in range(LOADS):
        driver.get("about:blank")
        driver.get(url)
        wait_until(lambda: shown_sequence(driver) > 0)
        paint = driver.execute_script(
            "const p = performance.getEntriesByName('first-contentful-paint')[0]; return p ? p.startTime : null")
        paints.append(paint)
        shown.append(driver.execute_script(
            "return Number(document.body.dataset.shownAt) - performance.timeOrigin"))
    print(f"first contentful paint: median {statistics.median(paints):.0f} ms (of {LOADS} loads, "
          f"{min(paints):.0f} to {max(paints):.0f})")
    print(f"first state shown:      median {statistics.median(shown):.0f} ms after navigation started")


def change_to_shown(driver, server):
    delays = []
    for _ in range(CHANGES):
        started = time.time() * 1000
        sequence = int(server.command("tick").split()[-1])
        wait_until(lambda: shown_sequence(driver) >= sequence)
        shown = float(driver.execute_script("return document.body.dataset.shownAt"))
        delays.append(shown - started)
        time.sleep(0.05)
    delays.sort()
    print(f"change to shown:        median {statistics.median(delays):.1f} ms, "
          f"95th {delays[int(0.95 * len(delays)) - 1]:.1f} ms, worst {delays[-1]:.1f} ms (of {CHANGES})")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ms(pid):
    """The process's user and system time so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def timed_loop(server, label):
    """The loop's own figures, and the CPU the whole server process spent meanwhile
    (the loop's work and publishing, plus serving every page)."""
    start = cpu_ms(server.process.pid)
    figures = server.command(LOOP)
    print(f"stand-in loop, {label}: {figures}; the process's CPU {cpu_ms(server.process.pid) - start:.0f} ms")


def loop_with_and_without_pages(driver, server):
    print(f"stand-in loop: {LOOP} (ticks of 10 ms, a new state every 100 ms)")
    timed_loop(server, "no page open ")
    driver.get("about:blank")
    windows = open_pages(driver, server.url)
    for window in windows:
        driver.switch_to.window(window)
        wait_until(lambda: shown_sequence(driver) > 0)
    before = resident_kib(server.process.pid)
    timed_loop(server, f"{PAGES} pages open")
    latest = int(server.command("tick").split()[-1])
    for window in windows:
        driver.switch_to.window(window)
        wait_until(lambda: shown_sequence(driver) >= latest)
    print(f"every page followed to state {latest}; the server's memory {before} KiB before the loop, "
          f"{resident_kib(server.process.pid)} KiB after")
    close_pages(driver, windows)


def open_pages(driver, url):
    """PAGES windows following the page at `url`; returns their handles."""
    windows = []
    for _ in range(PAGES):
        driver.switch_to.new_window("window")
        driver.get(url)
        windows.append(driver.current_window_handle)
    return windows


def close_pages(driver, windows):
    for window in windows:
        driver.switch_to.window(window)
        driver.close()
    driver.switch_to.window(driver.window_handles[0])


def real_station(driver, build, pages, page_source=None):
    """One dfut-cli --station --serve of SLOTS paced simulated lines of BOARDS
    boards each, with `pages` pages open on the station, or on `page_source`'s
    URL when given; each board's seconds from its JSON."""
    with tempfile.TemporaryDirectory(prefix="dfut-page-bench-") as folder:
        image = os.path.join(folder, "app.bin")
        with open(image, "wb") as out:
            out.write(os.urandom(IMAGE_KIB * 1024))
        lines = []
        for slot in range(1, SLOTS + 1):
            lines.append(subprocess.Popen(
                [os.path.join(build, "dfut-sim"), "--link", os.path.join(folder, f"com{slot}"), "--pace",
                 "--boards", str(BOARDS + 1), "--swap-ms", str(SWAP_MS)],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
            lines[-1].stdout.readline()
        errors_path = os.path.join(folder, "station.err")
        with open(errors_path, "w") as errors:
            station = subprocess.Popen(
                [os.path.join(build, "dfut-cli"), "--station", "--boards", str(SLOTS * BOARDS), "--json",
                 "--serve", "127.0.0.1:0", "-i", image] + [f"com{slot}" for slot in range(1, SLOTS + 1)],
                env=dict(os.environ, DFUT_COMPORTS=folder), stdout=subprocess.PIPE, stderr=errors, text=True)

        def url():
            with open(errors_path) as told:
                for line in told:
                    if line.startswith("dfut-cli: the station's page: "):
                        return line.split()[-1]
            return None
        wait_until(lambda: url() is not None)
        windows = open_pages(driver, page_source or url()) if pages else []
        out, _ = station.communicate(timeout=600)
        close_pages(driver, windows)
        for line in lines:
            line.send_signal(signal.SIGINT)
            line.communicate(timeout=30)
    results = [json.loads(line) for line in out.splitlines()]
    return [result["seconds"] for result in results if result["result"] == "completed"], len(results)


def station_with_and_without_pages(driver, build, fixture):
    """The station alone, followed by PAGES pages, and beside PAGES pages that
    follow a stand-in station instead: Chromium as busy on the same cores,
    the station's own server idle."""
    print(f"real station: {SLOTS} paced lines, {BOARDS} boards each, {IMAGE_KIB} KiB image, "
          f"{SWAP_MS} ms between boards")
    for _ in range(2):
        for pages, label in ((0, "no page open"), (PAGES, f"{PAGES} pages on the station"),
                             (PAGES, f"{PAGES} pages on a stand-in")):
            stand_in = None
            if label.endswith("stand-in"):
                stand_in = FixtureServer(fixture)
                # A new state every 100 ms, as the station while it updates, for longer than the station runs.
                threading.Thread(target=stand_in.command, args=("loop 3000 10 10",), daemon=True).start()
            seconds, boards = real_station(driver, build, pages, stand_in.url if stand_in else None)
            if stand_in:
                stand_in.stop()
            print(f"  {label:<22}: {len(seconds)} of {boards} boards completed; a board "
                  f"median {statistics.median(seconds):.3f} s, mean {statistics.mean(seconds):.3f} s, "
                  f"worst {max(seconds):.3f} s")


def main():
    build = sys.argv[1]
    fixture = os.path.join(build, "tests", "station_page", "page_server_fixture")
    server = FixtureServer(fixture)
    driver = headless_chromium()
    try:
        first_paint(driver, server.url)
        change_to_shown(driver, server)
        loop_with_and_without_pages(driver, server)
        server.stop()
        station_with_and_without_pages(driver, build, fixture)
    finally:
        driver.quit()
        server.stop()


if __name__ == "__main__":
    main()
