"""The station's page in headless Chromium: the tiles follow the station,
names stay text, /status.json parses, a page refused the stream reads the
status instead, results are in words, a phone's width does not scroll
sideways, a stopped station leaves its last states greyed, and the page comes
back by itself after the server restarts.

    page_in_browser.py FIXTURE_PROGRAM OUTPUT_FOLDER DFUT_CLI DFUT_SIM

Screenshots of the page mid-update and at rest land in OUTPUT_FOLDER."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from station_page_driver import FixtureServer, headless_chromium, shown_sequence  # noqa: E402

FIXTURE = sys.argv[1] if len(sys.argv) > 1 else ""
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else "."
DFUT_CLI = sys.argv[3] if len(sys.argv) > 3 else ""
DFUT_SIM = sys.argv[4] if len(sys.argv) > 4 else ""
WAIT = 20  # seconds: generous, the machine may be busy building


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = headless_chromium()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def start(self, **options):
        server = FixtureServer(FIXTURE, **options)
        self.addCleanup(server.stop)
        return server

    def wait_for(self, condition, what):
        WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(lambda driver: condition(), what)

    def wait_for_sequence(self, sequence):
        self.wait_for(lambda: shown_sequence(self.driver) == sequence, f"the page to show state {sequence}")

    def tiles(self):
        """Each tile as (slot, colour class, state words, done, failed)."""
        # Read in one go: the page may redraw the tiles between two reads.
        found = self.driver.execute_script("""
            const text = (tile, name) => tile.querySelector('.' + name).innerText;
            return Array.from(document.querySelectorAll('#slots .tile'), tile => [
                text(tile, 'slot'), Array.from(tile.classList).filter(c => c.startsWith('state-')),
                text(tile, 'state'), text(tile, 'done'), text(tile, 'failed')]);""")
        return [tuple(tile) for tile in found]

    def tile_colours(self, slot):
        """What shows a tile's state: its edge, its ground and its words' colour."""
        return tuple(self.driver.execute_script("""
            const tile = document.querySelector(`#slots .tile[data-slot="${arguments[0]}"]`);
            const style = getComputedStyle(tile);
            return [style.borderLeftColor, style.backgroundColor,
                    getComputedStyle(tile.querySelector('.state')).color];""", slot))

    def chart_scale(self):
        """The chart's gridline labels, bottom up, and each quarter's bar read
        against them in boards."""
        grid, tops = self.driver.execute_script("""
            const y = (node, name) => Number(node.getAttribute(name));
            return [Array.from(document.querySelectorAll('#chart g.grid'),
                               g => [g.querySelector('text').textContent, y(g.querySelector('line'), 'y1')]),
                    Array.from(document.querySelectorAll('#chart rect.boards'), rect => y(rect, 'y'))];""")
        if len(grid) < 2:
            return [label for label, _ in grid], []
        (_, foot), (top_label, top) = grid[0], grid[-1]
        return ([label for label, _ in grid],
                [round((foot - bar) / (foot - top) * float(top_label), 3) for bar in tops])

    def open_stream(self, server):
        """One page following the station, as the server sees it: an /events
        stream, admitted and left open."""
        stream = socket.create_connection(("127.0.0.1", server.port), timeout=WAIT)
        self.addCleanup(stream.close)
        stream.sendall(b"GET /events HTTP/1.1\r\nHost: station\r\n\r\n")
        head = b""
        while b"id: 1" not in head:
            received = stream.recv(4096)
            self.assertTrue(received, head)
            head += received
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        return stream

    def test_tiles_follow_a_completed_a_failed_and_a_removed_board(self):
        server = self.start()
        self.driver.get(server.url)
        self.wait_for_sequence(1)
        expected_by_stage = [
            [("com1", ["state-waiting"], "waiting for a board", "0 done", "0 failed"),
             ("com2", ["state-waiting"], "waiting for a board", "0 done", "0 failed")],
            [("com1", ["state-updating"], "updating", "0 done", "0 failed"),
             ("com2", ["state-updating"], "updating", "0 done", "0 failed")],
            [("com1", ["state-completed"], "done: take the board off", "1 done", "0 failed"),
             ("com2", ["state-failed"], "failed: take the board off", "0 done", "1 failed")],
            [("com1", ["state-completed"], "done: take the board off", "1 done", "0 failed"),
             ("com2", ["state-waiting"], "waiting for a board", "0 done", "1 failed")],
        ]
        self.assertEqual(self.tiles(), expected_by_stage[0])
        self.assertEqual(self.driver.find_element(By.ID, "connection").text, "live")
        for stage in (1, 2, 3):
            self.wait_for_sequence(server.next_stage())
            self.assertEqual(self.tiles(), expected_by_stage[stage], f"stage {stage}")
            if stage == 1:
                bar = self.driver.find_element(By.CSS_SELECTOR, '.tile[data-slot="com1"] .bar')
                self.assertEqual(bar.get_attribute("aria-valuenow"), "40")
                self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-mid-update.png"))
        totals = [self.driver.find_element(By.ID, name).text
                  for name in ("total-boards", "total-completed", "total-failed", "total-yield", "total-mean")]
        self.assertEqual(totals, ["2", "1", "1", "50.0 %", "8.3"])
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#recent tbody tr")
        self.assertEqual([row.get_attribute("class") for row in rows], ["failed", "completed"])
        self.assertIn("differs from the image's 0x315b", rows[0].text)
        # Three quarter hours, each a bar of boards and one of failures; the
        # last quarter's now counts the two boards just ended.
        quarters = self.driver.find_elements(By.CSS_SELECTOR, "#chart svg g.quarter")
        self.assertEqual(len(quarters), 3)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#chart svg rect.failed")), 3)
        self.assertIn("11 boards, 2 failed", quarters[2].get_attribute("textContent"))
        # The bars stand on a scale: read against its gridlines, each says its boards.
        self.assertEqual(self.chart_scale(), (["0", "5", "10", "15"], [12, 15, 11]))
        self.assertEqual(self.driver.find_element(By.ID, "image-crc").text, "0x315b")
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-at-rest.png"))

    def test_hostile_names_are_text_and_run_nothing(self):
        slot = "<script>alert(1)</script>"
        image = '<img src=x onerror="alert(2)">.hex'
        server = self.start(slots=["com1", slot], image=image)
        self.driver.get(server.url)
        self.wait_for_sequence(1)
        self.wait_for_sequence(server.next_stage())
        self.wait_for_sequence(server.next_stage())
        time.sleep(1)  # room for anything injected to act
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text
        self.assertEqual(self.tiles()[1][0], slot)
        self.assertEqual(self.driver.find_element(By.ID, "image-name").text, image)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#recent tbody tr")[0]
                         .find_elements(By.TAG_NAME, "td")[1].text, slot)
        # Only the page's own script, and no element the names could have made.
        self.assertEqual(self.driver.execute_script(
            "return Array.from(document.scripts, s => s.getAttribute('src'))"), ["/page.js"])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "main img, main script, header img"), [])

        with urllib.request.urlopen(server.url + "status.json", timeout=WAIT) as response:
            self.assertEqual(response.headers["Content-Type"], "application/json")
            status = json.load(response)
        self.assertEqual(status["sequence"], 3)
        self.assertEqual([s["slot"] for s in status["slots"]], ["com1", slot])
        self.assertEqual(status["image"]["name"], image)
        self.assertEqual(status["slots"][1]["colour"], "failed")

    def test_results_in_words_and_a_missing_port_in_a_colour_of_its_own(self):
        server = self.start()
        self.driver.get(server.url)
        self.wait_for_sequence(1)
        for _ in range(3):
            self.wait_for_sequence(server.next_stage())
        waiting = self.tile_colours("com2")
        self.wait_for_sequence(server.next_stage())
        self.assertEqual([tile[2] for tile in self.tiles()],
                         ["failed: take the board off", "no port: com2 is not present (no /dev/ttyS1)"])
        no_port, failed = self.tile_colours("com2"), self.tile_colours("com1")
        for part, name in enumerate(("edge", "ground", "words")):
            self.assertNotIn(no_port[part], (failed[part], waiting[part]), f"the no-port tile's {name}")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#recent tbody tr")
        self.assertEqual([row.find_elements(By.TAG_NAME, "td")[2].text for row in rows],
                         ["failed: gave up after 3 tries", "failed: the CRC differs", "completed"])
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-no-port.png"))

    def test_a_phone_wide_window_does_not_scroll_sideways(self):
        # Long names without a space to break at, as by-id ports and image paths are.
        server = self.start(slots=["/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "com2"],
                            image="/srv/line-3/images/app-1.4.2-release-candidate-signed.hex")
        self.driver.set_window_size(400, 900)
        self.addCleanup(self.driver.set_window_size, 1280, 1000)
        self.driver.get(server.url)
        self.wait_for_sequence(1)
        for _ in range(4):
            self.wait_for_sequence(server.next_stage())
        inner, scrolled = self.driver.execute_script(
            "return [window.innerWidth, document.scrollingElement.scrollWidth]")
        self.assertLessEqual(inner, 400)
        self.assertLessEqual(scrolled, inner)
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-400px.png"))

    def test_the_seventh_page_reads_the_status_every_few_seconds(self):
        server = self.start()
        streams = [self.open_stream(server) for _ in range(6)]
        self.driver.get(server.url)
        connection = self.driver.find_element(By.ID, "connection")
        self.wait_for(lambda: connection.text == "too many pages follow this station: updated every 5 s",
                      "the page to say it reads the status instead")
        self.wait_for_sequence(1)
        self.wait_for_sequence(server.next_stage())
        self.assertEqual([tile[1] for tile in self.tiles()], [["state-updating"], ["state-updating"]])
        self.assertNotIn("stale", self.driver.find_element(By.TAG_NAME, "body").get_attribute("class"))
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-seventh.png"))
        # A page gone (the server sees it at its next state): this one follows the stream again.
        streams.pop().close()
        self.wait_for_sequence(server.next_stage())
        self.wait_for(lambda: connection.text == "live", "the page to follow the stream again")

    def test_the_page_comes_back_after_the_server_restarts(self):
        server = self.start()
        self.driver.get(server.url)
        self.wait_for_sequence(1)
        self.wait_for_sequence(server.next_stage())
        self.wait_for_sequence(server.next_stage())
        self.assertEqual(self.tiles()[1][1], ["state-failed"])
        port = server.port
        stopped = [time.strftime("%H:%M")]
        server.stop()
        connection = self.driver.find_element(By.ID, "connection")
        self.wait_for(lambda: connection.text.startswith("the station stopped at "), "the page to see the server gone")
        stopped.append(time.strftime("%H:%M"))
        self.assertIn(connection.text, [f"the station stopped at {at}; these were its last states" for at in stopped])
        # Its last states stay, greyed.
        self.assertEqual([tile[1] for tile in self.tiles()], [["state-completed"], ["state-failed"]])
        self.assertIn("stale", self.driver.find_element(By.TAG_NAME, "body").get_attribute("class"))
        self.assertEqual(self.driver.execute_script("return getComputedStyle(document.getElementById('slots')).filter"),
                         "grayscale(1)")
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-stopped.png"))

        self.start(listen=f"127.0.0.1:{port}")
        # The new station starts afresh: its first state, shown without a reload.
        self.wait_for(lambda: connection.get_attribute("class") == "live", "the page to reconnect")
        self.wait_for_sequence(1)
        self.assertEqual([tile[1] for tile in self.tiles()], [["state-waiting"], ["state-waiting"]])
        self.assertNotIn("stale", self.driver.find_element(By.TAG_NAME, "body").get_attribute("class"))

    def test_a_real_station_shows_a_completed_and_a_failed_board(self):
        """dfut-cli --station --serve on two simulated lines: com1's board
        completes, com2's refuses every block and waits to be taken off."""
        folder = tempfile.TemporaryDirectory(prefix="dfut-page-")
        self.addCleanup(folder.cleanup)
        image = os.path.join(folder.name, "app.bin")
        with open(image, "wb") as out:
            out.write(bytes((i * 7 + 3) % 256 for i in range(3 * 1024)))
        lines = [["--boards", "1"], ["--boards", "1", "--failing-boards", "1", "--take-off-ms", "600000"]]
        for number, options in enumerate(lines, start=1):
            sim = subprocess.Popen([DFUT_SIM, "--link", os.path.join(folder.name, f"com{number}"), "--pace"]
                                   + options, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(self.end_process, sim)
            sim.stdout.readline()  # the terminal's path: the link is in place
        errors_path = os.path.join(folder.name, "station.err")
        with open(errors_path, "w") as errors:
            station = subprocess.Popen([DFUT_CLI, "--station", "--serve", "127.0.0.1:0", "-i", image, "com1", "com2"],
                                       env=dict(os.environ, DFUT_COMPORTS=folder.name),
                                       stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(self.end_process, station)

        def page_url():
            with open(errors_path) as told:
                for line in told:
                    if line.startswith("dfut-cli: the station's page: "):
                        return line.split()[-1]
            return None
        self.wait_for(lambda: page_url() is not None, "the station to tell its page's address")
        self.driver.get(page_url())
        self.wait_for(lambda: [tile[2:] for tile in self.tiles()] ==
                      [("waiting for a board", "1 done", "0 failed"),
                       ("failed: take the board off", "0 done", "1 failed")],
                      "the page to show com1's board done and com2's failed")
        self.assertEqual([tile[1] for tile in self.tiles()], [["state-waiting"], ["state-failed"]])
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#recent tbody tr")
        self.assertEqual(sorted(row.get_attribute("class") for row in rows), ["completed", "failed"])
        self.assertEqual(self.driver.find_element(By.ID, "image-name").text, image)
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-real-station.png"))

        station.send_signal(signal.SIGINT)
        self.assertEqual(station.wait(timeout=WAIT), 130)
        connection = self.driver.find_element(By.ID, "connection")
        self.wait_for(lambda: connection.text.startswith("the station stopped at "), "the page to see the station gone")
        self.driver.save_screenshot(os.path.join(OUTPUT, "station-page-real-station-stopped.png"))

    @staticmethod
    def end_process(process):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for stream in (process.stdout, process.stderr):
            if stream is not None:
                stream.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
