"use strict";
// The page's clock time, local: the trend's ticks and every time the page shows.
const clock = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });

// Round steps for the time axis, and the least span it shows: the first values start at the
// left and grow to the right until they span it.
const kTimeSteps = [1, 2, 5, 10, 15, 30, 60, 120, 300].map(s => s * 1000);
const kLeastSpanMs = 10 * 1000;
const kTimeTicks = 8, kValueTicks = 5;

// 1, 2 or 5 times a power of ten, the least that cuts range into at most ticks steps.
function roundStep(range, ticks) {
  const raw = range / ticks, power = 10 ** Math.floor(Math.log10(raw));
  return [1, 2, 5, 10].map(m => m * power).find(s => s >= raw * (1 - 1e-9));
}
function ticksOf(lo, hi, step) {
  const ticks = [];
  for (let i = Math.ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9; i++) ticks.push(+(i * step).toPrecision(12));
  return ticks;
}

// A line plot on a canvas that fills its panel: series of (time, number) kept for the last
// `span` ms, the time axis from the oldest value kept to now, both axes with ticks at round
// steps, and a legend entry per series with its newest value.
class Trend {
  constructor(canvas, legend, span) {
    this.canvas = canvas;
    this.legend = legend;
    this.span = span;
    this.series = new Map();
    this.colors = ["#1565c0", "#c62828", "#2e7d32", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e"];
    new ResizeObserver(() => this.redraw()).observe(canvas);
    // Now moves on while no value comes: the axis follows it.
    setInterval(() => { if (this.series.size) this.redraw(); }, 1000);
  }
  add(name, time, value) {
    if (!this.series.has(name)) {
      this.series.set(name, { color: this.colors[this.series.size % this.colors.length], points: [] });
      this.drawLegend();
    }
    const points = this.series.get(name).points;
    points.push([time, value]);
    while (points.length && points[0][0] < time - this.span) points.shift();
    this.redraw();
  }
  // Drawn once a frame, however many values arrive in it.
  redraw() {
    if (this.drawing) return;
    this.drawing = true;
    requestAnimationFrame(() => { this.drawing = false; this.draw(); });
  }
  drawLegend() {
    this.legend.replaceChildren(...[...this.series].map(([name, s]) => {
      const li = document.createElement("li");
      const swatch = document.createElement("span");
      swatch.style.background = s.color;
      s.last = document.createElement("span");
      s.last.className = "last";
      li.append(swatch, name, " ", s.last);
      return li;
    }));
  }
  // What a drawing at now shows: the time range and the value range with their ticks; null
  // without values.
  axes(now) {
    let lo = Infinity, hi = -Infinity, first = now;
    for (const s of this.series.values()) {
      for (const [t, v] of s.points) { lo = Math.min(lo, v); hi = Math.max(hi, v); first = Math.min(first, t); }
    }
    if (lo === Infinity) return null;
    const from = Math.max(now - this.span, first), to = Math.max(now, from + kLeastSpanMs);
    const timeStep = kTimeSteps.find(s => (to - from) / s <= kTimeTicks) ?? kTimeSteps.at(-1);
    if (hi === lo) { hi += Math.max(1, Math.abs(hi) / 10); lo -= Math.max(1, Math.abs(lo) / 10); }
    const valueStep = roundStep(hi - lo, kValueTicks);
    // A step of room beyond the values, so that none runs along the frame.
    lo = (Math.ceil(lo / valueStep - 1e-9) - 1) * valueStep;
    hi = (Math.floor(hi / valueStep + 1e-9) + 1) * valueStep;
    return { now, from, to, timeTicks: ticksOf(from, to, timeStep), lo, hi, valueStep,
             valueTicks: ticksOf(lo, hi, valueStep) };
  }
  // The canvas's pixels follow its size on the page and the screen's density.
  fit() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(this.canvas.clientWidth * ratio), h = Math.round(this.canvas.clientHeight * ratio);
    if (this.canvas.width !== w || this.canvas.height !== h) { this.canvas.width = w; this.canvas.height = h; }
    const c = this.canvas.getContext("2d");
    c.setTransform(ratio, 0, 0, ratio, 0, 0);
    return c;
  }
  draw() {
    const c = this.fit();
    const w = this.canvas.clientWidth, h = this.canvas.clientHeight;
    c.clearRect(0, 0, w, h);
    c.font = "12px system-ui, sans-serif";
    c.fillStyle = "#555";
    const axes = this.axes(Date.now());
    if (!axes) { c.fillText("Numbers appear here once they are watched or marked Trend.", 10, h / 2); return; }
    const digits = Math.max(0, -Math.floor(Math.log10(axes.valueStep)));
    const labels = axes.valueTicks.map(v => v.toFixed(digits));
    const left = 10 + Math.max(...labels.map(l => c.measureText(l).width)), right = w - 10, top = 8, bottom = h - 22;
    const x = t => left + (right - left) * (t - axes.from) / (axes.to - axes.from);
    const y = v => bottom - (bottom - top) * (v - axes.lo) / (axes.hi - axes.lo);
    c.strokeStyle = "#e3e6ea";
    c.textAlign = "right";
    c.textBaseline = "middle";
    axes.valueTicks.forEach((v, i) => {
      c.beginPath(); c.moveTo(left, y(v)); c.lineTo(right, y(v)); c.stroke();
      c.fillText(labels[i], left - 5, y(v));
    });
    c.textAlign = "center";
    c.textBaseline = "top";
    for (const t of axes.timeTicks) {
      c.beginPath(); c.moveTo(x(t), top); c.lineTo(x(t), bottom); c.stroke();
      c.fillText(clock.format(t), Math.min(Math.max(x(t), left + 25), right - 25), bottom + 5);
    }
    c.strokeStyle = "#999";
    c.strokeRect(left, top, right - left, bottom - top);
    c.save();
    c.beginPath();
    c.rect(left, top, right - left, bottom - top);
    c.clip();
    for (const s of this.series.values()) this.drawSeries(c, s, x, y, axes.now);
    c.restore();
  }
  // A value holds until the next one, and the newest until now.
  drawSeries(c, s, x, y, now) {
    if (!s.points.length) return;
    c.strokeStyle = s.color;
    c.lineWidth = 1.5;
    c.beginPath();
    s.points.forEach(([t, v], i) => {
      if (i) c.lineTo(x(t), y(s.points[i - 1][1]));
      else c.moveTo(x(t), y(v));
      c.lineTo(x(t), y(v));
    });
    c.lineTo(x(Math.max(now, s.points.at(-1)[0])), y(s.points.at(-1)[1]));
    c.stroke();
    c.lineWidth = 1;
    // The newest value as a dot, so that a single one shows too.
    const [t, v] = s.points[s.points.length - 1];
    c.fillStyle = s.color;
    c.beginPath();
    c.arc(x(t), y(v), 3, 0, 2 * Math.PI);
    c.fill();
    // Only a legend whose value changed is laid out again.
    const last = String(+v.toPrecision(6));
    if (s.last.textContent !== last) s.last.textContent = last;
  }
}
