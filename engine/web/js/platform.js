// The page-side half of the browser platform, run before the game's module starts.
//
//  - Persistence: files written, closed after writing, renamed or removed under a watched folder
//    (the IndexedDB-backed data folder) are saved back to IndexedDB within a quarter of a second
//    of a change, and at once when the page is hidden (a phone's browser may drop a hidden page
//    without warning).
//  - Sound: browsers keep audio suspended until the player touches the page; the first touch,
//    click or key resumes it.
//  - The back key: the page keeps one history entry of its own; the browser's back (button or
//    gesture) takes it, becomes the game's back key, and the entry is put back.
"use strict";

Module["lsPersist"] = (function () {
  const roots = [];
  let dirty = false, busy = false, timer = 0;
  function under(path) {
    return typeof path === "string" && roots.some((r) => path === r || path.startsWith(r + "/"));
  }
  function flush() {
    if (timer) { clearTimeout(timer); timer = 0; }
    if (!dirty) return;
    if (busy) { schedule(); return; }
    dirty = false;
    busy = true;
    FS.syncfs(false, function (err) {
      busy = false;
      if (err) console.warn("data folder: saving to IndexedDB failed: " + err);
    });
  }
  function schedule() {
    if (!timer) timer = setTimeout(flush, 250);
  }
  function touched(path) {
    if (under(path)) { dirty = true; schedule(); }
  }
  function watch(dir) {
    roots.push(dir);
    if (roots.length > 1) return;
    const close = FS.close;
    FS.close = function (stream) {
      const wrote = stream && (stream.flags & 3) !== 0;  // O_WRONLY or O_RDWR
      const path = stream && stream.path;
      const r = close.apply(this, arguments);
      if (wrote) touched(path);
      return r;
    };
    // A file kept open and appended to (a log) is saved too, a moment after its last write.
    const write = FS.write;
    FS.write = function (stream) {
      const r = write.apply(this, arguments);
      if (stream) touched(stream.path);
      return r;
    };
    for (const name of ["rename", "unlink", "rmdir", "mkdir"]) {
      const f = FS[name];
      FS[name] = function (path) {
        const r = f.apply(this, arguments);
        touched(path);
        if (name === "rename") touched(arguments[1]);
        return r;
      };
    }
    document.addEventListener("visibilitychange", () => { if (document.hidden) flush(); });
    window.addEventListener("pagehide", flush);
  }
  // True when every write seen so far has reached IndexedDB.
  function idle() {
    return !dirty && !busy && !timer;
  }
  return { watch: watch, flush: flush, idle: idle };
})();

(function () {
  const kinds = ["pointerdown", "touchend", "mousedown", "keydown"];
  function resume() {
    const sdl = Module["SDL2"];
    const ctx = sdl && sdl.audioContext;
    if (!ctx) return;  // no sound device yet: try again at the next touch
    if (ctx.state === "suspended") ctx.resume();
    if (ctx.state !== "closed") for (const k of kinds) window.removeEventListener(k, resume, true);
  }
  for (const k of kinds) window.addEventListener(k, resume, true);
})();

Module["lsBackPresses"] = 0;
(function () {
  if (!window.history || !history.pushState) return;
  const arm = () => history.pushState({ longshot: true }, "");
  window.addEventListener("popstate", () => {
    Module["lsBackPresses"]++;
    arm();
  });
  if (!(history.state && history.state.longshot)) arm();
})();
