"""What the explorer's browser test and its benchmark share: headless Chromium under Selenium,
and a settings store that points the component at a simulator's port."""
import os
import shutil
import signal
import subprocess
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

DEFAULTS = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults"
FLAGS = ["--headless=new", "--disable-dev-shm-usage", "--disable-gpu",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-first-run", "--disable-quic", "--window-size=1400,1100"]
if hasattr(os, "geteuid") and os.geteuid() == 0:
    FLAGS.append("--no-sandbox")  # Chromium does not start as root without it


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def chromedriver():
    return Service(shutil.which("chromedriver"))


def browser(folder):
    """Headless Chromium of its own, with its profile and downloads in folder."""
    options = webdriver.ChromeOptions()
    options.binary_location = chromium()
    for flag in FLAGS + [f"--user-data-dir={folder}/profile"]:
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": f"{folder}/downloads"})
    return webdriver.Chrome(service=chromedriver(), options=options)


def start_shared(folder):
    """Headless Chromium that outlives this process, for runs that attach to it one after the
    other; it writes its DevTools port into its profile in folder. A browser an earlier run
    left there is stopped first."""
    stop_shared(folder)
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/chromium.log", "w") as log:
        process = subprocess.Popen([chromium(), *FLAGS, f"--user-data-dir={folder}/profile",
                                    "--remote-debugging-port=0", "about:blank"],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)
    with open(f"{folder}/pid", "w") as f:
        f.write(str(process.pid))
    deadline = time.monotonic() + 30
    while not os.path.exists(f"{folder}/profile/DevToolsActivePort"):
        assert process.poll() is None and time.monotonic() < deadline, \
            f"Chromium did not start: see {folder}/chromium.log"
        time.sleep(0.05)


def attach(folder, downloads):
    """A driver on the Chromium that start_shared left in folder, saving downloads there."""
    with open(f"{folder}/profile/DevToolsActivePort") as f:
        port = f.readline().strip()
    options = webdriver.ChromeOptions()
    options.debugger_address = f"127.0.0.1:{port}"
    driver = webdriver.Chrome(service=chromedriver(), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver


def stop_shared(folder):
    """Ends the Chromium that start_shared left in folder, if it still runs, and removes it."""
    try:
        with open(f"{folder}/pid") as f:
            pid = int(f.read())
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            ours = f"--user-data-dir={folder}/profile".encode() in f.read()
    except (FileNotFoundError, ValueError, ProcessLookupError):
        ours = False
    if ours:
        os.killpg(pid, signal.SIGTERM)  # its own session: the browser and its helpers
        deadline = time.monotonic() + 10
        while running(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
    shutil.rmtree(folder, ignore_errors=True)


def running(pid):
    """Not gone nor a zombie: the browser is not this process's child to be reaped here."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def settings_environment(folder, port, numbers=()):
    """The environment for a program whose component reads a store of its own in folder: the
    simulator's port, and numbers as (name, value) of further settings."""
    store = f"{folder}/settings.reg"
    with open(store, "w") as f:
        f.write(f"Windows Registry Editor Version 5.00\n\n[{DEFAULTS}]\n")
        for name, value in [("Port_New", port), *numbers]:
            f.write(f'"{name}"=dword:{value:08x}\n')
    return dict(os.environ, SORVIK_REGISTRY=store)
