"""make bench, the web page's part: what one open page costs the instrument, and how soon a
reading reaches it. The service runs on the simulator; a headless Chromium either shows the
page (its live chart scans both inputs every 50 ms and draws them) or a blank page. In
alternating rounds, an SCPI client scans both inputs back to back, and the readings per
second (from the readings' own times) are compared, page against no page: each round takes
the best of a few scans in each state (what the machine's other work leaves of them), and
the median of the rounds' ratios is the figure. For comparison, the same rounds measure the
page's share of the service without a browser: an SCPI client runs the page's scan (both
inputs every 50 ms) while the blank page is shown. What separates the two figures is the
browser's own work on the machine: on a shared machine every busy process takes from the
worker, which is bound by one processor. The delay of each reading to the page (from the reading's
time in the service to its arrival in the page's script, on the same machine's clock) and the
chart's redraws per second are taken from the page itself. Prints the figures beside their
goals and writes them to BUILD/bench-web.json; a missed goal is printed, never a failure.

Usage: webbench.py BUILD [--rounds N] [--sweeps N] [--scans N]"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "web"))


def scanrate(client, sweeps):
    """Readings per second of a scan of both inputs back to back, from the readings' times."""
    client.send("ABOR;:CONF:VOLT (@0,1);:TRIG:SOUR IMM;COUN %d;:INIT;*WAI" % sweeps)
    count = int(client.query("DATA:POIN?"))
    readings = client.query("DATA:REM? %d" % count).split(",")
    first, last = float(readings[1]), float(readings[-2])
    return (count - 1) / (last - first)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--sweeps", type=int, default=1000)
    parser.add_argument("--scans", type=int, default=3, help="scans in each state of a round")
    options = parser.parse_args()
    os.environ.setdefault("TIXOR", os.path.join(os.path.abspath(options.build), "tools", "tixor"))
    from webtest import Browser, waitfor, webservice

    service = webservice(ch0="sine:2:2.5:4", ch1=871)
    browser = Browser()
    try:
        client = service.connect()
        pagescan = service.connect()  # the page's scan, without a browser
        scanrate(client, 200)  # the worker and the caches warm
        ratios, alone, withpage, latencies = [], [], [], []
        redraws, scanratios = [], []
        for _ in range(options.rounds):
            browser.driver.get("about:blank")
            time.sleep(1)  # the page's connections ended, the browser quiet
            without = max(scanrate(client, options.sweeps) for _ in range(options.scans))
            pagescan.send("CONF:VOLT (@0,1);:TRIG:SOUR TIM;TIM 0.05;COUN INF;:INIT")
            scanning = max(scanrate(client, options.sweeps) for _ in range(options.scans))
            pagescan.query("ABOR;*OPC?")
            scanratios.append(scanning / without)
            browser.open(service.httpport)
            browser.ready()
            waitfor(lambda: int(browser.data("samples", "count")) > 10, "the page's chart")
            time.sleep(1)  # past the page's start
            browser.js("const c = window.tixorPage.chart; c.latencies.length = 0; window.benchdraws = c.redraws;"
                       "window.benchstart = performance.now();")
            withone = max(scanrate(client, options.sweeps) for _ in range(options.scans))
            time.sleep(0.5)
            page = browser.js("const c = window.tixorPage.chart;"
                              "return [c.latencies.slice(), (c.redraws - window.benchdraws) * 1000 /"
                              "        (performance.now() - window.benchstart)]")
            latencies += page[0]
            redraws.append(page[1])
            alone.append(without)
            withpage.append(withone)
            ratios.append(withone / without)
        client.close()
        pagescan.close()
    finally:
        browser.close()
        service.close()

    figures = {
        "scan_readings_per_second_no_page": statistics.median(alone),
        "scan_readings_per_second_one_page": statistics.median(withpage),
        "scan_ratio_one_page": statistics.median(ratios),
        "scan_ratio_pages_scan_without_browser": statistics.median(scanratios),
        "reading_to_page_ms_median": statistics.median(latencies),
        "reading_to_page_ms_p99": percentile(latencies, 0.99),
        "chart_redraws_per_second": statistics.median(redraws),
        "rounds": options.rounds,
        "readings_timed_to_the_page": len(latencies),
    }

    def verdict(ok):
        return "" if ok else "   MISSED"

    print("\nThe web page: one page open against none, on the simulator (%d rounds)" % options.rounds)
    print("  scan of both inputs back to back   %8.0f readings/s without a page, %8.0f with one: ratio %.3f"
          " (goal at least 0.95)%s" % (figures["scan_readings_per_second_no_page"],
                                       figures["scan_readings_per_second_one_page"], figures["scan_ratio_one_page"],
                                       verdict(figures["scan_ratio_one_page"] >= 0.95)))
    print("  the page's scan alone, no browser  ratio %.3f (an SCPI client scanning both inputs every 50 ms)" %
          figures["scan_ratio_pages_scan_without_browser"])
    print("  a reading to the page              median %.1f ms, 99th percentile %.1f ms (%d readings)" %
          (figures["reading_to_page_ms_median"], figures["reading_to_page_ms_p99"], len(latencies)))
    print("  the chart's updates                %.0f per second (goal at least 20)%s" %
          (figures["chart_redraws_per_second"], verdict(figures["chart_redraws_per_second"] >= 20)))
    with open(os.path.join(options.build, "bench-web.json"), "w") as out:
        json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
