"""make bench, the web page's part: what one open page costs the instrument, and how soon a
reading reaches it. The service runs on the simulator; a headless Chromium either shows the
page (its live chart scans both inputs every 50 ms and draws them) or a blank page. In
alternating rounds, an SCPI client scans both inputs back to back, and the readings per
second (from the readings' own times) are compared, page against no page; the median of the
rounds' ratios is the figure. The delay of each reading to the page (from the reading's
time in the service to its arrival in the page's script, on the same machine's clock) and the
chart's redraws per second are taken from the page itself. Prints the figures beside their
goals and writes them to BUILD/bench-web.json; a missed goal is printed, never a failure.

Usage: webbench.py BUILD [--rounds N] [--sweeps N]"""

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
    parser.add_argument("--sweeps", type=int, default=2000)
    options = parser.parse_args()
    os.environ.setdefault("TIXOR", os.path.join(os.path.abspath(options.build), "tools", "tixor"))
    from webtest import Browser, waitfor, webservice

    service = webservice(ch0="sine:2:2.5:4", ch1=871)
    browser = Browser()
    try:
        client = service.connect()
        scanrate(client, 200)  # the worker and the caches warm
        ratios, alone, withpage, latencies = [], [], [], []
        redraws = []
        for _ in range(options.rounds):
            browser.driver.get("about:blank")
            time.sleep(0.3)
            without = scanrate(client, options.sweeps)
            browser.open(service.httpport)
            browser.ready()
            waitfor(lambda: int(browser.data("samples", "count")) > 10, "the page's chart")
            browser.js("const c = window.tixorPage.chart; c.latencies.length = 0; window.benchdraws = c.redraws;"
                       "window.benchstart = performance.now();")
            withone = scanrate(client, options.sweeps)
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
    finally:
        browser.close()
        service.close()

    figures = {
        "scan_readings_per_second_no_page": statistics.median(alone),
        "scan_readings_per_second_one_page": statistics.median(withpage),
        "scan_ratio_one_page": statistics.median(ratios),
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
    print("  a reading to the page              median %.1f ms, 99th percentile %.1f ms (%d readings)" %
          (figures["reading_to_page_ms_median"], figures["reading_to_page_ms_p99"], len(latencies)))
    print("  the chart's updates                %.0f per second (goal at least 20)%s" %
          (figures["chart_redraws_per_second"], verdict(figures["chart_redraws_per_second"] >= 20)))
    with open(os.path.join(options.build, "bench-web.json"), "w") as out:
        json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
