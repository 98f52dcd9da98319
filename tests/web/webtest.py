"""What the tests of the web page share: the service of tests/service (servicetest.py) with
its web page on a free port, a real browser (Debian's Chromium, headless, driven by Debian's
chromedriver through Selenium) with a profile and a download folder of its own, and a plain
HTTP client for the requests a browser would never send. Everything has a timeout.

TIXOR comes from the environment that ctest sets; TIXOR_CHROMIUM and TIXOR_CHROMEDRIVER
name the browser and its driver when they are not chromium and chromedriver on PATH;
TIXOR_WEB_OUTPUT is where the screenshots go (the build folder)."""

import http.client
import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))

from servicetest import TIMEOUT, TIXOR, Service, environment, operations, volts  # noqa: E402,F401

OUTPUT = os.environ.get("TIXOR_WEB_OUTPUT", tempfile.gettempdir())


def webservice(*arguments, **settings):
    """tixor serve on the simulator with its web page on a port of its own."""
    return Service(*arguments, http="127.0.0.1:0", **settings)


def waitfor(condition, what, timeout=TIMEOUT, interval=0.05):
    """Waits until condition() gives something true, and returns it; fails after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = condition()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


def request(port, method="GET", path="/", headers=None, body=None, host=None):
    """One HTTP request; returns (status, headers as a dict of lower-case names, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is not False:
            connection.putheader("Host", host or "127.0.0.1:%d" % port)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def handshake(port, origin=None, host=None, path="/scpi"):
    """A WebSocket opening handshake; returns the status of the answer (101 when accepted)."""
    lines = ["GET %s HTTP/1.1" % path, "Host: %s" % (host or "127.0.0.1:%d" % port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
    if origin is not None:
        lines.append("Origin: %s" % origin)
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = sock.recv(4096)
            if not chunk:
                break
            answer += chunk
    return int(answer.split(b" ", 2)[1]) if answer else None


def executable(setting, *names):
    found = os.environ.get(setting) or next((shutil.which(n) for n in names if shutil.which(n)), None)
    if not found:
        raise AssertionError("%s not found: 'make setup' installs Debian's chromium and chromium-driver "
                             "(or set %s)" % (" or ".join(names), setting))
    return found


class Browser:
    """Headless Chromium with an empty profile and a download folder of its own, in a private
    temporary folder that goes with it."""

    def __init__(self, width=1280, height=900, rules=None):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as DriverService

        self.folder = tempfile.mkdtemp(prefix="tixor-browser-")
        self.downloads = os.path.join(self.folder, "downloads")
        os.mkdir(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = executable("TIXOR_CHROMIUM", "chromium", "chromium-browser")
        for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--hide-scrollbars", "--user-data-dir=" + os.path.join(self.folder, "profile"),
                         "--window-size=%d,%d" % (width, height)]:
            options.add_argument(argument)
        if rules:
            options.add_argument("--host-resolver-rules=" + rules)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = DriverService(executable_path=executable("TIXOR_CHROMEDRIVER", "chromedriver"),
                               log_path=os.path.join(self.folder, "chromedriver.log"))
        try:
            self.driver = webdriver.Chrome(service=driver, options=options)
        except Exception:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        self.driver.set_page_load_timeout(TIMEOUT)
        self.driver.set_script_timeout(TIMEOUT)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})

    def open(self, port, path="/"):
        self.driver.get("http://127.0.0.1:%d%s" % (port, path))

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def element(self, id):
        return self.driver.find_element("id", id)

    def text(self, id):
        return self.js("return document.getElementById(arguments[0]).textContent", id)

    def data(self, id, name):
        return self.js("return document.getElementById(arguments[0]).dataset[arguments[1]]", id, name)

    def visible(self, id):
        return self.js("const e = document.getElementById(arguments[0]); return !e.hidden && e.offsetParent !== null", id)

    def ready(self):
        """Waits until both of the page's connections are up and it has shown who it talks to."""
        waitfor(lambda: self.data("connection", "state") == "connected", "the page's connections")
        waitfor(lambda: self.text("id-version") not in ("", "…"), "the identification")

    def downloaded(self, name_suffix=".csv"):
        """The path of the first complete download."""
        def complete():
            names = [n for n in os.listdir(self.downloads) if n.endswith(name_suffix)]
            return os.path.join(self.downloads, names[0]) if names else None
        return waitfor(complete, "a download")

    def screenshot(self, name):
        path = os.path.join(OUTPUT, name)
        self.driver.save_screenshot(path)
        return path

    def errors(self):
        """What the page wrote to its console at the level SEVERE."""
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
