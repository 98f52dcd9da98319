// The instrument's web page. It is an SCPI client of tixor serve like any other, over two
// WebSockets at /scpi: one runs the live chart's scan (its readings are streamed to the page),
// the other the relays, the actions and the recording. Each has its own error queue in the
// service, so that an error shows where it happened.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const pollinterval = 250;   // ms between two looks at the relays and the recording
  const scancheck = 500;      // ms between two looks at the live scan
  const maxlatencies = 20000; // readings whose delay to the page is kept, for the benchmark

  // --- SCPI responses -------------------------------------------------------------------

  // Splits a response at the separator (";" between answers, "," within one), outside
  // quoted strings.
  function split(text, separator) {
    const out = [];
    let current = "", quoted = false;
    for (const c of text) {
      if (c === '"') quoted = !quoted;
      if (c === separator && !quoted) {
        out.push(current);
        current = "";
      } else {
        current += c;
      }
    }
    out.push(current);
    return out;
  }

  function unquote(text) {
    const t = text.trim();
    return t.startsWith('"') && t.endsWith('"') ? t.slice(1, -1).replaceAll('""', '"') : t;
  }

  // -240,"Hardware error;Exception ..." -> {number: -240, text: "Hardware error: Exception ..."}
  function parseerror(answer) {
    const comma = answer.indexOf(",");
    const number = parseInt(answer.slice(0, comma), 10);
    const [standard, ...detail] = unquote(answer.slice(comma + 1)).split(";");
    return { number, text: detail.length ? `${standard}: ${detail.join(";")}` : standard };
  }

  // Errors as the page shows them: one a line, its number first.
  function errortext(errors) {
    return errors.map((e) => `${e.number} ${e.text}`).join("\n");
  }

  function clock() {
    return new Date().toLocaleTimeString();
  }

  function show(element, text) {
    element.textContent = text || "";
    element.hidden = !text;
  }

  // --- One SCPI connection over a WebSocket ---------------------------------------------

  class Connection {
    constructor(handlers) {
      this.handlers = handlers;  // open(), closed(), readings(frame)
      this.pending = [];
      this.delay = 500;
      this.open = false;
      this.connect();
    }

    connect() {
      const socket = new WebSocket(`ws://${location.host}/scpi`);
      this.socket = socket;
      socket.onopen = () => {
        this.open = true;
        this.delay = 500;
        this.handlers.open();
      };
      socket.onmessage = (event) => {
        const frame = JSON.parse(event.data);
        if ("reply" in frame) {
          const waiter = this.pending.shift();
          if (waiter) waiter.resolve(frame.reply);
        } else if ("readings" in frame && this.handlers.readings) {
          this.handlers.readings(frame);
        }
      };
      socket.onclose = () => {
        const was = this.open;
        this.open = false;
        for (const waiter of this.pending.splice(0)) waiter.reject(new Error("the connection to the service was lost"));
        this.handlers.closed(was);
        setTimeout(() => this.connect(), this.delay);
        this.delay = Math.min(this.delay * 2, 5000);
      };
    }

    // Sends one program message; resolves with its response ("" for commands).
    send(message) {
      if (!this.open) return Promise.reject(new Error("not connected to the service"));
      return new Promise((resolve, reject) => {
        this.pending.push({ resolve, reject });
        this.socket.send(message);
      });
    }

    // Every error of this connection's queue, oldest first.
    async errors() {
      const out = [];
      for (let i = 0; i < 32; ++i) {
        const error = parseerror(await this.send("SYST:ERR?"));
        if (error.number === 0) break;
        out.push(error);
      }
      return out;
    }

    // A command, then its errors: resolves with the text of the errors, "" when none.
    async run(message) {
      await this.send(message);
      return errortext(await this.errors());
    }
  }

  // --- The connection state, at the top -------------------------------------------------

  const connections = new Set();
  function connectionstate() {
    const element = $("connection");
    const up = [...connections].filter((c) => c.open).length;
    if (up === connections.size) {
      element.dataset.state = "connected";
      element.textContent = "Connected to the service.";
    } else {
      element.dataset.state = "lost";
      element.textContent = "The connection to the service is lost: trying again…";
    }
    const controls = document.querySelectorAll("#relays input, #actions button, #record-start, #record-stop");
    for (const control of controls) control.disabled = !control_.open;
  }

  // --- Identification -------------------------------------------------------------------

  async function identify() {
    const answers = split(await control_.send("*IDN?;:SYST:INT:TITL?;DET?;:SYST:COMM:ADDR?"), ";");
    const idn = split(answers[0], ",");
    const title = unquote(answers[1]);
    $("heading").textContent = title;
    document.title = `${title}: instrument`;
    $("id-title").textContent = title;
    $("id-detail").textContent = unquote(answers[2]);
    $("id-version").textContent = `${idn[0]} ${idn[3]}`;
    const list = $("id-addresses");
    list.replaceChildren();
    for (const address of split(answers[3], ",").map(unquote)) {
      const item = document.createElement("li");
      const code = document.createElement("code");
      const note = document.createElement("small");
      code.textContent = address.startsWith("unix:") ? address.slice(5) : address;
      note.textContent = address.startsWith("unix:") ? "SCPI, Unix socket"
        : address.startsWith("http://") ? "this page"
        : `SCPI: TCPIP::${address.replace(/:(\d+)$/, "::$1")}::SOCKET`;
      item.append(code, note);
      list.append(item);
    }
  }

  // --- The live chart -------------------------------------------------------------------

  const chart = {
    xs: [], ys: [[], []],   // seconds since 1970, volts of input 0 and 1 (null until read)
    plot: null,
    samples: 0,
    last: [null, null],     // the last reading of each input, as the service wrote it
    redraws: 0,
    latencies: [],          // ms from each reading to its arrival here
  };

  function windowseconds() {
    return Number($("window").value);
  }

  function makeplot() {
    const element = $("chart");
    const volts = (u, v) => (v == null ? "–" : `${v.toFixed(3)} V`);
    // As wide as its box, 200 px at least, and lower on a narrow screen.
    const size = () => {
      const width = Math.max(element.clientWidth, 200);
      return { width, height: width < 500 ? 220 : 320 };
    };
    chart.plot = new uPlot({
      ...size(),
      scales: { x: { time: true }, y: { range: [0, 5] } },
      series: [
        { label: "Time" },
        { label: "Input 0", stroke: "#1f63c6", width: 2, value: volts },
        { label: "Input 1", stroke: "#c4372d", width: 2, value: volts },
      ],
      axes: [{}, { label: "volts", values: (u, values) => values.map((v) => v.toFixed(1)) }],
      cursor: { drag: { x: false, y: false } },
    }, [chart.xs, ...chart.ys], element);
    new ResizeObserver(() => chart.plot.setSize(size())).observe(element);
  }

  function addreadings(frame) {
    const arrived = performance.timeOrigin + performance.now();
    const values = frame.readings.split(",");
    for (let i = 0; i + 2 < values.length; i += 3) {
      const volts = Number(values[i]), seconds = Number(values[i + 1]), channel = Number(values[i + 2]);
      const time = frame.start + seconds * 1000;
      if (chart.latencies.length >= maxlatencies) chart.latencies.splice(0, maxlatencies / 2);
      chart.latencies.push(arrived - time);
      if (channel === 0 || chart.xs.length === 0) {
        chart.xs.push(time / 1000);
        chart.ys[0].push(channel === 0 ? volts : null);
        chart.ys[1].push(channel === 1 ? volts : null);
        chart.samples += 1;
      } else {
        chart.ys[1][chart.ys[1].length - 1] = volts;
      }
      chart.last[channel] = values[i];
    }
    live.lastreading = Date.now();
  }

  // The readouts beside the chart, once per drawing.
  function showlast() {
    for (const channel of [0, 1]) {
      const output = $(`last${channel}`);
      if (chart.last[channel] === null || output.dataset.volts === chart.last[channel]) continue;
      output.dataset.volts = chart.last[channel];
      output.textContent = `${Number(chart.last[channel]).toFixed(3)} V`;
    }
    if ($("samples").dataset.count !== String(chart.samples)) {
      $("samples").dataset.count = chart.samples;
      $("samples").textContent = chart.samples;
    }
  }

  // Redrawn 30 times a second (every other frame of a 60 Hz screen), new readings or not, so
  // that the window rolls on with time; never more often, which would cost the machine for
  // nothing the eye sees.
  const drawinterval = 1000 / 30 - 3;
  let lastdraw = 0;
  function draw(now) {
    requestAnimationFrame(draw);
    if (!chart.plot || now - lastdraw < drawinterval) return;
    const end = Date.now() / 1000, start = end - windowseconds();
    // Points older than the window go, a few at a time.
    let old = 0;
    while (old < chart.xs.length && chart.xs[old] < start - 1) ++old;
    if (old > 0) {
      chart.xs.splice(0, old);
      chart.ys[0].splice(0, old);
      chart.ys[1].splice(0, old);
    }
    chart.plot.batch(() => {
      chart.plot.setData([chart.xs, ...chart.ys], false);
      chart.plot.setScale("x", { min: start, max: end });
    });
    showlast();
    chart.redraws += 1;
    lastdraw = now;
  }

  // The scan behind the chart: restarted when it stops (a port failure ends it, and the
  // service starts a new worker), so that the chart comes back by itself.
  const live = { lastreading: 0, failure: "", checking: false };

  function scanmessage() {
    return `ABOR;:CONF:VOLT (@0,1);:TRIG:SOUR TIM;TIM ${$("interval").value};COUN INF;:INIT`;
  }

  async function startscan() {
    const errors = await scan_.run(scanmessage());
    if (errors) {
      live.failure = errors;
      show($("live-error"), errors);
      show($("live-state"), "The interface does not answer: the service is starting its worker again…");
      return;
    }
    if (!live.failure) show($("live-state"), "");
  }

  async function checkscan() {
    if (!scan_.open || live.checking) return;
    live.checking = true;
    try {
      const answers = split(await scan_.send("STAT:OPER:COND?;:SYST:ERR:COUN?"), ";");
      const measuring = (Number(answers[0]) & 16) !== 0;
      if (Number(answers[1]) > 0) {
        const errors = errortext(await scan_.errors());
        live.failure = errors;
        show($("live-error"), errors);
      }
      if (!measuring) {
        show($("live-state"), "The scan stopped: the service is starting its worker again…");
        await startscan();
      } else if (live.failure && Date.now() - live.lastreading < 2 * scancheck) {
        show($("live-state"), `The interface answers again (since ${clock()}); the last failure is below.`);
        live.failure = "";
      }
    } catch (error) {
      // The connection went away; its handler says so.
    } finally {
      live.checking = false;
    }
  }

  // --- Relays ---------------------------------------------------------------------------

  const relaybusy = [false, false, false, false];

  function showrelays(states) {
    states.forEach((state, relay) => {
      if (!relaybusy[relay]) $(`relay${relay}`).checked = state === "1";
    });
  }

  async function switchrelay(event) {
    const input = event.target;
    const relay = Number(input.dataset.relay);
    relaybusy[relay] = true;
    input.setAttribute("aria-busy", "true");
    try {
      const errors = await control_.run(`ROUT:${input.checked ? "CLOS" : "OPEN"} (@${relay})`);
      show($(`relay${relay}-error`), errors);
      showrelaysnow(await control_.send("ROUT:CLOS? (@0:3)"), relay);
    } catch (error) {
      show($(`relay${relay}-error`), error.message);
    } finally {
      relaybusy[relay] = false;
      input.removeAttribute("aria-busy");
    }
  }

  function showrelaysnow(answer, relay) {
    $(`relay${relay}`).checked = split(answer, ",")[relay] === "1";
  }

  // --- Actions --------------------------------------------------------------------------

  function confirmation(title, text, ok) {
    const dialog = $("confirm");
    $("confirm-title").textContent = title;
    $("confirm-text").textContent = text;
    $("confirm-ok").textContent = ok;
    return new Promise((resolve) => {
      const finish = (answer) => {
        $("confirm-ok").onclick = $("confirm-cancel").onclick = dialog.oncancel = null;
        dialog.close();
        resolve(answer);
      };
      $("confirm-ok").onclick = () => finish(true);
      $("confirm-cancel").onclick = () => finish(false);
      dialog.oncancel = (event) => {
        event.preventDefault();
        finish(false);
      };
      dialog.showModal();
      $("confirm-cancel").focus();
    });
  }

  async function action(event) {
    const button = event.currentTarget;
    const name = button.textContent;
    if (!(await confirmation(`${name}?`, button.dataset.explain, name))) return;
    show($("actions-error"), "");
    try {
      const errors = await control_.run(button.dataset.command);
      show($("actions-error"), errors);
      show($("actions-state"), errors ? "" : `${name}: done at ${clock()}.`);
    } catch (error) {
      show($("actions-error"), error.message);
    }
    button.focus();
  }

  // --- Recording ------------------------------------------------------------------------

  const recording = { points: 0 };

  function showrecording(running, points, interval, problem) {
    recording.points = points;
    const state = $("record-state");
    state.dataset.running = running ? "1" : "0";
    state.dataset.points = points;
    const every = `every ${interval < 1 ? `${Math.round(interval * 1000)} ms` : `${interval} s`}`;
    state.textContent = running ? `Recording: ${points} samples, ${every}.`
      : points > 0 ? `Recorded ${points} samples, ${every}: ready to download.` : "No recording.";
    $("record-start").disabled = !control_.open || running;
    $("record-stop").disabled = !control_.open || !running;
    $("record-download").setAttribute("aria-disabled", points > 0 ? "false" : "true");
    const error = parseerror(problem);
    show($("record-error"), error.number === 0 ? "" : errortext([error]));
  }

  async function startrecording() {
    if (recording.points > 0 && !(await confirmation("Start a new recording?",
      `The recording of ${recording.points} samples in the service is replaced. Download it first if you need it.`,
      "Start recording"))) return;
    try {
      const errors = await control_.run(`REC:STAR ${$("record-interval").value}`);
      show($("record-error"), errors);
    } catch (error) {
      show($("record-error"), error.message);
    }
    poll();
  }

  async function stoprecording() {
    try {
      show($("record-error"), await control_.run("REC:STOP"));
    } catch (error) {
      show($("record-error"), error.message);
    }
    poll();
  }

  // --- What the control connection looks at, four times a second ------------------------

  let polling = false;
  async function poll() {
    if (!control_.open || polling) return;
    polling = true;
    try {
      const answers = split(await control_.send("ROUT:CLOS? (@0:3);:REC:STAT?;POIN?;INT?;ERR?"), ";");
      showrelays(split(answers[0], ","));
      showrecording(answers[1] === "1", Number(answers[2]), Number(answers[3]), answers[4]);
    } catch (error) {
      // The connection went away; its handler says so.
    } finally {
      polling = false;
    }
  }

  // --- Start ----------------------------------------------------------------------------

  const control_ = new Connection({
    open: () => {
      connectionstate();
      identify().catch(() => {});
      poll();
    },
    closed: () => connectionstate(),
  });
  const scan_ = new Connection({
    open: () => {
      connectionstate();
      startscan().catch(() => {});
    },
    closed: (was) => {
      connectionstate();
      if (was) show($("live-state"), "The connection to the service is lost: the chart waits for it.");
    },
    readings: addreadings,
  });
  connections.add(control_);
  connections.add(scan_);

  for (let relay = 0; relay < 4; ++relay) $(`relay${relay}`).addEventListener("change", switchrelay);
  for (const button of document.querySelectorAll("#actions button")) button.addEventListener("click", action);
  $("record-start").addEventListener("click", startrecording);
  $("record-stop").addEventListener("click", stoprecording);
  $("record-download").addEventListener("click", (event) => {
    if ($("record-download").getAttribute("aria-disabled") === "true") event.preventDefault();
  });
  $("interval").addEventListener("change", () => {
    if (scan_.open) startscan().catch(() => {});
  });

  makeplot();
  requestAnimationFrame(draw);
  setInterval(poll, pollinterval);
  setInterval(checkscan, scancheck);

  // What the tests and the benchmark read: the chart's counters and the readings' delays.
  window.tixorPage = { chart };
})();
