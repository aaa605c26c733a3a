"""The station's page in headless Chromium: its first paint, the time from a
change of the station to the page showing it, and whether five open pages
slow a loop standing in for the slots. Prints figures; passes or fails nothing.

    /usr/bin/python3 bench/station_page.py build/tests/station_page/page_server_fixture
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "station_page"))
from station_page_driver import FixtureServer, headless_chromium, shown_sequence  # noqa: E402

PAGES = 5
CHANGES = 30
LOADS = 5
LOOP = "loop 1000 10 10"  # 10 s of 10 ms ticks, a new state every 100 ms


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
    windows = []
    for _ in range(PAGES):
        driver.switch_to.new_window("window")
        driver.get(server.url)
        windows.append(driver.current_window_handle)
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


def main():
    server = FixtureServer(sys.argv[1])
    driver = headless_chromium()
    try:
        first_paint(driver, server.url)
        change_to_shown(driver, server)
        loop_with_and_without_pages(driver, server)
    finally:
        driver.quit()
        server.stop()


if __name__ == "__main__":
    main()
