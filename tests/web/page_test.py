"""The web page in a real browser (headless Chromium) against the service on the simulator,
with a slow sine on input 0 and a constant on input 1: what it identifies, the live chart,
the relays both ways, the two actions behind their confirmation, the recording, a port
failure and the recovery, a phone-sized screen and the keyboard. Screenshots go into the
build folder (TIXOR_WEB_OUTPUT)."""

import math
import os
import re
import socket
import time
import unittest

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from webtest import Browser, Service, environment, operations, waitfor, webservice

SINE = "sine:1:2.5:60"                  # 1 V around 2.5 V, once a minute
SLOPE = 2 * math.pi * 1 / 60           # its steepest, in volts per second
CONSTANT = 871                          # input 1, in counts
CONSTANTVOLTS = "4.2529296875"


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = webservice(ch0=SINE, ch1=CONSTANT)
        cls.browser = Browser()
        cls.browser.open(cls.service.httpport)
        cls.browser.ready()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.service.close()

    def samples(self):
        return int(self.browser.data("samples", "count"))

    def checked(self, relay):
        return self.browser.js("return document.getElementById(arguments[0]).checked", "relay%d" % relay)

    def ops(self, kind):
        """The operations of that kind in the trace so far. The page's scan reads all the time,
        so the trace may end inside a read: that one is left out."""
        lines = self.service.tracelines()
        for unfinished in range(43):
            try:
                return sum(1 for op in operations(lines[:len(lines) - unfinished]) if op[0] == kind)
            except AssertionError:
                continue
        return sum(1 for op in operations(lines) if op[0] == kind)

    def confirm(self, answer):
        b = self.browser
        waitfor(lambda: b.js("return document.getElementById('confirm').open"), "the confirmation")
        b.element("confirm-ok" if answer else "confirm-cancel").click()
        waitfor(lambda: not b.js("return document.getElementById('confirm').open"), "the confirmation to close")

    def tab_to(self, id):
        """Moves the focus with the Tab key alone until it reaches the element."""
        body = self.browser.driver.switch_to.active_element
        for _ in range(60):
            if self.browser.js("return document.activeElement.id") == id:
                return
            body = self.browser.driver.switch_to.active_element
            body.send_keys(Keys.TAB)
        self.fail("the Tab key never reached #%s" % id)

    def test_identification(self):
        b = self.browser
        idn = self.service.query("*IDN?").split(",")
        self.assertEqual(b.text("id-title"), "TIXOR en LPT1:")
        self.assertEqual(b.text("heading"), "TIXOR en LPT1:")
        self.assertEqual(b.text("id-detail"), "so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005")
        self.assertEqual(b.text("id-version"), "lxtixor " + idn[3])
        addresses = b.js("return [...document.querySelectorAll('#id-addresses code')].map((e) => e.textContent)")
        self.assertEqual(addresses, [self.service.socket, "127.0.0.1:%d" % self.service.port,
                                     "http://127.0.0.1:%d/" % self.service.httpport])
        self.assertIn("TCPIP::127.0.0.1::%d::SOCKET" % self.service.port, b.text("id-addresses"))

    def test_the_chart_follows_both_inputs(self):
        b = self.browser
        first = self.samples()
        waitfor(lambda: self.samples() >= first + 20, "the sample count to rise")
        self.assertGreater(b.js("return window.tixorPage.chart.plot.data[0].length"), 10)
        self.assertEqual(b.data("last1", "volts"), CONSTANTVOLTS)
        self.assertEqual(b.text("last1"), "4.253 V")
        # Input 0 moves: the page's last reading and one made over SCPI right after differ by
        # what the sine can move in the time between, and a count.
        start = time.monotonic()
        exact, shown = b.js("const o = document.getElementById('last0'); return [o.dataset.volts, o.textContent]")
        scpi = float(self.service.query("MEAS:VOLT? (@0)"))
        page = float(exact)
        self.assertLessEqual(abs(page - scpi), SLOPE * (time.monotonic() - start + 1) + 5 / 1024, (page, scpi))
        self.assertEqual(shown, "%.3f V" % page)
        # The window the x axis shows, and the interval of the readings.
        Select(b.element("window")).select_by_value("10")
        waitfor(lambda: abs(b.js("const x = window.tixorPage.chart.plot.scales.x; return x.max - x.min") - 10) < 0.5,
                "a window of 10 s")
        Select(b.element("interval")).select_by_value("0.01")
        switched = b.js("return Date.now() / 1000")
        spacing = "const xs = window.tixorPage.chart.xs.filter((x) => x > arguments[0] + 0.5);" \
                  "const d = xs.slice(1).map((x, i) => x - xs[i]).sort((a, b) => a - b);" \
                  "return d.length > 30 ? d[d.length >> 1] : null"
        self.assertLess(waitfor(lambda: b.js(spacing, switched), "readings at the new interval"), 0.03)
        Select(b.element("interval")).select_by_value("0.05")
        Select(b.element("window")).select_by_value("30")

    def test_relays_both_ways(self):
        b = self.browser
        self.service.query("ROUT:OPEN:ALL;*OPC?")
        waitfor(lambda: not any(self.checked(r) for r in range(4)), "every switch off")
        b.element("relay2").find_element("xpath", "..").click()  # its label: the switch that shows
        waitfor(lambda: self.service.query("ROUT:CLOS? (@2)") == "1", "relay 2 closed from the page")
        client = self.service.connect()
        client.send("ROUT:CLOS (@1)")
        waitfor(lambda: self.checked(1), "relay 1, closed over SCPI, on the page")
        client.send("ROUT:OPEN (@1,2)")
        waitfor(lambda: not self.checked(1) and not self.checked(2), "relays 1 and 2 opened over SCPI")
        # From the keyboard: Tab to the switch, Space toggles it.
        self.tab_to("relay3")
        b.driver.switch_to.active_element.send_keys(Keys.SPACE)
        waitfor(lambda: self.service.query("ROUT:CLOS? (@3)") == "1", "relay 3 closed with the keyboard")
        b.driver.switch_to.active_element.send_keys(Keys.SPACE)
        waitfor(lambda: self.service.query("ROUT:CLOS? (@3)") == "0", "relay 3 opened with the keyboard")
        self.assertEqual(client.errors(), [])
        self.assertFalse(any(b.visible("relay%d-error" % r) for r in range(4)))
        client.close()

    def test_each_action_asks_first(self):
        b = self.browser
        self.service.settle()
        restores, inits = self.ops("restore"), self.ops("init")
        b.element("restore").click()
        self.assertIn("RAZ pour impression", b.text("confirm-title"))
        self.confirm(False)
        self.service.settle()
        self.assertEqual(self.ops("restore"), restores, "a cancelled action ran")
        b.element("restore").click()
        self.confirm(True)
        waitfor(lambda: "RAZ pour impression: done" in b.text("actions-state"), "the action done")
        self.service.settle()
        self.assertEqual(self.ops("restore"), restores + 1)
        # Réinitialisation from the keyboard: Enter opens, Escape cancels, Tab and Enter confirm.
        self.tab_to("reinit")
        b.driver.switch_to.active_element.send_keys(Keys.ENTER)
        waitfor(lambda: b.js("return document.getElementById('confirm').open"), "the confirmation")
        self.assertEqual(b.js("return document.activeElement.id"), "confirm-cancel", "the safe answer first")
        b.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        waitfor(lambda: not b.js("return document.getElementById('confirm').open"), "Escape to cancel")
        self.service.settle()
        self.assertEqual(self.ops("init"), inits)
        b.driver.switch_to.active_element.send_keys(Keys.ENTER)
        waitfor(lambda: b.js("return document.getElementById('confirm').open"), "the confirmation")
        b.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(b.js("return document.activeElement.id"), "confirm-ok")
        b.driver.switch_to.active_element.send_keys(Keys.ENTER)
        waitfor(lambda: "Réinitialisation: done" in b.text("actions-state"), "Réinitialisation done")
        self.service.settle()
        self.assertEqual(self.ops("init"), inits + 1)
        self.assertFalse(b.visible("actions-error"))

    def start_recording(self, interval):
        b = self.browser
        Select(b.element("record-interval")).select_by_value(interval)
        waitfor(lambda: b.element("record-start").is_enabled(), "the start button")
        b.element("record-start").click()
        if b.js("return document.getElementById('confirm').open"):
            self.confirm(True)  # a recording of an earlier test is replaced
        waitfor(lambda: b.data("record-state", "running") == "1", "the recording to run")

    def test_a_recording_started_and_stopped_on_the_page_downloads_as_csv(self):
        b = self.browser
        self.start_recording("0.05")
        waitfor(lambda: int(b.data("record-state", "points")) >= 10, "ten samples")
        b.element("record-stop").click()
        waitfor(lambda: b.data("record-state", "running") == "0", "the recording to stop")
        points = int(self.service.query("REC:POIN?"))
        waitfor(lambda: int(b.data("record-state", "points")) == points, "the final count")
        self.assertIn("Recorded %d samples, every 50 ms" % points, b.text("record-state"))
        for name in os.listdir(b.downloads):
            os.remove(os.path.join(b.downloads, name))
        b.element("record-download").click()
        path = b.downloaded()
        self.assertRegex(path, r"tixor-recording-\d{8}-\d{6}\.csv$")
        with open(path) as downloaded:
            lines = downloaded.read().splitlines()
        self.assertEqual(lines[0], "seconds,count0,volts0,count1,volts1")
        rows = [line.split(",") for line in lines[1:]]
        self.assertEqual(len(rows), points)
        seconds = [float(row[0]) for row in rows]
        self.assertEqual(seconds[0], 0)
        self.assertEqual(seconds, sorted(set(seconds)))
        for k, row in enumerate(rows):
            self.assertRegex(lines[k + 1], r"^\d+\.\d{6},\d+,[\d.]+,%d,%s$" % (CONSTANT, re.escape(CONSTANTVOLTS)))
            self.assertLessEqual(abs(int(row[1]) * 5 / 1024 - 2.5), 1.01)  # the sine's range
            self.assertEqual(float(row[2]), int(row[1]) * 5 / 1024)
            self.assertGreater(seconds[k], k * 0.05 - 1.0, "sample %d before it was due" % k)

    def test_the_recording_goes_on_when_the_page_is_closed(self):
        b = self.browser
        self.start_recording("0.1")
        b.driver.get("about:blank")
        try:
            self.assertEqual(self.service.query("REC:STAT?"), "1")
            points = int(self.service.query("REC:POIN?"))
            waitfor(lambda: int(self.service.query("REC:POIN?")) > points + 2, "samples with no page open")
            self.service.query("REC:STOP;*OPC?")
            stopped = int(self.service.query("REC:POIN?"))
        finally:
            b.open(self.service.httpport)
            b.ready()
        waitfor(lambda: b.data("record-state", "running") == "0" and int(b.data("record-state", "points")) == stopped,
                "the stopped recording on the page again")
        self.assertTrue(b.element("record-start").is_enabled())
        self.assertFalse(b.element("record-stop").is_enabled())

    def test_a_phone_sized_screen_and_the_screenshots(self):
        b = self.browser
        waitfor(lambda: b.js("return window.tixorPage.chart.plot.data[0].length") > 100, "a chart with a history")
        b.screenshot("web-page.png")
        try:
            b.driver.set_window_size(390, 844)
            waitfor(lambda: b.js("return document.getElementById('chart').clientWidth <= window.innerWidth"),
                    "the chart to fit")
            width = b.js("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
            self.assertLessEqual(width[0], width[1], "the page scrolls sideways on a phone")
            self.assertLessEqual(b.js("return document.querySelector('#chart canvas').getBoundingClientRect().right"),
                                 width[1])
            for id in ("relay0", "relay3", "restore", "reinit", "record-start", "record-download"):
                right = b.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                             "return r.right", id)
                self.assertLessEqual(right, width[1], "#%s leaves the screen" % id)
            b.screenshot("web-phone.png")
        finally:
            b.driver.set_window_size(1280, 900)

    def test_the_page_writes_no_error_to_its_console(self):
        waitfor(lambda: self.samples() > 0, "a sample")
        self.assertEqual([e for e in self.browser.errors() if "favicon" not in e], [])


