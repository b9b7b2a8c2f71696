"use strict";
// The operator's plots: battles won and lost per role, day and game version (from the game's
// analytics events), runs stored and refused per day, and how hand-outs spread over the
// uploaders of the candidates. Everything comes from the endpoints beside this page
// (api/battles, api/runs, api/handouts), which answer this machine, the operator's addresses,
// or a request carrying the operator's token. The token is kept for this tab only; it can
// come in the address after # (#token=...), which is never sent to the server.
(function () {
  var LS = window.LS;
  var $ = function (id) { return document.getElementById(id); };
  var state = (LS.stats = { battles: null, runs: null, handouts: null, ready: false });
  var COLORS = { won: "#23a05a", lost: "#d0493b", started: "#9aa7ad" };
  var VERSION_COLORS = ["#1f5fbf", "#e08a1e", "#7a4fbf", "#23a05a", "#c0182a", "#5d6970"];

  var hashToken = /token=([^&]+)/.exec(location.hash);
  if (hashToken) {
    sessionStorage.setItem("longshot-operator-token", decodeURIComponent(hashToken[1]));
    history.replaceState(null, "", location.pathname + location.search);
  }

  function getJson(url) {
    var token = sessionStorage.getItem("longshot-operator-token");
    var headers = { Accept: "application/json" };
    if (token) headers.Authorization = "Bearer " + token;
    return fetch(url, { headers: headers }).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (body) {
        if (r.status === 401 || r.status === 403) {
          var e = new Error(body.error || "not allowed");
          e.refused = r.status;
          throw e;
        }
        if (!r.ok) throw new Error(body.error || "the server answered " + r.status);
        return body;
      });
    });
  }

  function dayLabel(day) {
    var d = new Date(day * 86400 * 1000);
    return ("0" + (d.getUTCMonth() + 1)).slice(-2) + "-" + ("0" + d.getUTCDate()).slice(-2);
  }

  function dayRange(from, to) {
    var days = [];
    for (var d = from; d <= to; d++) days.push(d);
    return days;
  }

  function chosenVersion() {
    var v = $("version").value;
    return v === "" ? null : Number(v);
  }

  // --- battles -------------------------------------------------------------------------------

  function drawBattles() {
    var b = state.battles;
    if (!b) return;
    var days = dayRange(b.from, b.to), version = chosenVersion();
    var count = function (name, day) {
      return b.rows.reduce(function (s, r) {
        return s + (r.name === name && r.day === day && (version === null || r.gameVersion === version) ? r.count : 0);
      }, 0);
    };
    ["runner", "sniper"].forEach(function (role) {
      LS.barChart($(role + "-plot"), {
        title: role + " battles per day",
        labels: days.map(dayLabel),
        stacked: false,
        series: [
          { name: "won", color: COLORS.won, values: days.map(function (d) { return count("win_" + role, d); }) },
          { name: "lost", color: COLORS.lost, values: days.map(function (d) { return count("lose_" + role, d); }) }
        ]
      });
    });
    // Totals by version over the days shown.
    var versions = [];
    b.rows.forEach(function (r) { if (versions.indexOf(r.gameVersion) < 0) versions.push(r.gameVersion); });
    versions.sort(function (x, y) { return y - x; });
    var table = $("versions-table");
    table.textContent = "";
    var head = table.insertRow();
    ["version", "runner won", "runner lost", "runner win rate", "sniper won", "sniper lost", "sniper win rate"]
      .forEach(function (h) { var th = document.createElement("th"); th.textContent = h; head.appendChild(th); });
    versions.forEach(function (v) {
      var total = function (name) {
        return b.rows.reduce(function (s, r) { return s + (r.name === name && r.gameVersion === v ? r.count : 0); }, 0);
      };
      var row = table.insertRow();
      row.dataset.version = v;
      var cells = [String(v)];
      ["runner", "sniper"].forEach(function (role) {
        var won = total("win_" + role), lost = total("lose_" + role);
        cells.push(String(won), String(lost), won + lost ? Math.round((100 * won) / (won + lost)) + " %" : "—");
      });
      cells.forEach(function (c) { row.insertCell().textContent = c; });
    });
    if (!versions.length) table.insertRow().insertCell().textContent = "No battles in these days.";
  }

  // --- runs ----------------------------------------------------------------------------------

  function drawRuns() {
    var r = state.runs;
    if (!r) return;
    var days = dayRange(r.from, r.to), version = chosenVersion();
    var versions = [];
    r.stored.forEach(function (x) { if (versions.indexOf(x.gameVersion) < 0) versions.push(x.gameVersion); });
    versions.sort(function (a, b) { return b - a; });
    if (version !== null) versions = versions.filter(function (v) { return v === version; });
    LS.barChart($("stored-plot"), {
      title: "runs stored per day",
      labels: days.map(dayLabel),
      stacked: true,
      series: versions.map(function (v, k) {
        return {
          name: "v" + v, color: VERSION_COLORS[k % VERSION_COLORS.length],
          values: days.map(function (d) {
            return r.stored.reduce(function (s, x) { return s + (x.day === d && x.gameVersion === v ? x.count : 0); }, 0);
          })
        };
      })
    });
    var box = $("refused-plot");
    if (!r.refused) {
      box.textContent = "No refusals counted.";
      return;
    }
    var reasons = [];
    r.refused.forEach(function (x) { if (reasons.indexOf(x.reason) < 0) reasons.push(x.reason); });
    reasons.sort();
    LS.barChart(box, {
      title: "runs refused per day, by reason",
      labels: days.map(dayLabel),
      stacked: true,
      series: reasons.map(function (why, k) {
        return {
          name: why, color: VERSION_COLORS[k % VERSION_COLORS.length],
          values: days.map(function (d) {
            return r.refused.reduce(function (s, x) {
              return s + (x.day === d && x.reason === why && (version === null || x.gameVersion === version) ? x.count : 0);
            }, 0);
          })
        };
      })
    });
  }

  // --- hand-outs -----------------------------------------------------------------------------

  function drawHandouts() {
    var h = state.handouts, box = $("handouts");
    if (!h) return;
    box.textContent = "";
    var version = chosenVersion();
    var shown = h.versions.filter(function (v) { return version === null || v.gameVersion === version; });
    if (!shown.length) box.textContent = "No candidates yet: every sniper gets the seed run.";
    shown.forEach(function (v) {
      var title = document.createElement("p");
      title.textContent = "Version " + v.gameVersion + ": " + v.candidates + " candidates from " + v.uploaders.length +
        " uploaders; one may hold " + Math.floor(h.maxUploaderShare * h.recent) + " of the " + h.recent + ".";
      box.appendChild(title);
      var plot = document.createElement("div");
      box.appendChild(plot);
      LS.barChart(plot, {
        title: "candidates and hand-outs by uploader, version " + v.gameVersion,
        labels: v.uploaders.map(function (u) { return u.label; }),
        stacked: false,
        cap: Math.floor(h.maxUploaderShare * h.recent),
        capText: "an uploader's most",
        series: [
          { name: "candidates", color: "#1f5fbf", values: v.uploaders.map(function (u) { return u.candidates; }) },
          { name: "hand-outs", color: "#e08a1e", values: v.uploaders.map(function (u) { return u.handOuts; }) }
        ]
      });
    });
  }

  // --- start ---------------------------------------------------------------------------------

  function fillVersions() {
    var seen = [];
    (state.battles ? state.battles.rows : []).concat(state.runs ? state.runs.stored : []).forEach(function (r) {
      if (seen.indexOf(r.gameVersion) < 0) seen.push(r.gameVersion);
    });
    (state.handouts ? state.handouts.versions : []).forEach(function (v) {
      if (seen.indexOf(v.gameVersion) < 0) seen.push(v.gameVersion);
    });
    seen.sort(function (a, b) { return b - a; });
    var select = $("version"), keep = select.value;
    while (select.options.length > 1) select.remove(1);
    seen.forEach(function (v) {
      var o = document.createElement("option");
      o.value = v;
      o.textContent = "v" + v;
      select.appendChild(o);
    });
    select.value = seen.indexOf(Number(keep)) >= 0 ? keep : "";
  }

  function drawAll() {
    drawBattles();
    drawRuns();
    drawHandouts();
  }

  function load() {
    var days = $("days").value;
    $("status").textContent = "Loading…";
    return Promise.all([getJson("api/battles?days=" + days), getJson("api/runs?days=" + days), getJson("api/handouts")])
      .then(function (r) {
        state.battles = r[0];
        state.runs = r[1];
        state.handouts = r[2];
        $("token-box").hidden = true;
        fillVersions();
        drawAll();
        $("status").textContent = "Counted up to " + new Date().toLocaleTimeString() + ".";
        state.ready = true;
      })
      .catch(function (e) {
        if (e.refused) {
          $("token-box").hidden = false;
          $("token-why").textContent = e.message;
          $("status").textContent = "";
          return;
        }
        $("status").textContent = e.message;
      });
  }

  var resized = 0;
  window.addEventListener("resize", function () {
    clearTimeout(resized);
    resized = setTimeout(drawAll, 150);
  });
  $("days").addEventListener("change", load);
  $("version").addEventListener("change", drawAll);
  $("token-form").addEventListener("submit", function (e) {
    e.preventDefault();
    sessionStorage.setItem("longshot-operator-token", $("token").value);
    $("token").value = "";
    load();
  });
  load();
})();
