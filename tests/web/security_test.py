"""The web server's refusals: a page of another site, opened in a visitor's browser, must not
reach the instrument. Host against DNS rebinding, Origin on the WebSocket and on every
request that could change anything, no CORS, no framing, --allow; each refusal on its own,
then the same attacks from a real browser."""

import http.client
import http.server
import re
import socket
import threading
import unittest

from webtest import Browser, request, handshake, waitfor, webservice


class Requests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = webservice(ch0=512)
        cls.port = cls.service.httpport

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_the_host_must_name_the_address_served(self):
        port = self.port
        cases = [
            ("127.0.0.1:%d" % port, 200),
            ("localhost:%d" % port, 200),
            ("evil.example:%d" % port, 403),            # DNS rebinding
            ("127.0.0.1.evil.example:%d" % port, 403),
            ("127.0.0.1:%d" % (port + 1 if port < 65535 else port - 1), 403),
            ("127.0.0.1", 403),                          # port 80
            ("[::1]:%d" % port, 403),                    # not the address it came in on
            ("127.0.0.2:%d" % port, 403),
        ]
        for host, status in cases:
            with self.subTest(host=host):
                got, headers, body = request(port, host=host)
                self.assertEqual(got, status, body)
                if status == 403:
                    self.assertIn(b"is not an address of this service", body)
        self.assertEqual(request(port, host=False)[0], 400, "a request without Host")
        self.assertIn("refused 127.0.0.1:", self.service.logtext())
        self.assertIn("the Host evil.example:%d is not an address of this service" % port, self.service.logtext())

    def test_the_websocket_needs_this_pages_origin(self):
        port = self.port
        own = "http://127.0.0.1:%d" % port
        cases = [
            (own, None, 101),
            ("http://localhost:%d" % port, "localhost:%d" % port, 101),
            (None, None, 403),                                   # no Origin at all
            ("http://evil.example", None, 403),
            ("null", None, 403),                                 # a sandboxed frame, a file
            ("http://127.0.0.1:%d" % (port ^ 1), None, 403),     # another page on this machine
            ("https://127.0.0.1:%d" % port, None, 403),
            ("http://localhost:%d" % port, None, 403),           # not the Host's origin
            (own, "evil.example:%d" % port, 403),                # rebinding, whatever the Origin
        ]
        for origin, host, status in cases:
            with self.subTest(origin=origin, host=host):
                self.assertEqual(handshake(port, origin=origin, host=host), status)
        self.assertEqual(handshake(port, origin=own, path="/other"), 404)
        self.assertEqual(request(port, path="/scpi")[0], 426, "/scpi without the upgrade")

    def test_nothing_but_get_and_head_is_served(self):
        port = self.port
        own = "http://127.0.0.1:%d" % port
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with self.subTest(method=method):
                status, headers, _ = request(port, method, "/", {"Origin": own}, body=b"ROUT:CLOS (@0)")
                self.assertEqual(status, 405)
                self.assertEqual(headers.get("allow"), "GET, HEAD")
                self.assertEqual(request(port, method, "/", body=b"x")[0], 403, "without an Origin")
                self.assertEqual(request(port, method, "/", {"Origin": "http://evil.example"})[0], 403)
        self.assertEqual(self.service.query("ROUT:CLOS? (@0:3)"), "0,0,0,0")
        status, headers, body = request(port, "HEAD", "/")
        self.assertEqual((status, body), (200, b""))
        self.assertGreater(int(headers["content-length"]), 0)

    def test_no_cors_no_framing_no_reading_across_origins(self):
        port = self.port
        preflight = {"Origin": "http://evil.example", "Access-Control-Request-Method": "POST",
                     "Access-Control-Request-Headers": "content-type"}
        for method, path, headers, status in [
                ("GET", "/", {}, 200),
                ("GET", "/app.js", {"Origin": "http://127.0.0.1:%d" % port}, 200),
                ("GET", "/recording.csv", {"Origin": "http://evil.example"}, 403),
                ("GET", "/app.js", {"Origin": "http://evil.example"}, 403),
                ("OPTIONS", "/", preflight, 403),
                ("GET", "/nothing", {}, 404)]:
            with self.subTest(method=method, path=path, headers=headers):
                got, answer, _ = request(port, method, path, headers)
                self.assertEqual(got, status)
                self.assertEqual([h for h in answer if h.startswith("access-control-")], [])
                self.assertEqual(answer.get("x-frame-options"), "DENY")
                self.assertIn("frame-ancestors 'none'", answer.get("content-security-policy", ""))
                self.assertEqual(answer.get("x-content-type-options"), "nosniff")
                self.assertEqual(answer.get("cross-origin-resource-policy"), "same-origin")

    def test_every_file_of_the_page_comes_from_the_service(self):
        status, headers, page = request(self.port)
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        references = re.findall(rb'(?:src|href)="([^"]*)"', page)
        self.assertTrue(references)
        for reference in references:
            with self.subTest(reference=reference):
                self.assertTrue(reference.startswith(b"/") or reference.startswith(b"data:"), reference)
                if reference.startswith(b"/") and reference != b"/recording.csv":  # 404 until a recording
                    got, answer, body = request(self.port, path=reference.decode())
                    self.assertEqual(got, 200)
                    self.assertTrue(body)
        # The page may connect to its own origin only.
        self.assertIn("default-src 'none'", headers["content-security-policy"])
        self.assertIn("connect-src 'self'", headers["content-security-policy"])

    def test_input_is_bounded(self):
        status, _, _ = request(self.port, headers={"X-Padding": "x" * 20000})
        self.assertEqual(status, 413)
        status, _, _ = request(self.port, "POST", "/", {"Origin": "http://127.0.0.1:%d" % self.port},
                               body=b"x" * 20000)
        self.assertEqual(status, 413)
        # Requests follow each other on one connection.
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        for path in ("/", "/style.css", "/app.js"):
            connection.request("GET", path)
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            response.read()
        connection.close()


