"use strict";
// Bar plots in SVG, small enough to read: one bar (or stack) per label, a few series, a scale
// with round steps, an optional cap line. Every bar carries its series, label and count as
// data attributes and a title, so a reader (and a test) can tell what it shows.
var LS = window.LS || (window.LS = {});

(function () {
  var NS = "http://www.w3.org/2000/svg";

  function node(tag, attrs, parent) {
    var e = document.createElementNS(NS, tag);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }

  /// A step of 1, 2 or 5 times a power of ten that splits `top` into about four parts.
  function niceStep(top) {
    var raw = top / 4, p = Math.pow(10, Math.floor(Math.log10(raw))), m = raw / p;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
  }

  /// Draws into `box` (emptied first), as wide as the box in CSS pixels so that its text keeps
  /// its size on a phone and on a wide screen. spec: { labels: [...], series: [{ name, color,
  /// values }], stacked: true|false, cap: a value drawn as a dashed line (optional), capText,
  /// height }.
  LS.barChart = function (box, spec) {
    box.textContent = "";
    var W = Math.max(280, Math.round(box.clientWidth || 640)), H = spec.height || 200;
    var left = 40, right = 8, top = 10, bottom = 28;
    var n = spec.labels.length, series = spec.series;
    var totals = spec.labels.map(function (_, i) {
      return spec.stacked
        ? series.reduce(function (s, x) { return s + (x.values[i] || 0); }, 0)
        : Math.max.apply(null, series.map(function (x) { return x.values[i] || 0; }));
    });
    var most = Math.max(1, spec.cap || 0, Math.max.apply(null, totals.concat([0])));
    var step = Math.max(1, niceStep(most)), axisTop = Math.ceil(most / step) * step;
    var svg = node("svg", { viewBox: "0 0 " + W + " " + H, width: W, height: H, class: "plot", role: "img" }, box);
    if (spec.title) node("title", {}, svg).textContent = spec.title;
    var y = function (v) { return top + (H - top - bottom) * (1 - v / axisTop); };
    for (var v = 0; v <= axisTop + 1e-9; v += step) {
      node("line", { x1: left, x2: W - right, y1: y(v), y2: y(v), class: "axis" }, svg);
      node("text", { x: left - 4, y: y(v) + 4, "text-anchor": "end" }, svg).textContent = String(Math.round(v));
    }
    var slot = (W - left - right) / Math.max(1, n), groups = spec.stacked ? 1 : series.length;
    var width = Math.min(slot * 0.8, 48 * groups), bar = Math.max(1, width / groups);
    // Labels under the bars, thinned out to what fits.
    var every = Math.max(1, Math.ceil(n / Math.floor((W - left - right) / 46)));
    spec.labels.forEach(function (label, i) {
      var x0 = left + slot * i + (slot - width) / 2, base = 0;
      series.forEach(function (s, k) {
        var value = s.values[i] || 0;
        var x = spec.stacked ? x0 : x0 + k * bar;
        var y0 = spec.stacked ? base : 0, y1 = y0 + value;
        var r = node("rect", { x: x, width: Math.max(1, (spec.stacked ? width : bar) - 1),
                               y: y(y1), height: Math.max(0, y(y0) - y(y1)), fill: s.color,
                               "data-series": s.name, "data-label": label, "data-value": value }, svg);
        node("title", {}, r).textContent = label + ": " + value + " " + s.name;
        if (spec.stacked) base = y1;
      });
      if (i % every === 0)
        node("text", { x: x0 + width / 2, y: H - bottom + 16, "text-anchor": "middle" }, svg).textContent = label;
    });
    if (spec.cap) {
      node("line", { x1: left, x2: W - right, y1: y(spec.cap), y2: y(spec.cap), class: "cap" }, svg);
      if (spec.capText)
        node("text", { x: W - right, y: y(spec.cap) - 4, "text-anchor": "end" }, svg).textContent = spec.capText;
    }
    var keys = document.createElement("div");
    keys.className = "keys";
    series.forEach(function (s) {
      var k = document.createElement("span"), swatch = document.createElement("i");
      swatch.style.background = s.color;
      k.appendChild(swatch);
      k.appendChild(document.createTextNode(s.name));
      keys.appendChild(k);
    });
    box.appendChild(keys);
    return svg;
  };
})();
