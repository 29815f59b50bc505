"""What the explorer's browser test and its benchmark share: Chromium under Selenium, and a
settings store that points the component at a simulator's port."""
import os
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

DEFAULTS = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults"


def browser(folder):
    """Headless Chromium with its profile and downloads in folder."""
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


def settings_environment(folder, port, numbers=()):
    """The environment for a program whose component reads a store of its own in folder: the
    simulator's port, and numbers as (name, value) of further settings."""
    store = f"{folder}/settings.reg"
    with open(store, "w") as f:
        f.write(f"Windows Registry Editor Version 5.00\n\n[{DEFAULTS}]\n")
        for name, value in [("Port_New", port), *numbers]:
            f.write(f'"{name}"=dword:{value:08x}\n')
    return dict(os.environ, SORVIK_REGISTRY=store)