class Allow(unittest.TestCase):
    def test_a_peer_outside_allow_gets_no_page(self):
        service = webservice("--allow", "10.0.0.0/8")
        try:
            with socket.create_connection(("127.0.0.1", service.httpport), timeout=30) as sock:
                try:
                    sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % service.httpport)
                    answer = sock.recv(4096)
                except ConnectionResetError:
                    answer = b""
            self.assertEqual(answer, b"")
            waitfor(lambda: "(web): not in --allow" in service.logtext(), "the refusal in the log")
        finally:
            service.close()


# A page of another site: it tries the instrument's WebSocket, and to read the recording.
ATTACK = """<!doctype html><title>elsewhere</title><script>
window.results = {};
const ws = new WebSocket("ws://127.0.0.1:PORT/scpi");
ws.onopen = () => { results.ws = "open"; ws.send("ROUT:CLOS (@0)"); };
ws.onerror = () => { results.ws = results.ws || "refused"; };
fetch("http://127.0.0.1:PORT/recording.csv").then((r) => r.text()).then(
  (t) => { results.fetch = "read: " + t; }, (e) => { results.fetch = "refused"; });
fetch("http://127.0.0.1:PORT/", {method: "POST", mode: "no-cors", body: "ROUT:CLOS (@1)"}).then(
  () => { results.post = "sent"; }, () => { results.post = "refused"; });
</script>"""


class Elsewhere(http.server.BaseHTTPRequestHandler):
    page = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(self.page)))
        self.end_headers()
        self.wfile.write(self.page)

    def log_message(self, *arguments):
        pass


class InTheBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = webservice(ch0=512)
        cls.service.query("REC:STAR 0.1;STAT?")

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_a_page_of_another_site_cannot_reach_the_instrument(self):
        Elsewhere.page = ATTACK.replace("PORT", str(self.service.httpport)).encode()
        site = http.server.HTTPServer(("127.0.0.1", 0), Elsewhere)
        thread = threading.Thread(target=site.serve_forever, daemon=True)
        thread.start()
        browser = Browser()
        try:
            browser.driver.get("http://127.0.0.1:%d/" % site.server_address[1])
            results = waitfor(lambda: browser.js("const r = window.results; return r && r.ws && r.fetch && r.post && r"),
                              "the other site's attempts")
            self.assertEqual(results["ws"], "refused")
            self.assertEqual(results["fetch"], "refused")
            self.assertEqual(self.service.query("ROUT:CLOS? (@0:3)"), "0,0,0,0")
            self.assertIn("the Origin http://127.0.0.1:%d is not this page's" % site.server_address[1],
                          self.service.logtext())
        finally:
            browser.close()
            site.shutdown()
            site.server_close()

    def test_a_name_that_resolves_here_gets_no_page(self):
        # DNS rebinding, as the browser sees it: a name of someone else's resolving to 127.0.0.1.
        browser = Browser(rules="MAP rebind.test 127.0.0.1")
        try:
            browser.driver.get("http://rebind.test:%d/" % self.service.httpport)
            self.assertIn("is not an address of this service", browser.driver.find_element("tag name", "body").text)
            self.assertFalse(browser.js("return 'tixorPage' in window"))
        finally:
            browser.close()


if __name__ == "__main__":
    unittest.main()
