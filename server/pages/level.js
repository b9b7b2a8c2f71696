"use strict";
// The level's plan and a run on it.
//
// The plan (plan.json, written from the level's own content by longshot-plan) gives the level's
// shapes seen from above, its navigation mesh, the runner's start, speed and physics step, and a
// grid of where the computer sniper's sight line reaches a runner. A run record holds only the
// points the body was steered towards, stamped with physics ticks; where the body went follows
// from steering it on the mesh as the game does: each steering frame sets the body's velocity
// towards its point at the runner's speed, a stop sets it to nothing, and every physics step
// the body slides along the mesh's surface by velocity times the step (stopped by the mesh's
// edges, along which it slides). Lengths arrive in hundredths of a unit and are units here.
//
// Sections: the plan, moving on the mesh, a run, drawing.
var LS = window.LS || (window.LS = {});

(function () {
  // --- the plan ------------------------------------------------------------------------------

  var CELL_INDEX = 4; // units per cell of the triangle index

  function Plan(data) {
    var u = data.unit;
    this.data = data;
    this.gameVersion = data.gameVersion;
    this.step = data.stepMs / 1000;
    this.speed = data.speed / u;
    this.start = { x: data.start[0] / u, y: data.start[1] / u, z: data.start[2] / u };
    this.sniper = { x: data.sniper[0] / u, y: data.sniper[1] / u, z: data.sniper[2] / u };
    this.bounds = data.bounds.map(function (v) { return v / u; });
    this.shapes = data.shapes.map(function (s) {
      var pts = [];
      for (var i = 0; i < s.pts.length; i += 2) pts.push([s.pts[i] / u, s.pts[i + 1] / u]);
      return { name: s.name, kind: s.kind, look: s.look, color: s.color, top: s.top / u, pts: pts };
    });
    this.finish = this.shapes.filter(function (s) { return s.kind === "finish"; });

    var v = data.nav.v, n = v.length / 3;
    this.vx = new Float64Array(n);
    this.vy = new Float64Array(n);
    this.vz = new Float64Array(n);
    for (var k = 0; k < n; k++) {
      this.vx[k] = v[3 * k] / u;
      this.vy[k] = v[3 * k + 1] / u;
      this.vz[k] = v[3 * k + 2] / u;
    }
    this.tris = Int32Array.from(data.nav.t);
    this.count = this.tris.length / 3;
    // Neighbour across each edge (edge e runs from corner e to corner e + 1); -1 is the mesh's
    // border, where the body stops and slides.
    this.next = new Int32Array(this.tris.length).fill(-1);
    var open = new Map();
    for (var t = 0; t < this.count; t++) {
      for (var e = 0; e < 3; e++) {
        var a = this.tris[3 * t + e], b = this.tris[3 * t + (e + 1) % 3];
        var key = a < b ? a * n + b : b * n + a;
        var other = open.get(key);
        if (other === undefined) {
          open.set(key, 3 * t + e);
        } else {
          this.next[3 * t + e] = Math.floor(other / 3);
          this.next[other] = t;
          open.delete(key);
        }
      }
    }
    // Triangles by cell, to find the one under a point.
    var b0 = this.bounds;
    this.cx0 = b0[0];
    this.cz0 = b0[1];
    this.cw = Math.ceil((b0[2] - b0[0]) / CELL_INDEX) + 1;
    this.ch = Math.ceil((b0[3] - b0[1]) / CELL_INDEX) + 1;
    this.cells = [];
    for (var c = 0; c < this.cw * this.ch; c++) this.cells.push([]);
    for (t = 0; t < this.count; t++) {
      var i0 = this.tris[3 * t], i1 = this.tris[3 * t + 1], i2 = this.tris[3 * t + 2];
      var x0 = Math.min(this.vx[i0], this.vx[i1], this.vx[i2]), x1 = Math.max(this.vx[i0], this.vx[i1], this.vx[i2]);
      var z0 = Math.min(this.vz[i0], this.vz[i1], this.vz[i2]), z1 = Math.max(this.vz[i0], this.vz[i1], this.vz[i2]);
      for (var ci = this.cellX(x0); ci <= this.cellX(x1); ci++)
        for (var cj = this.cellZ(z0); cj <= this.cellZ(z1); cj++) this.cells[cj * this.cw + ci].push(t);
    }

    var s = data.sight;
    this.sight = { x0: s.x0 / u, z0: s.z0 / u, cell: s.cell / u, w: s.w, h: s.h, v: new Uint8Array(s.w * s.h) };
    for (var r = 0, at = 0; r < s.runs.length; r += 2) {
      this.sight.v.fill(s.runs[r + 1], at, at + s.runs[r]);
      at += s.runs[r];
    }
  }

  Plan.prototype.cellX = function (x) {
    return Math.max(0, Math.min(this.cw - 1, Math.floor((x - this.cx0) / CELL_INDEX)));
  };
  Plan.prototype.cellZ = function (z) {
    return Math.max(0, Math.min(this.ch - 1, Math.floor((z - this.cz0) / CELL_INDEX)));
  };

  /// Barycentric weights of (x, z) in triangle t (seen from above), or null when degenerate.
  Plan.prototype.weights = function (t, x, z) {
    var a = this.tris[3 * t], b = this.tris[3 * t + 1], c = this.tris[3 * t + 2];
    var ax = this.vx[a], az = this.vz[a], bx = this.vx[b], bz = this.vz[b], cx = this.vx[c], cz = this.vz[c];
    var d = (bz - cz) * (ax - cx) + (cx - bx) * (az - cz);
    if (Math.abs(d) < 1e-12) return null;
    var wa = ((bz - cz) * (x - cx) + (cx - bx) * (z - cz)) / d;
    var wb = ((cz - az) * (x - cx) + (ax - cx) * (z - cz)) / d;
    return [wa, wb, 1 - wa - wb];
  };

  Plan.prototype.contains = function (t, x, z) {
    var w = this.weights(t, x, z);
    return w !== null && w[0] >= -1e-9 && w[1] >= -1e-9 && w[2] >= -1e-9;
  };

  Plan.prototype.heightOn = function (t, x, z) {
    var w = this.weights(t, x, z);
    if (!w) return this.vy[this.tris[3 * t]];
    return w[0] * this.vy[this.tris[3 * t]] + w[1] * this.vy[this.tris[3 * t + 1]] + w[2] * this.vy[this.tris[3 * t + 2]];
  };

  /// The triangle under (x, z) nearest in height to y; -1 off the mesh.
  Plan.prototype.locate = function (x, z, y) {
    var list = this.cells[this.cellZ(z) * this.cw + this.cellX(x)], best = -1, bestDy = Infinity;
    for (var i = 0; i < list.length; i++) {
      var t = list[i];
      if (!this.contains(t, x, z)) continue;
      var dy = Math.abs(this.heightOn(t, x, z) - y);
      if (dy < bestDy) {
        best = t;
        bestDy = dy;
      }
    }
    return best;
  };

  /// Whether the computer sniper's sight line reaches a runner standing at (x, z): true, false,
  /// or null off the grid's mesh.
  Plan.prototype.inSight = function (x, z) {
    var s = this.sight;
    var i = Math.floor((x - s.x0) / s.cell), j = Math.floor((z - s.z0) / s.cell);
    if (i < 0 || j < 0 || i >= s.w || j >= s.h) return null;
    var v = s.v[j * s.w + i];
    return v === 0 ? null : v === 1;
  };

  // --- moving on the mesh --------------------------------------------------------------------

  /// Closest point to (px, pz) on the segment a-b: [squared distance, position along it 0..1].
  function toSegment(px, pz, ax, az, bx, bz) {
    var dx = bx - ax, dz = bz - az, d = dx * dx + dz * dz, t = 0;
    if (d > 0) t = Math.max(0, Math.min(1, ((px - ax) * dx + (pz - az) * dz) / d));
    var qx = ax + t * dx - px, qz = az + t * dz - pz;
    return [qx * qx + qz * qz, t];
  }

  /// Moves from (sx, sz) on triangle t towards (ex, ez) along the mesh: to the end when the
  /// triangles reached on the way hold it, else to the nearest point of their border to it.
  /// The search stays within the circle on the way (as far as the step is long).
  Plan.prototype.moveAlong = function (t, sx, sz, ex, ez) {
    var mx = (sx + ex) / 2, mz = (sz + ez) / 2;
    var r = Math.hypot(ex - sx, ez - sz) / 2 + 0.001, r2 = r * r;
    var queue = [t], seen = new Set([t]);
    var best = { x: sx, z: sz, t: t }, bestD = Infinity;
    for (var head = 0; head < queue.length; head++) {
      var cur = queue[head];
      if (this.contains(cur, ex, ez)) return { x: ex, z: ez, t: cur };
      for (var e = 0; e < 3; e++) {
        var a = this.tris[3 * cur + e], b = this.tris[3 * cur + (e + 1) % 3];
        var ax = this.vx[a], az = this.vz[a], bx = this.vx[b], bz = this.vz[b];
        var nb = this.next[3 * cur + e];
        if (nb < 0) {
          var w = toSegment(ex, ez, ax, az, bx, bz);
          if (w[0] < bestD) {
            bestD = w[0];
            best = { x: ax + (bx - ax) * w[1], z: az + (bz - az) * w[1], t: cur };
          }
        } else if (!seen.has(nb) && toSegment(mx, mz, ax, az, bx, bz)[0] <= r2) {
          seen.add(nb);
          queue.push(nb);
        }
      }
    }
    return best;
  };

  // --- a run ---------------------------------------------------------------------------------

  var BODY_RADIUS = 0.3; // the runner's capsule

  function insidePolygon(pts, x, z) {
    var inside = false;
    for (var i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      var xi = pts[i][0], zi = pts[i][1], xj = pts[j][0], zj = pts[j][1];
      if (zi > z !== zj > z && x < ((xj - xi) * (z - zi)) / (zj - zi) + xi) inside = !inside;
    }
    return inside;
  }

  /// Whether a body at (x, z) touches the footprint `pts` (a convex polygon).
  function touches(pts, x, z) {
    if (insidePolygon(pts, x, z)) return true;
    for (var i = 0, j = pts.length - 1; i < pts.length; j = i++)
      if (toSegment(x, z, pts[j][0], pts[j][1], pts[i][0], pts[i][1])[0] <= BODY_RADIUS * BODY_RADIUS) return true;
    return false;
  }

  /// Plays a run record on the plan. `frames` is flat: tick, state, x, y, z (hundredths; a stop
  /// has no point) per frame. Sample k is where the body stood after k physics steps (the
  /// steering frame of tick k - 1 moved it); samples end where the body reached the finish, or
  /// at the last frame. finishTick is the battle's tick when the finish ended it (-1: never).
  LS.simulate = function (plan, frames) {
    var first = new Map(), last = -1;
    for (var i = 0; i < frames.length; i += 5) {
      if (!first.has(frames[i])) first.set(frames[i], i);
      last = Math.max(last, frames[i]);
    }
    var x = plan.start.x, z = plan.start.z;
    var t = plan.locate(x, z, plan.start.y);
    var y = t >= 0 ? plan.heightOn(t, x, z) : plan.start.y;
    var vx = 0, vz = 0, dt = plan.step;
    var out = { x: [x], y: [y], z: [z], seen: [plan.inSight(x, z)], state: [0], finishTick: -1, lastTick: last };
    var state = 0;
    for (var step = 0; step <= last; step++) {
      var f = first.get(step);
      if (f !== undefined) {
        state = frames[f + 1];
        if (state === 1) {
          var dx = frames[f + 2] / 100 - x, dz = frames[f + 4] / 100 - z, len = Math.hypot(dx, dz);
          vx = len > 0 ? (dx / len) * plan.speed : 0;
          vz = len > 0 ? (dz / len) * plan.speed : 0;
        } else {
          vx = vz = 0;
        }
      }
      if ((vx !== 0 || vz !== 0) && t >= 0) {
        var m = plan.moveAlong(t, x, z, x + vx * dt, z + vz * dt);
        x = m.x;
        z = m.z;
        t = m.t;
        y = plan.heightOn(t, x, z);
      }
      out.x.push(x);
      out.y.push(y);
      out.z.push(z);
      out.seen.push(plan.inSight(x, z));
      out.state.push(state);
      // The finish notices a body in the step after the one that brought it there (the
      // collision world looks before the bodies move), and the battle ends with that step.
      if (plan.finish.some(function (s) { return touches(s.pts, x, z); })) {
        out.finishTick = step + 2;
        break;
      }
    }
    return out;
  };

  /// What a played run says: its length, and how long and how often the computer sniper's
  /// sight line reached it.
  LS.summarise = function (plan, played) {
    var seen = 0, stretches = 0, longest = 0, current = 0;
    for (var k = 1; k < played.seen.length; k++) {
      if (played.seen[k] === true) {
        seen++;
        current++;
        if (current === 1) stretches++;
        longest = Math.max(longest, current);
      } else {
        current = 0;
      }
    }
    var steps = played.seen.length - 1;
    var distance = 0;
    for (k = 1; k < played.x.length; k++)
      distance += Math.hypot(played.x[k] - played.x[k - 1], played.z[k] - played.z[k - 1]);
    return {
      steps: steps,
      seconds: steps * plan.step,
      inSightSeconds: seen * plan.step,
      inSightShare: steps > 0 ? seen / steps : 0,
      stretches: stretches,
      longestSeconds: longest * plan.step,
      distance: distance,
      finishTick: played.finishTick
    };
  };

  // --- drawing -------------------------------------------------------------------------------

  // The page's colours for the level's looks (its LevelLook materials); a shape without a look
  // keeps the colour of its navigation shape.
  var LOOKS = {
    Grass: "#6c9a50", Dirt: "#a4875a", Concrete: "#a7a8ad", Planks: "#9b6a3c",
    Rock: "#7b746e", Crate: "#c08b45", Water: "#4f82ab"
  };
  var KIND_ORDER = { low: 0, ground: 1, bridge: 2, obstacle: 3, finish: 4 };
  LS.colors = {
    finish: "#f4f1e6", pathSeen: "#e0301e", pathHidden: "#1f5fbf",
    marker: "#ffd400", sniper: "#c0182a", start: "#23a05a"
  };

  function View(canvas, plan) {
    this.canvas = canvas;
    this.plan = plan;
    this.played = null;
    this.tick = 0;
    this.layout();
  }

  /// Fits the level into the canvas: the course runs up the screen when the canvas is upright
  /// (a phone), left to right when it is wide.
  View.prototype.layout = function () {
    var c = this.canvas, ratio = window.devicePixelRatio || 1;
    var w = c.clientWidth, h = c.clientHeight;
    c.width = Math.max(1, Math.round(w * ratio));
    c.height = Math.max(1, Math.round(h * ratio));
    var b = this.plan.bounds, pad = 8;
    var spanX = b[2] - b[0], spanZ = b[3] - b[1];
    this.upright = h >= w;
    var s = this.upright ? Math.min((w - 2 * pad) / spanX, (h - 2 * pad) / spanZ)
                         : Math.min((w - 2 * pad) / spanZ, (h - 2 * pad) / spanX);
    this.scale = s * ratio;
    var ox, oy;
    if (this.upright) {
      // x to the right, z upwards: the finish at the top.
      ox = (w - spanX * s) / 2;
      oy = (h - spanZ * s) / 2;
      this.m = [s, 0, 0, -s, (ox - b[0] * s), (oy + b[3] * s)];
    } else {
      // z to the right, x downwards: the finish on the right.
      ox = (w - spanZ * s) / 2;
      oy = (h - spanX * s) / 2;
      this.m = [0, s, s, 0, (ox - b[1] * s), (oy - b[0] * s)];
    }
    this.m = this.m.map(function (v) { return v * ratio; });
    this.base = null;
  };

  /// Canvas pixel of the world point (x, z).
  View.prototype.toPixel = function (x, z) {
    var m = this.m;
    return [m[0] * x + m[2] * z + m[4], m[1] * x + m[3] * z + m[5]];
  };

  View.prototype.world = function (ctx) {
    var m = this.m;
    ctx.setTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
  };

  /// The level and the sniper's sight, drawn once into a canvas of their own.
  View.prototype.drawBase = function () {
    var c = document.createElement("canvas");
    c.width = this.canvas.width;
    c.height = this.canvas.height;
    var ctx = c.getContext("2d"), plan = this.plan, px = 1 / this.scale;
    ctx.fillStyle = "#dfe8ea";
    ctx.fillRect(0, 0, c.width, c.height);
    this.world(ctx);
    var shapes = plan.shapes.slice().sort(function (a, b) {
      return KIND_ORDER[a.kind] - KIND_ORDER[b.kind] || a.top - b.top;
    });
    shapes.forEach(function (s) {
      ctx.beginPath();
      s.pts.forEach(function (p, i) { if (i) ctx.lineTo(p[0], p[1]); else ctx.moveTo(p[0], p[1]); });
      ctx.closePath();
      ctx.fillStyle = s.kind === "finish" ? LS.colors.finish : LOOKS[s.look] || s.color || "#888";
      ctx.fill();
      if (s.kind === "obstacle" || s.kind === "bridge" || s.kind === "finish") {
        ctx.lineWidth = px;
        ctx.strokeStyle = "rgba(0, 0, 0, 0.45)";
        ctx.stroke();
      }
    });
    // Where the computer sniper sees a runner: the mesh cells in its sight, lit up.
    var s = plan.sight, img = new ImageData(s.w, s.h), tint = [255, 244, 170, 125];
    for (var k = 0; k < s.v.length; k++) if (s.v[k] === 1) img.data.set(tint, 4 * k);
    var grid = document.createElement("canvas");
    grid.width = s.w;
    grid.height = s.h;
    grid.getContext("2d").putImageData(img, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(grid, s.x0, s.z0, s.w * s.cell, s.h * s.cell);
    // The covers the computer runners dash between, the posts, the start and the end zone.
    var u = plan.data.unit;
    ctx.fillStyle = "rgba(0, 0, 0, 0.5)";
    plan.data.covers.forEach(function (p) {
      ctx.beginPath();
      ctx.arc(p[0] / u, p[2] / u, 2.5 * px, 0, 2 * Math.PI);
      ctx.fill();
    });
    this.dot(ctx, plan.sniper.x, plan.sniper.z, 6 * px, LS.colors.sniper);
    this.dot(ctx, plan.data.player[0] / u, plan.data.player[2] / u, 4 * px, "#555");
    this.dot(ctx, plan.start.x, plan.start.z, 5 * px, LS.colors.start);
    this.base = c;
  };

  View.prototype.dot = function (ctx, x, z, r, color) {
    ctx.beginPath();
    ctx.arc(x, z, r, 0, 2 * Math.PI);
    ctx.fillStyle = color;
    ctx.fill();
    ctx.lineWidth = r / 3;
    ctx.strokeStyle = "#fff";
    ctx.stroke();
  };

  View.prototype.draw = function () {
    if (!this.base) this.drawBase();
    var ctx = this.canvas.getContext("2d"), px = 1 / this.scale;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.base, 0, 0);
    var p = this.played;
    if (!p) return;
    this.world(ctx);
    ctx.lineWidth = 3 * px;
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    // The path in stretches of one colour: in the sniper's sight or out of it.
    var k = 0;
    while (k + 1 < p.x.length) {
      var seen = p.seen[k + 1] === true, e = k + 1;
      while (e + 1 < p.x.length && (p.seen[e + 1] === true) === seen) e++;
      ctx.beginPath();
      ctx.moveTo(p.x[k], p.z[k]);
      for (var i = k + 1; i <= e; i++) ctx.lineTo(p.x[i], p.z[i]);
      ctx.strokeStyle = seen ? LS.colors.pathSeen : LS.colors.pathHidden;
      ctx.stroke();
      k = e;
    }
    var at = Math.max(0, Math.min(p.x.length - 1, this.tick));
    this.dot(ctx, p.x[at], p.z[at], 7 * px, LS.colors.marker);
  };

  /// RGBA of the canvas pixel at the world point (x, z) (the tests read the picture with it).
  View.prototype.probe = function (x, z) {
    var q = this.toPixel(x, z);
    var d = this.canvas.getContext("2d").getImageData(Math.round(q[0]), Math.round(q[1]), 1, 1).data;
    return [d[0], d[1], d[2], d[3]];
  };

  LS.Plan = Plan;
  LS.View = View;
})();
