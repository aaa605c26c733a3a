"""What the page's browser test and its benchmark share: the fixture server
and a headless Chromium driven by Selenium."""

import subprocess

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class FixtureServer:
    """page_server_fixture as a child: its address, and the station moved on."""

    def __init__(self, program, listen="127.0.0.1:0", slots=(), image=None):
        command = [program, "--listen", listen]
        for slot in slots:
            command += ["--slot", slot]
        if image is not None:
            command += ["--image", image]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            raise RuntimeError("the fixture did not start: %r" % line)
        self.url = line.split()[-1]
        self.port = int(self.url.rstrip("/").rsplit(":", 1)[1])

    def command(self, text):
        self.process.stdin.write(text + "\n")
        return self.process.stdout.readline().strip()

    def next_stage(self):
        """Publishes the station's next state; returns its sequence."""
        return int(self.command("next").split()[-1])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdin.close()
        self.process.stdout.close()


def headless_chromium(width=1280, height=1000):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--disable-extensions", f"--window-size={width},{height}"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def shown_sequence(driver):
    value = driver.execute_script("return document.body.dataset.sequence || ''")
    return int(value) if value else 0
