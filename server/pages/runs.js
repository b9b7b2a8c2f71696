"use strict";
// The run viewer: the newest runs of a game version (all, or the visitor's own), one drawn on
// the level's plan and played back, with what it shows: how long it took to the finish and how
// long the computer sniper had it in its sight.
//
// It reads the server's own endpoints beside this page: api/versions, api/list, api/run, and
// the plan (plan.json). A run is opened by its number in the address (#run=N), so it can be
// passed on.
(function () {
  var LS = window.LS;
  var $ = function (id) { return document.getElementById(id); };
  var page = (LS.page = { plan: null, view: null, run: null, played: null, summary: null, tick: 0,
                          playing: false, speed: 1, listed: [], ready: false, drawn: 0 });
  var serverSkew = 0; // server clock minus this clock, seconds

  // --- helpers -------------------------------------------------------------------------------

  function getJson(url) {
    return fetch(url, { headers: { Accept: "application/json" } }).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (body) {
        if (!r.ok) throw new Error(body.error || "the server answered " + r.status);
        return body;
      });
    });
  }

  function status(text) {
    $("status").textContent = text;
  }

  function seconds(ticks) {
    return (ticks * page.plan.step).toFixed(1) + " s";
  }

  function ago(unix) {
    var s = Math.max(0, Date.now() / 1000 + serverSkew - unix);
    if (s < 60) return "just now";
    if (s < 3600) return Math.floor(s / 60) + " min ago";
    if (s < 86400) return Math.floor(s / 3600) + " h ago";
    return Math.floor(s / 86400) + " d ago";
  }

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  // --- the list ------------------------------------------------------------------------------

  var next = 0;

  function listUrl(before) {
    return "api/list?version=" + encodeURIComponent($("version").value) + "&own=" + ($("own").checked ? 1 : 0) +
      "&verdict=" + encodeURIComponent($("verdict").value) +
      "&limit=20" + (before ? "&before=" + before : "");
  }

  /// `first`: the first page already asked for (at start, beside the plan).
  function loadList(before, first) {
    status("Loading…");
    $("more").hidden = true;
    return (first || getJson(listUrl(before))).then(function (r) {
      serverSkew = r.serverTime - Date.now() / 1000;
      if (!before) {
        $("list").textContent = "";
        page.listed = [];
      }
      r.runs.forEach(addRow);
      page.listed = page.listed.concat(r.runs);
      next = r.next;
      $("more").hidden = !r.more;
      if (page.listed.length === 0)
        status(r.more ? "None of yours among the newest " + r.scanned + " runs." :
               $("own").checked ? "No runs of yours here." : "No runs here yet.");
      else status(page.listed.length + " runs" + (r.more ? " (older ones below)" : ""));
      markCurrent();
      if (!before && performance.mark) performance.mark("longshot-list-shown");
      if (!page.run && !location.hash && page.listed.length) open(page.listed[0].id);
    }).catch(function (e) { status(e.message); });
  }

  function addRow(run) {
    var li = el("li"), b = el("button");
    b.type = "button";
    b.dataset.id = run.id;
    var name = el("span", "Run #" + run.id);
    if (run.own) name.appendChild(el("span", "yours", "badge"));
    if (run.verdict !== "finishes") name.appendChild(el("span", run.verdict || "waiting", "badge refused"));
    b.appendChild(name);
    var took = run.verifiedTick >= 0 ? run.verifiedTick : run.finishTick;
    b.appendChild(el("span", took >= 0 ? seconds(took) : "—", "took"));
    b.appendChild(el("span", ago(run.time), "when"));
    b.addEventListener("click", function () { location.hash = "run=" + run.id; });
    li.appendChild(b);
    $("list").appendChild(li);
  }

  function markCurrent() {
    var id = page.run ? String(page.run.id) : "";
    Array.prototype.forEach.call($("list").querySelectorAll("button"), function (b) {
      b.setAttribute("aria-current", b.dataset.id === id ? "true" : "false");
    });
  }

  // --- one run -------------------------------------------------------------------------------

  function open(id) {
    pause();
    status("Loading run #" + id + "…");
    return getJson("api/run?id=" + id).then(function (run) {
      page.run = run;
      page.played = LS.simulate(page.plan, run.frames);
      page.summary = LS.summarise(page.plan, page.played);
      page.view.played = page.played;
      $("seek").max = page.played.x.length - 1;
      $("seek").disabled = $("play").disabled = false;
      seek(0);
      describe(run, page.summary);
      markCurrent();
      if (performance.mark && !performance.getEntriesByName("longshot-run-drawn").length)
        performance.mark("longshot-run-drawn");
      status("Run #" + run.id);
      return run;
    }).catch(function (e) { status(e.message); });
  }

  function describe(run, s) {
    var dl = $("summary");
    dl.textContent = "";
    function row(term, value, cls) {
      dl.appendChild(el("dt", term));
      dl.appendChild(el("dd", value, cls));
    }
    row("Run", "#" + run.id + (run.own ? " (yours)" : "") + ", stored " + new Date(run.time * 1000).toLocaleString());
    row("Game version", String(run.gameVersion));
    // The server's own re-run of the record (its verifier) decides; the record's last tick and
    // this page's re-run stand in while it has not judged the run.
    var finish = run.verifiedTick >= 0 ? run.verifiedTick : run.verdict ? -1 : run.finishTick >= 0 ? run.finishTick : s.finishTick;
    row("To the finish", finish >= 0 ? seconds(finish) + " (tick " + finish + ")" : "did not reach it");
    row("Verdict", run.verdict === "finishes" ? "verified: reaches the finish" :
        run.verdict ? "refused: " + run.verdict.replace(/-/g, " ") : "waiting to be verified",
        run.verdict && run.verdict !== "finishes" ? "note" : undefined);
    row("In the sniper's sight", s.inSightSeconds.toFixed(1) + " s (" + Math.round(s.inSightShare * 100) + " %), " +
        s.stretches + (s.stretches === 1 ? " stretch" : " stretches") + ", the longest " + s.longestSeconds.toFixed(1) + " s");
    row("Distance", s.distance.toFixed(0) + " units");
    if (run.gameVersion !== page.plan.gameVersion)
      row("Note", "recorded on version " + run.gameVersion + "; the plan is of version " + page.plan.gameVersion +
          ", so the path may not fit the level", "note");
  }

  // --- playback ------------------------------------------------------------------------------

  var lastFrame = 0;

  function seek(tick) {
    var p = page.played;
    if (!p) return;
    page.tick = Math.max(0, Math.min(p.x.length - 1, tick));
    page.view.tick = Math.floor(page.tick);
    $("seek").value = Math.floor(page.tick);
    $("clock").value = seconds(Math.floor(page.tick));
    page.view.draw();
    page.drawn++;
  }

  function play() {
    if (!page.played) return;
    if (page.tick >= page.played.x.length - 1) seek(0);
    page.playing = true;
    $("play").textContent = "Pause";
    lastFrame = performance.now();
    requestAnimationFrame(frame);
  }

  function pause() {
    page.playing = false;
    $("play").textContent = "Play";
  }

  function frame(now) {
    if (!page.playing) return;
    var dt = Math.min(0.25, (now - lastFrame) / 1000);
    lastFrame = now;
    seek(page.tick + (dt / page.plan.step) * page.speed);
    if (page.tick >= page.played.x.length - 1) return pause();
    requestAnimationFrame(frame);
  }

  // --- start ---------------------------------------------------------------------------------

  function fromHash() {
    var m = /run=(\d+)/.exec(location.hash);
    if (m && (!page.run || String(page.run.id) !== m[1])) open(Number(m[1]));
  }

  function start(plan, versions) {
    page.plan = new LS.Plan(plan);
    page.view = new LS.View($("plan"), page.plan);
    page.view.draw();
    var select = $("version"), have = versions.versions.map(function (v) { return v.gameVersion; });
    if (have.indexOf(versions.current) < 0) have.unshift(versions.current);
    have.sort(function (a, b) { return b - a; });
    have.forEach(function (v) {
      var n = versions.versions.filter(function (x) { return x.gameVersion === v; })[0];
      var o = el("option", "v" + v + (n ? " (" + n.runs + ")" : " (none)"));
      o.value = v;
      select.appendChild(o);
    });
    select.value = versions.current;
    select.addEventListener("change", function () { loadList(0); });
    $("own").addEventListener("change", function () { loadList(0); });
    $("verdict").addEventListener("change", function () { loadList(0); });
    $("more").addEventListener("click", function () { loadList(next); });
    $("play").addEventListener("click", function () { if (page.playing) pause(); else play(); });
    $("seek").addEventListener("input", function () { pause(); seek(Number($("seek").value)); });
    $("speed").addEventListener("change", function () { page.speed = Number($("speed").value); });
    window.addEventListener("hashchange", fromHash);
    window.addEventListener("resize", function () { page.view.layout(); seek(page.tick); });
    fromHash();
    return loadList(0, firstPage).then(function () { page.ready = true; });
  }

  // The first page of the newest runs (of the server's current version, which the version list
  // then selects) is asked for at once, beside the plan: one round trip less on a phone.
  var firstPage = getJson("api/list?limit=20");
  Promise.all([getJson("plan.json"), getJson("api/versions")])
    .then(function (r) { return start(r[0], r[1]); })
    .catch(function (e) { status("The page could not start: " + e.message); });
})();