class PortFailure(unittest.TestCase):
    def test_the_page_shows_the_librarys_report_and_comes_back(self):
        # Every worker fails at its 2000th port access: some 45 readings into its life.
        service = webservice(start=False, ch0=512, ch1=CONSTANT)
        service.env = environment(TIXOR_SIM_FAIL="2000:transfer")
        service.start()
        browser = Browser()
        try:
            browser.open(service.httpport)
            browser.ready()
            browser.js("""window.seen = [];
                new MutationObserver(() => window.seen.push([document.getElementById('live-state').textContent,
                                                             document.getElementById('live-error').textContent]))
                  .observe(document.getElementById('live'), {subtree: true, childList: true, characterData: true});""")
            error = waitfor(lambda: (lambda t: "Hardware error" in t and t)(browser.text("live-error")),
                            "the report on the page")
            self.assertRegex(error, r"^-240 Hardware error: Exception EInOutError dans le module liblxtixor\.so dans "
                                    r"[0-9A-F]+\. Accès au fichier refusé\. \(the scan stopped\)")
            self.assertTrue(browser.visible("live-error"))
            browser.screenshot("web-failure.png")
            failed = int(browser.data("samples", "count"))
            waitfor(lambda: int(browser.data("samples", "count")) > failed + 10, "readings from the next worker")
            waitfor(lambda: "answers again" in browser.text("live-state"), "the page saying it is back")
            seen = " ".join(state for state, _ in browser.js("return window.seen"))
            self.assertIn("starting its worker again", seen)
            self.assertEqual(browser.data("last0", "volts"), "2.5")
            self.assertEqual(browser.data("last1", "volts"), CONSTANTVOLTS)
        finally:
            browser.close()
            service.close()

    def test_without_a_device_each_error_shows_where_it_happened(self):
        service = webservice(start=False)
        service.env = environment(TIXOR_SIM_ABSENT=1)
        service.start()
        browser = Browser()
        try:
            browser.open(service.httpport)
            browser.ready()
            missing = r"^-241 Hardware missing: Exception EInOutError dans le module liblxtixor\.so dans [0-9A-F]+\. " \
                      r"Fichier introuvable\."
            self.assertRegex(waitfor(lambda: browser.text("live-error"), "the chart's error"), missing)
            browser.element("relay1").find_element("xpath", "..").click()
            self.assertRegex(waitfor(lambda: browser.text("relay1-error"), "the switch's error"), missing)
            waitfor(lambda: not browser.js("return document.getElementById('relay1').checked"),
                    "the switch back to the service's record")
            self.assertFalse(browser.visible("relay0-error"))
            browser.element("reinit").click()
            waitfor(lambda: browser.js("return document.getElementById('confirm').open"), "the confirmation")
            browser.element("confirm-ok").click()
            self.assertRegex(waitfor(lambda: browser.text("actions-error"), "the action's error"), missing)
            browser.element("record-start").click()
            problem = waitfor(lambda: browser.text("record-error"), "the recording's problem")
            self.assertRegex(problem, missing + r" \(\d+ samples? lost\)$")
            self.assertEqual(service.query("REC:STOP;:ROUT:CLOS? (@1)"), "0")
            browser.screenshot("web-absent.png")
        finally:
            browser.close()
            service.close()

    def test_a_service_started_again_finds_the_page_connected_again(self):
        # The page's port must stay the same: one that was free a moment ago.
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        service = Service(http="127.0.0.1:%d" % port, ch0=512)
        browser = Browser()
        try:
            browser.open(port)
            browser.ready()
            waitfor(lambda: int(browser.data("samples", "count")) > 0, "a sample")
            service.stop()
            waitfor(lambda: browser.data("connection", "state") == "lost", "the page to see the service gone")
            self.assertIn("lost", browser.text("live-state"))
            service.start()
            waitfor(lambda: browser.data("connection", "state") == "connected", "the page connected again")
            count = int(browser.data("samples", "count"))
            waitfor(lambda: int(browser.data("samples", "count")) > count + 5, "the chart running again")
            self.assertFalse(browser.visible("live-state"))
        finally:
            browser.close()
            service.close()


if __name__ == "__main__":
    unittest.main()
