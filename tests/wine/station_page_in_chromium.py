"""The page of a station run by dfut-cli.exe under Wine, in headless
Chromium: it follows the station over /events (the sequence it shows grows)
and shows a tile for each slot.

    station_page_in_chromium.py PAGE_URL SCREENSHOT"""

import os
import sys

from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "station_page"))
from station_page_driver import headless_chromium, shown_sequence  # noqa: E402

WAIT = 30  # seconds: generous, the machine may be busy

page, screenshot = sys.argv[1], sys.argv[2]
driver = headless_chromium()
try:
    driver.get(page)
    wait = WebDriverWait(driver, WAIT)
    first = wait.until(lambda d: shown_sequence(d))
    wait.until(lambda d: shown_sequence(d) > first)
    slots = wait.until(lambda d: sorted(d.execute_script(
        "return Array.from(document.querySelectorAll('#slots .tile .slot'), e => e.innerText)")) or None)
    driver.save_screenshot(screenshot)
    if slots != ["COM1", "COM2"]:
        sys.exit(f"the page shows the slots {slots}, not COM1 and COM2")
    print(f"the page follows the station (sequence {first} and on) with the slots {slots}")
finally:
    driver.quit()
