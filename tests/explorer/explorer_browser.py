#!/usr/bin/python3
"""sorvik-explorer in headless Chromium against a simulator of its own: the token rule, the
controller list, the filter, a read, a write and a refusal, a live change, the badge through a
controller restart, and the CSV export. Saves a screenshot of the page.

explorer_browser.py EXPLORER CONTROLLER MODULE SCREENSHOT
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

EXPLORER, CONTROLLER, MODULE, SCREENSHOT = sys.argv[1:5]
DEFAULTS = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults"


class Controller:
    """sorvik-controller on a port of its own; start() again reuses the port. Its polls are
    answered quickly, so that a stopped controller is noticed at once."""

    def __init__(self):
        self.port = 0
        self.process = None

    def start(self):
        self.process = subprocess.Popen([CONTROLLER, "--long-poll-ms", "300", "--port", str(self.port)],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert "listening on " in line, f"simulator said {line!r}"
        self.port = int(line.strip().rsplit(":", 1)[1])

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(5)
            self.process = None

    def control(self, command):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/control",
                                         json.dumps(command).encode(),
                                         {"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=5) as reply:
            return json.load(reply)


def browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    for flag in ["--headless=new", "--disable-dev-shm-usage", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-quic",
                 "--window-size=1400,1100", f"--user-data-dir={folder}/profile"]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium does not start as root without it
    options.add_experimental_option("prefs", {"download.default_directory": f"{folder}/downloads"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def main():
    folder = tempfile.mkdtemp(prefix="sorvik-explorer-")
    sim = Controller()
    explorer = None
    driver = None
    try:
        sim.start()
        store = f"{folder}/settings.reg"
        with open(store, "w") as f:
            # Lost at the first failed poll, so that the restart shows at once.
            f.write(f"Windows Registry Editor Version 5.00\n\n[{DEFAULTS}]\n"
                    f'"Port_New"=dword:{sim.port:08x}\n"ReconnectAttempt"=dword:00000000\n')
        env = dict(os.environ, SORVIK_REGISTRY=store)
        explorer = subprocess.Popen([EXPLORER, "--module", MODULE], stdout=subprocess.PIPE,
                                    text=True, env=env)
        url = explorer.stdout.readline().strip()
        assert url.startswith("http://127.0.0.1:") and "?token=" in url, url
        base = url.split("?")[0]

        driver = browser(folder)
        # The page redraws rows as values arrive: an element found a moment ago may be gone.
        until = lambda bound, test: WebDriverWait(
            driver, bound, poll_frequency=0.05,
            ignored_exceptions=[StaleElementReferenceException]).until(test)
        by_css = lambda css: driver.find_elements(By.CSS_SELECTOR, css)

        driver.get(base)
        assert "token" in driver.find_element(By.TAG_NAME, "body").text, "page served without token"

        driver.get(url)
        until(10, lambda d: any("PLC_1" in li.text for li in by_css("#controllers li.controller")))
        next(li for li in by_css("#controllers li.controller") if "PLC_1" in li.text).click()
        until(10, lambda d: len(by_css("#features li")) > 5)
        driver.find_element(By.ID, "filter").send_keys("keysw")
        until(10, lambda d: [li.text for li in by_css("#features li")] == ["KeySwitch"])
        by_css("#features li")[0].click()

        field = lambda: driver.find_element(By.CSS_SELECTOR, '#attributes tr[data-attribute="Value"] input')
        until(10, lambda d: by_css('#attributes tr[data-attribute="Value"] input')
                   and field().get_attribute("value") == "RUN")
        assert driver.find_element(By.ID, "read-time").text.startswith("read ")
        field().send_keys(Keys.CONTROL, "a")
        field().send_keys("STOP", Keys.ENTER)
        until(10, lambda d: field().get_attribute("value") == "STOP"
                   and "set KeySwitch Value=STOP" in d.find_element(By.ID, "log").text)
        model = sim.control({"command": "model"})
        plc = next(c for c in model["controllers"] if c["name"] == "PLC_1")
        assert next(f for f in plc["features"] if f["name"] == "KeySwitch")["attributes"]["Value"] == "STOP"

        sim.control({"command": "fault", "fault": "refuse@SetFeature*1"})
        field().send_keys(Keys.CONTROL, "a")
        field().send_keys("RUN", Keys.ENTER)
        refusal = lambda: driver.find_element(By.CSS_SELECTOR, '#attributes tr[data-attribute="Value"] .refusal').text
        until(10, lambda d: refusal().startswith("EFP_"))

        driver.find_element(By.ID, "watch").click()
        value_cell = lambda: by_css('#watches tr td.value')
        until(10, lambda d: value_cell() and value_cell()[0].text == "STOP")
        sim.control({"command": "set", "feature": "KeySwitch", "attributes": {"Value": "RUN"}})
        until(10, lambda d: value_cell()[0].text == "RUN")
        assert "flash" in value_cell()[0].get_attribute("class")

        driver.find_element(By.ID, "filter").clear()
        driver.find_element(By.ID, "filter").send_keys("usage")
        until(10, lambda d: [li.text for li in by_css("#features li")] == ["UsageEx"])
        by_css("#features li")[0].click()
        until(10, lambda d: by_css('#attributes tr[data-attribute="CpuLoad"] button'))
        driver.find_element(By.CSS_SELECTOR, '#attributes tr[data-attribute="CpuLoad"] button').click()
        until(10, lambda d: "PLC_1 UsageEx.CpuLoad" in d.find_element(By.ID, "legend").text)

        badge = lambda: driver.find_element(By.CSS_SELECTOR, "#watches .badge")
        until(10, lambda d: badge().text == "connected")
        # The session reports lost and its first attempt together: the badge shows the later.
        log = lambda: driver.find_element(By.ID, "log").text
        sim.stop()
        until(20, lambda d: badge().text in ("lost", "reconnecting")
              and "connection lost" in log() and "connection reconnecting" in log())
        sim.start()
        until(20, lambda d: badge().text == "connected")
        sim.control({"command": "set", "feature": "KeySwitch", "attributes": {"Value": "STOP"}})
        until(10, lambda d: value_cell()[0].text == "STOP")
        driver.save_screenshot(SCREENSHOT)

        driver.find_element(By.ID, "export").click()
        csv = f"{folder}/downloads/sorvik-events.csv"
        until(10, lambda d: os.path.exists(csv) and os.path.getsize(csv) > 0)
        with open(csv) as f:
            text = f.read()
        assert text.startswith("time,controller,event\n") and "connection lost" in text, text
        print("explorer in the browser: ok")
    except Exception:
        if driver:
            print("events on the page:\n" + driver.find_element(By.ID, "log").text, file=sys.stderr)
        raise
    finally:
        if driver:
            driver.quit()
        if explorer:
            explorer.terminate()
            explorer.wait(30)
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
