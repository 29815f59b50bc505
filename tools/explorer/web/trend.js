"use strict";
// A small line plot on a canvas: series of (time, number) kept for the last `span` ms.
class Trend {
  constructor(canvas, legend, span) {
    this.canvas = canvas;
    this.legend = legend;
    this.span = span;
    this.series = new Map();
    this.colors = ["#1565c0", "#c62828", "#2e7d32", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e"];
  }
  add(name, time, value) {
    if (!this.series.has(name)) {
      this.series.set(name, { color: this.colors[this.series.size % this.colors.length], points: [] });
      this.drawLegend();
    }
    const points = this.series.get(name).points;
    points.push([time, value]);
    while (points.length && points[0][0] < time - this.span) points.shift();
    // Drawn once a frame, however many values arrive in it.
    if (!this.drawing) {
      this.drawing = true;
      requestAnimationFrame(() => { this.drawing = false; this.draw(); });
    }
  }
  drawLegend() {
    this.legend.replaceChildren(...[...this.series].map(([name, s]) => {
      const li = document.createElement("li");
      const swatch = document.createElement("span");
      swatch.style.background = s.color;
      li.append(swatch, name);
      return li;
    }));
  }
  draw() {
    const c = this.canvas.getContext("2d");
    const w = this.canvas.width, h = this.canvas.height, pad = 40;
    c.clearRect(0, 0, w, h);
    const now = Date.now();
    let lo = Infinity, hi = -Infinity;
    for (const s of this.series.values()) for (const [, v] of s.points) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    if (lo === Infinity) return;
    if (hi === lo) { hi += 1; lo -= 1; }
    c.strokeStyle = "#999";
    c.fillStyle = "#444";
    c.font = "11px sans-serif";
    c.strokeRect(pad, 5, w - pad - 5, h - 25);
    c.fillText(String(+hi.toPrecision(4)), 2, 14);
    c.fillText(String(+lo.toPrecision(4)), 2, h - 22);
    c.fillText(`-${this.span / 60000} min`, pad, h - 6);
    c.fillText("now", w - 30, h - 6);
    const x = t => pad + (w - pad - 5) * (1 - (now - t) / this.span);
    const y = v => 5 + (h - 25) * (1 - (v - lo) / (hi - lo));
    for (const s of this.series.values()) {
      c.strokeStyle = s.color;
      c.beginPath();
      s.points.forEach(([t, v], i) => (i ? c.lineTo(x(t), y(v)) : c.moveTo(x(t), y(v))));
      c.stroke();
      // The newest value as a dot, so that a single one shows too.
      const [t, v] = s.points[s.points.length - 1];
      c.fillStyle = s.color;
      c.beginPath();
      c.arc(x(t), y(v), 3, 0, 2 * Math.PI);
      c.fill();
    }
  }
}
