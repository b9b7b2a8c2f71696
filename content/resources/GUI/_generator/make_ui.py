#!/usr/bin/env python3
"""Generates the game's UI theme: the atlas Atlases/Round (.atlas.json beside .png) and the UI
templates under GUI/ (the GUI and popup roots, the screens, the HUD panels, the popups and the
list gallery) and the scenes named in SCENES (content/scenes/).

Run from anywhere: python3 make_ui.py  (writes into content/resources/). The output is
deterministic, so regenerating gives identical files.

Sections: theme table, raster helpers, sprites, atlas packing and PNG, template building blocks,
templates, main.

Change the look here: THEME holds every colour and size the templates use; the sprites are
drawn in white or grey and take their colour from the widgets that show them.
"""
import json
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(os.path.dirname(HERE))

# --- theme table ---------------------------------------------------------------------------

THEME = {
    "colors": {
        "backdrop_top": "#1b2a4a",
        "backdrop_bottom": "#0a0f1e",
        "bar": "#0e1628e6",
        "card": "#1f2b47",
        "card_header": "#2b3d66",
        "card_edge": "#4a6396",
        "shadow": "#000000b3",
        "dim": "#000000a6",
        "dim_light": "#00000073",
        "text": "#ffffff",
        "text_dim": "#b4c3e2",
        "text_dark": "#13203a",
        "outline": "#0b1224",
        "gold": "#ffcc3d",
        "gold_dark": "#9a6400",
        "primary": "#35c46a",
        "secondary": "#3a8bff",
        "danger": "#e5484d",
        "neutral": "#5d6d90",
        "notify": "#101a30f2",
        "glow": "#ffd65c",
        "crosshair": "#e8f4ff",
        "joystick_ring": "#ffffffb3",
        "joystick_knob": "#f2f6ffe6",
        "scope_mask": "#000000",
        # recycling lists: rows, the expanded part of a row, and the tints cells take in turn
        "row": "#26365c",
        "row_detail": "#16213b",
        "cell_1": "#3a8bff",
        "cell_2": "#35c46a",
        "cell_3": "#f0a830",
        "cell_4": "#e5484d",
        "cell_5": "#9b6bff",
        "cell_6": "#2bb8c4",
        # the runs screen: the chip on the player's own runs
        "own_chip": "#ffcc3d",
        # the runner's battle: the way to the finish, the sniper's warning
        "finish": "#4ee88a",
        "warning": "#ff8a3d",
        "warning_bg": "#3a1410e6",
        # the result's plan of the level: the water around its ground
        "plan_water": "#1d4a73",
    },
    "font": "Fonts/DejaVuSans",
    "font_bold": "Fonts/DejaVuSans-Bold",
    "sizes": {
        "title": 96,
        "heading": 46,
        "body": 36,
        "button": 40,
        "small": 34,
        "bar_height": 112,
        "button_height": 112,
        "card_radius": 36,
        "pad": 40,
        # The joystick, in UI units (1080 to the screen's height): the knob may leave the base by
        # the joystick's DragRadius, 0.15 of the UI camera's world units, which is 81 UI units.
        "joystick_ring": 270,
        "joystick_knob": 112,
        "joystick_from_corner": 300,
        "joystick_area_width": 1100,
        "joystick_area_height": 780,
        # The scope: its circle of sight and the crosshair drawn in it.
        "scope_view": 1000,
        "crosshair": 640,
    },
    # Axis units per pixel dragged on the sniper's touch pad (the look turns 2 degrees per unit)
    # until the sniper screen scales it to the scope's field of view (one pixel of the picture
    # per pixel of travel: 5 degrees over 720 pixels).
    "touchpad_sensitivity": 0.0035,
}


def color(name):
    """A theme colour as [r, g, b, a] floats."""
    h = THEME["colors"][name].lstrip("#")
    v = [int(h[i:i + 2], 16) / 255.0 for i in range(0, len(h), 2)]
    if len(v) == 3:
        v.append(1.0)
    return [round(x, 4) for x in v]


def size(name):
    return THEME["sizes"][name]


# --- raster helpers ------------------------------------------------------------------------
# Shapes are signed distance functions in pixels (negative inside); coverage is
# clamp(0.5 - d, 0, 1), which anti-aliases edges exactly at one pixel.


def clamp(x, lo=0.0, hi=1.0):
    return lo if x < lo else hi if x > hi else x


def coverage(d):
    return clamp(0.5 - d)


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_round_box(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def sd_segment(x, y, ax, ay, bx, by, r):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    h = clamp((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * h, py - dy * h) - r


def sd_polygon(x, y, pts):
    d = (x - pts[0][0]) ** 2 + (y - pts[0][1]) ** 2
    s = 1.0
    n = len(pts)
    j = n - 1
    for i in range(n):
        ex, ey = pts[j][0] - pts[i][0], pts[j][1] - pts[i][1]
        wx, wy = x - pts[i][0], y - pts[i][1]
        h = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey))
        bx, by = wx - ex * h, wy - ey * h
        d = min(d, bx * bx + by * by)
        c1 = y >= pts[i][1]
        c2 = y < pts[j][1]
        c3 = ex * wy > ey * wx
        if (c1 and c2 and c3) or (not c1 and not c2 and not c3):
            s = -s
        j = i
    return s * math.sqrt(d)


def sd_arc(x, y, cx, cy, radius, half_width, a0, a1):
    """A ring segment from angle a0 to a1 (degrees, counter-clockwise) with round caps."""
    ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
    span = (a1 - a0) % 360
    if (ang - a0) % 360 <= span:
        return abs(math.hypot(x - cx, y - cy) - radius) - half_width
    best = 1e9
    for a in (a0, a1):
        ex = cx + radius * math.cos(math.radians(a))
        ey = cy + radius * math.sin(math.radians(a))
        best = min(best, math.hypot(x - ex, y - ey) - half_width)
    return best


def star_points(cx, cy, r_out, r_in, n=5):
    pts = []
    for i in range(n * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(90 + i * 180.0 / n)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


class Image:
    """RGBA float pixels, y up (row 0 at the bottom)."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(1.0, 1.0, 1.0, 0.0)] * w for _ in range(h)]

    def paint(self, fn):
        """fn(x, y) -> (r, g, b, a) at pixel centres."""
        for j in range(self.h):
            row = self.px[j]
            for i in range(self.w):
                row[i] = fn(i + 0.5, j + 0.5)
        return self


def shape(w, h, sdf, shade=lambda x, y: 1.0):
    """A white (or shaded grey) shape: colour from `shade` everywhere, alpha from the shape."""

    def fn(x, y):
        g = shade(x, y)
        return (g, g, g, coverage(sdf(x, y)))

    return Image(w, h).paint(fn)


# --- sprites -------------------------------------------------------------------------------
# name -> (image, border [left, bottom, right, top])

SPRITES = {}


def sprite(name, img, border=(0, 0, 0, 0)):
    SPRITES[name] = (img, border)


def make_sprites():
    sprite("White", Image(8, 8).paint(lambda x, y: (1, 1, 1, 1)), (2, 2, 2, 2))

    r = size("card_radius")
    n = 2 * r + 24
    sprite("Panel", shape(n, n, lambda x, y: sd_round_box(x, y, n / 2, n / 2, n / 2 - 1, n / 2 - 1, r)),
           (r + 4,) * 4)
    # A header strip: rounded at the top only (the card's body covers the square bottom).
    sprite("PanelTop", shape(n, n, lambda x, y: min(
        sd_round_box(x, y, n / 2, n / 2, n / 2 - 1, n / 2 - 1, r),
        sd_round_box(x, y, n / 2, n / 4, n / 2 - 1, n / 4, 0))), (r + 4,) * 4)
    sprite("PanelFrame", shape(n, n, lambda x, y: abs(
        sd_round_box(x, y, n / 2, n / 2, n / 2 - 3, n / 2 - 3, r - 2)) - 2), (r + 4,) * 4)

    # A soft shadow: the card's shape blurred by a smooth fall-off over 36 pixels.
    blur = 36
    m = n + 2 * blur
    sprite("PanelShadow", Image(m, m).paint(lambda x, y: (0, 0, 0, 0.85 * (1 - smoothstep(
        -blur * 0.6, blur, sd_round_box(x, y, m / 2, m / 2, n / 2 - 1, n / 2 - 1, r))))), (r + blur + 4,) * 4)

    # Buttons: a face with a vertical gradient over a darker lip; pressed sits lower, without lip.
    br = 30
    bw, bh = 2 * br + 28, 2 * br + 36
    lip = 8

    def button(face_top, face_bottom, lip_shade, pressed=False):
        def fn(x, y):
            off = lip if not pressed else 2
            face = sd_round_box(x, y, bw / 2, bh / 2 + off / 2 - (0 if not pressed else 2), bw / 2 - 1,
                                bh / 2 - off / 2 - 1, br)
            base = sd_round_box(x, y, bw / 2, bh / 2 - 1, bw / 2 - 1, bh / 2 - 2, br)
            t = clamp((y - off) / (bh - off))
            g = face_bottom + (face_top - face_bottom) * t
            # A thin light line just inside the top edge of the face.
            if face < 0 and face > -3 and y > bh / 2:
                g = min(1.0, g + 0.12)
            a_face = coverage(face)
            a_base = coverage(base)
            shade = g * a_face + lip_shade * (1 - a_face)
            return (shade, shade, shade, max(a_face, a_base))

        return Image(bw, bh).paint(fn)

    border = (br + 4, br + lip + 4, br + 4, br + 4)
    sprite("Button", button(1.0, 0.80, 0.55), border)
    sprite("ButtonHover", button(1.0, 0.90, 0.60), border)
    sprite("ButtonPressed", button(0.82, 0.70, 0.50, pressed=True), border)
    sprite("ButtonDisabled", button(0.62, 0.55, 0.42), border)

    p = 64
    sprite("Pill", shape(p, p, lambda x, y: sd_round_box(x, y, p / 2, p / 2, p / 2 - 1, p / 2 - 1, p / 2 - 1)),
           (p / 2 - 1, p / 2 - 1, p / 2 - 1, p / 2 - 1))
    sprite("Circle", shape(128, 128, lambda x, y: sd_circle(x, y, 64, 64, 62)))
    sprite("Glow", Image(256, 256).paint(lambda x, y: (1, 1, 1, clamp(1 - math.hypot(x - 128, y - 128) / 126) ** 2)))
    sprite("Gradient", Image(8, 128).paint(lambda x, y: (0.45 + 0.55 * y / 128,) * 3 + (1,)), (0, 2, 0, 2))

    # The joystick: a base ring with a translucent disc, and a shaded knob.
    sprite("Ring", Image(256, 256).paint(lambda x, y: (1, 1, 1, max(
        coverage(abs(sd_circle(x, y, 128, 128, 116)) - 6), 0.22 * coverage(sd_circle(x, y, 128, 128, 116))))))

    def knob(x, y):
        d = sd_circle(x, y, 64, 64, 60)
        g = 1.0 - 0.35 * clamp(math.hypot(x - 50, y - 80) / 90)
        rim = coverage(abs(d + 3) - 2.5)
        g = g * (1 - rim) + 0.7 * rim
        return (g, g, g, coverage(d))

    sprite("Knob", Image(128, 128).paint(knob))

    # The scope's crosshair: a thin ring, four lines leaving a gap at the centre, ticks, a dot.
    def crosshair(x, y):
        c = 128
        d = abs(sd_circle(x, y, c, c, 112)) - 1.6
        for (ax, ay, bx, by) in ((c - 124, c, c - 14, c), (c + 14, c, c + 124, c),
                                 (c, c - 124, c, c - 14), (c, c + 14, c, c + 124)):
            d = min(d, sd_segment(x, y, ax, ay, bx, by, 1.3))
        for k in (1, 2, 3):
            t = 14 + k * 24
            for s in (-1, 1):
                d = min(d, sd_segment(x, y, c + s * t, c - 6, c + s * t, c + 6, 1.2))
                d = min(d, sd_segment(x, y, c - 6, c + s * t, c + 6, c + s * t, 1.2))
        d = min(d, sd_circle(x, y, c, c, 2.2))
        return (1, 1, 1, coverage(d))

    sprite("Crosshair", Image(256, 256).paint(crosshair))

    # The scope's mask: opaque outside its circle of sight, with a soft dark rim inside it.
    def scope_mask(x, y):
        d = sd_circle(x, y, 128, 128, 124)
        rim = 1 - smoothstep(-22, 0, d)
        return (1, 1, 1, max(coverage(-d), 0.55 * (1 - rim)))

    sprite("ScopeMask", Image(256, 256).paint(scope_mask))

    def spinner(x, y):
        d = sd_arc(x, y, 48, 48, 38, 6, 0, 270)
        ang = math.degrees(math.atan2(y - 48, x - 48)) % 360
        # The tail fades from the arc's start; each round cap takes its own end's strength.
        t = ang / 270.0 if ang <= 270 else (0.0 if ang > 315 else 1.0)
        return (1, 1, 1, coverage(d) * (0.2 + 0.8 * t))

    sprite("Spinner", Image(96, 96).paint(spinner))

    icon = 64
    sprite("Check", shape(icon, icon, lambda x, y: min(sd_segment(x, y, 12, 34, 26, 18, 5),
                                                        sd_segment(x, y, 26, 18, 52, 48, 5))))
    sprite("IconClose", shape(icon, icon, lambda x, y: min(sd_segment(x, y, 16, 16, 48, 48, 5),
                                                            sd_segment(x, y, 16, 48, 48, 16, 5))))
    sprite("IconInfo", shape(icon, icon, lambda x, y: max(sd_circle(x, y, 32, 32, 29), -min(
        sd_circle(x, y, 32, 46, 4.5), sd_segment(x, y, 32, 14, 32, 34, 4)))))
    tri = [(32, 58), (4, 8), (60, 8)]
    sprite("IconWarning", shape(icon, icon, lambda x, y: max(sd_polygon(x, y, tri) - 3, -min(
        sd_circle(x, y, 32, 17, 4), sd_segment(x, y, 32, 27, 32, 44, 3.8)))))
    sprite("IconWifi", shape(icon, icon, lambda x, y: min(
        sd_circle(x, y, 32, 12, 6), sd_arc(x, y, 32, 12, 16, 4, 45, 135), sd_arc(x, y, 32, 12, 28, 4, 45, 135),
        sd_arc(x, y, 32, 12, 40, 4, 48, 132))))
    sprite("IconStar", shape(icon, icon, lambda x, y: sd_polygon(x, y, star_points(32, 30, 30, 13)) - 1.5))
    sprite("IconTrophy", shape(icon, icon, lambda x, y: min(
        max(sd_round_box(x, y, 32, 46, 16, 14, 4), -sd_round_box(x, y, 32, 60, 20, 4, 0)),
        sd_round_box(x, y, 32, 34, 10, 8, 8),
        sd_arc(x, y, 16, 46, 8, 3, 90, 270), sd_arc(x, y, 48, 46, 8, 3, 270, 90),
        sd_segment(x, y, 32, 30, 32, 16, 4), sd_round_box(x, y, 32, 10, 14, 4, 2))))
    sprite("IconGift", shape(icon, icon, lambda x, y: max(min(
        sd_round_box(x, y, 32, 22, 22, 16, 3), sd_round_box(x, y, 32, 42, 26, 6, 3),
        sd_circle(x, y, 24, 54, 7), sd_circle(x, y, 40, 54, 7)),
        -sd_round_box(x, y, 32, 30, 3, 30, 0))))
    sprite("IconQuest", shape(icon, icon, lambda x, y: max(sd_round_box(x, y, 32, 32, 22, 27, 5), -min(
        sd_segment(x, y, 20, 44, 44, 44, 2.5), sd_segment(x, y, 20, 32, 44, 32, 2.5),
        sd_segment(x, y, 20, 20, 36, 20, 2.5)))))
    # A list: three bullets with their lines; and a chevron pointing back (left).
    sprite("IconList", shape(icon, icon, lambda x, y: min(
        *[sd_circle(x, y, 12, cy, 5.5) for cy in (14, 32, 50)],
        *[sd_segment(x, y, 26, cy, 54, cy, 4) for cy in (14, 32, 50)])))
    sprite("IconBack", shape(icon, icon, lambda x, y: min(sd_segment(x, y, 40, 54, 18, 32, 5.5),
                                                           sd_segment(x, y, 18, 32, 40, 10, 5.5))))
    sprite("IconUser", shape(icon, icon, lambda x, y: min(
        sd_circle(x, y, 32, 42, 12), max(sd_circle(x, y, 32, 6, 24), -(y - 4)))))

    # Role pictures: a runner in stride and a scope.
    def runner(x, y):
        s = 128 / 64.0
        x, y = x / s, y / s
        d = sd_circle(x, y, 38, 54, 6)
        for seg in ((36, 46, 30, 30), (36, 44, 46, 38), (46, 38, 52, 44), (36, 44, 26, 40), (26, 40, 20, 34),
                    (30, 30, 40, 20), (40, 20, 38, 6), (30, 30, 20, 20), (20, 20, 10, 18)):
            d = min(d, sd_segment(x, y, *seg, 3.6))
        return (1, 1, 1, coverage(d * s))

    sprite("IconRunner", Image(128, 128).paint(runner))

    def scope(x, y):
        c = 64
        d = min(abs(sd_circle(x, y, c, c, 46)) - 5, sd_circle(x, y, c, c, 5))
        for (ax, ay, bx, by) in ((c - 60, c, c - 18, c), (c + 18, c, c + 60, c),
                                 (c, c - 60, c, c - 18), (c, c + 18, c, c + 60)):
            d = min(d, sd_segment(x, y, ax, ay, bx, by, 3.5))
        return (1, 1, 1, coverage(d))

    sprite("IconScope", Image(128, 128).paint(scope))

    # The route cue's arrow: a broad head on a short shaft, pointing up.
    sprite("Arrow", shape(128, 128, lambda x, y: sd_polygon(
        x, y, [(64, 122), (14, 62), (44, 62), (44, 8), (84, 8), (84, 62), (114, 62)]) - 2))

    # The glint on a scope: a hot core with four long rays and a soft halo.
    def flare(x, y):
        dx, dy = (x - 64) / 64.0, (y - 64) / 64.0
        r = math.hypot(dx, dy)
        core = clamp(1.6 - r / 0.2)
        rays = max(clamp(1 - abs(dx) / 0.1) * clamp(1 - abs(dy)), clamp(1 - abs(dy) / 0.1) * clamp(1 - abs(dx)))
        halo = 0.6 * clamp(1 - r) ** 1.5
        return (1, 1, 1, clamp(max(core, rays ** 1.3, halo)))

    sprite("Flare", Image(128, 128).paint(flare))
    # An eye (what the sniper sees), a finish flag on its pole, and a clock.
    sprite("IconEye", shape(icon, icon, lambda x, y: min(
        abs(max(sd_circle(x, y, 32, -12, 54), sd_circle(x, y, 32, 76, 54))) - 3.5, sd_circle(x, y, 32, 32, 9))))
    sprite("IconFlag", shape(icon, icon, lambda x, y: min(
        sd_segment(x, y, 16, 4, 16, 60, 3.5), sd_polygon(x, y, [(18, 58), (56, 48), (18, 34)]) - 1)))
    sprite("IconClock", shape(icon, icon, lambda x, y: min(
        abs(sd_circle(x, y, 32, 32, 26)) - 4, sd_segment(x, y, 32, 32, 32, 48, 3.5),
        sd_segment(x, y, 32, 32, 44, 26, 3.5))))


# --- atlas packing and PNG -----------------------------------------------------------------

ATLAS_W, ATLAS_H = 1024, 1024
PAD = 4  # pixels between sprites; edge pixels are repeated into it against filtering bleed


def pack():
    """Shelf packing, tallest first; returns {name: (x, y_top, w, h)} in top-down pixels."""
    order = sorted(SPRITES, key=lambda k: (-SPRITES[k][0].h, -SPRITES[k][0].w, k))
    x = y = PAD
    shelf = 0
    rects = {}
    for name in order:
        img = SPRITES[name][0]
        if x + img.w + PAD > ATLAS_W:
            x = PAD
            y += shelf + PAD
            shelf = 0
        if y + img.h + PAD > ATLAS_H:
            raise SystemExit("atlas too small")
        rects[name] = (x, y, img.w, img.h)
        x += img.w + PAD
        shelf = max(shelf, img.h)
    return rects, y + shelf + PAD


def to_byte(v):
    return int(round(clamp(v) * 255))


def write_png(path, w, h, rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_atlas(stem):
    rects, used = pack()
    height = (used + 63) // 64 * 64
    canvas = [[0, 0, 0, 0] * ATLAS_W for _ in range(height)]
    for name, (x, y, w, h) in rects.items():
        img = SPRITES[name][0]
        for j in range(-PAD // 2, h + PAD // 2):
            src_j = min(max(j, 0), h - 1)
            row = canvas[y + j]
            src = img.px[h - 1 - src_j]  # image rows are bottom-up, the canvas top-down
            for i in range(-PAD // 2, w + PAD // 2):
                r, g, b, a = src[min(max(i, 0), w - 1)]
                k = (x + i) * 4
                row[k:k + 4] = [to_byte(r), to_byte(g), to_byte(b), to_byte(a)]
    write_png(os.path.join(RESOURCES, stem + ".png"), ATLAS_W, height, canvas)
    atlas = {"texture": stem, "width": ATLAS_W, "height": height, "sprites": {}}
    for name in sorted(rects):
        x, y, w, h = rects[name]
        entry = {"rect": [x, height - y - h, w, h]}
        border = SPRITES[name][1]
        if any(border):
            entry["border"] = [round(b) for b in border]
        atlas["sprites"][name] = entry
    with open(os.path.join(RESOURCES, stem + ".atlas.json"), "w") as f:
        json.dump(atlas, f, indent=1, sort_keys=True)
        f.write("\n")


# --- template building blocks --------------------------------------------------------------
# Each returns an OBJECT of the content format (see engine/include/ls/engine/content.hpp).

ATLAS = "Atlases/Round"
LAYER_UI = "UI"
LAYER_POPUP = "GUIPopup"


def obj(name, pos=(0, 0), components=(), children=(), id=None, active=True, layer=None):
    o = {"name": name}
    if id:
        o["id"] = id
    if layer:
        o["layer"] = layer
    if not active:
        o["active"] = False
    if tuple(pos) != (0, 0):
        o["position"] = [pos[0], pos[1], 0]
    if components:
        o["components"] = list(components)
    if children:
        o["children"] = list(children)
    return o


def comp(kind, **fields):
    c = {"type": kind}
    if fields:
        c["fields"] = fields
    return c


def ref(id):
    return {"object": id}


def call(target, component, method):
    return {"target": ref(target), "component": component, "method": method}


def sprite_comp(name, w, h, tint, depth, kind="Sliced", pivot="Center", **extra):
    f = {"atlas": ATLAS, "spriteName": name, "width": w, "height": h, "color": tint, "depth": depth,
         "type": {"Simple": 0, "Sliced": 1, "Tiled": 2, "Filled": 3}[kind], "pivot": PIVOTS[pivot]}
    f.update(extra)
    return comp("Sprite", **f)


PIVOTS = {"TopLeft": 0, "Top": 1, "TopRight": 2, "Left": 3, "Center": 4, "Right": 5, "BottomLeft": 6,
          "Bottom": 7, "BottomRight": 8}


def label_comp(text, font_size, tint, depth, bold=True, wrap=0, align="Center", pivot="Center", effect=None,
               effect_color=None, effect_color2=None, distance=(2, 2)):
    f = {"text": text, "font": THEME["font_bold"] if bold else THEME["font"], "fontSize": font_size,
         "color": tint, "depth": depth, "maxLineWidth": wrap, "pivot": PIVOTS[pivot],
         "alignment": {"Left": 0, "Center": 1, "Right": 2}[align]}
    if effect:
        f["effect"] = {"Shadow": 1, "Outline": 2, "ShadowAndOutline": 3}[effect]
        f["effectColor"] = effect_color or color("outline")
        if effect_color2:
            f["effectColor2"] = effect_color2
        f["effectDistance"] = list(distance)
    return comp("Label", **f)


def text(name, value, font_size, tint, depth, pos=(0, 0), id=None, localize=None, **kw):
    """A label; with `localize` its text is the localization table's text of that key (the
    English text written here is what the table holds for it)."""
    parts = [label_comp(value, font_size, tint, depth, **kw)]
    if localize:
        parts.append(comp("LocalizedText", key=localize))
    return obj(name, pos, parts, id=id)


def button(name, caption, tint, on_click, w, h, depth, pos=(0, 0), icon=None, caption_id=None, font_size=None,
           id=None):
    """A three-state button: a sliced face that is pushed in while pressed, and its caption."""
    children = []
    cx = 0
    if icon:
        children.append(obj("Icon", (-w / 2 + 30 + 26, 4), [sprite_comp(icon, 52, 52, color("text"), depth + 2,
                                                                         kind="Simple")]))
        cx = 26
    if caption is not None:
        children.append(obj("Caption", (cx, 4), [label_comp(caption, font_size or size("button"), color("text"),
                                                             depth + 3, effect="Shadow",
                                                             effect_color=[0, 0, 0, 0.35], distance=(0, -3))],
                            id=caption_id))
    return obj(name, pos, [
        sprite_comp("Button", w, h, tint, depth),
        comp("UiCollider"),
        comp("Button", normalSprite="Button", hoverSprite="ButtonHover", pressedSprite="ButtonPressed",
             disabledSprite="ButtonDisabled", onClick=[on_click] if on_click else []),
    ], children, id=id)


def dim(tint, depth):
    """A full-screen shade that also catches every press behind the popup."""
    return obj("Dim", components=[
        sprite_comp("White", 6000, 3000, tint, depth, kind="Simple"),
        comp("UiCollider"),
        comp("TweenAlpha", **{"from": 0.0, "to": tint[3], "duration": 0.18, "ignoreTimeScale": True}),
    ])


def card(w, h, depth, title=None, title_id=None, header_tint=None):
    """A rounded card with a soft shadow and an optional header strip with its title."""
    parts = [
        obj("Shadow", (0, -14), [sprite_comp("PanelShadow", w + 72, h + 72, color("shadow"), depth)]),
        obj("Body", components=[sprite_comp("Panel", w, h, color("card"), depth + 1)]),
        obj("Edge", components=[sprite_comp("PanelFrame", w, h, color("card_edge"), depth + 2)]),
    ]
    if title is not None:
        hh = 104
        parts.append(obj("Header", (0, h / 2 - hh / 2), [
            sprite_comp("PanelTop", w, hh, header_tint or color("card_header"), depth + 2)]))
        parts.append(text("Title", title, size("heading"), color("text"), depth + 4, (0, h / 2 - hh / 2 + 2),
                          id=title_id, effect="Shadow", effect_color=[0, 0, 0, 0.4], distance=(0, -3)))
    return parts


def pop_in():
    """A quick scale from 85 % that settles the card (reset to its start at each opening). On real
    time: a popup opens the same over a battle that stands still while it asks."""
    return comp("TweenScale", **{"from": [0.85, 0.85, 1], "to": [1, 1, 1], "duration": 0.22, "curve": 2,
                                 "ignoreTimeScale": True})


def popup(kind, children, fields=None, panel_depth=0, extra=()):
    """The root of a popup template: the kind's component and the popup's panel."""
    return {"object": {"name": kind, "layer": LAYER_POPUP, "components": [
        comp(kind, **(fields or {})), comp("Panel", depth=panel_depth), *extra], "children": children}}


def with_layer(o, layer):
    """Sets the layer on an object and all its descendants (copies take their own layers)."""
    o["layer"] = layer
    for c in o.get("children", []):
        with_layer(c, layer)
    return o


# --- templates -----------------------------------------------------------------------------


def popup_ket_qua():
    """The result: stars (lit as earned, or none), VICTORY or DEFEAT, why and when the battle
    ended, a plan of the level with the way the runner took, the line about the upload."""
    w, h = 940, 860
    plan_w, plan_h = 820, 250
    star = lambda x, y, side, i: obj("Star", (x, y), [sprite_comp("IconStar", side, side, color("gold"), 5,
                                                                  kind="Simple")], id="star%d" % i)
    body = [
        # The glow belongs to the stars: a result without stars shows neither.
        obj("Stars", (0, 330), id="stars", children=[
            obj("Glow", (0, -40), [sprite_comp("Glow", 900, 440, color("glow")[:3] + [0.3], 3, kind="Simple")]),
            star(-140, -16, 84, 0), star(0, 12, 116, 1), star(140, -16, 84, 2)]),
        text("Result", "VICTORY", size("title"), color("gold"), 6, (0, 200), id="result",
             effect="ShadowAndOutline", effect_color=color("gold_dark"), effect_color2=[0, 0, 0, 0.5],
             distance=(3, 3)),
        text("Cause", "", size("body") + 4, color("text"), 6, (0, 108), id="cause", wrap=w - 2 * size("pad")),
        text("Note", "", size("small"), color("text_dim"), 6, (0, 56), id="note", bold=False,
             wrap=w - 2 * size("pad")),
        obj("Plan", (0, -118), id="plan", active=False, children=[
            obj("Water", id="plan_area", components=[sprite_comp("Panel", plan_w, plan_h, color("plan_water"), 6,
                                                                 borderScale=0.5)])]),
        text("Subtitle", "The battle is over", size("small") + 2, color("text_dim"), 6, (0, -262), id="detail",
             bold=False, wrap=w - 2 * size("pad")),
        button("ButtonOK", "CONTINUE", color("primary"), call("root", "PopupKetQua", "ButtonOK"), 420,
               size("button_height"), 6, (0, -h / 2 + 90)),
    ]
    tree = [dim(color("dim"), 0),
            obj("Card", components=[pop_in()], children=card(w, h, 1) + body)]
    t = popup("PopupKetQua", tree, {"mainText": ref("result"), "lbDetail": ref("detail"), "lbCause": ref("cause"),
                                    "lbNote": ref("note"), "stars": ref("stars"),
                                    "starSprites": [ref("star0"), ref("star1"), ref("star2")],
                                    "plan": ref("plan"), "planArea": ref("plan_area")})
    t["object"]["id"] = "root"
    return t


def popup_confirm():
    w, h = 860, 500
    body = [
        obj("Icon", (-w / 2 + 70, h / 2 - 52), [sprite_comp("IconInfo", 52, 52, color("text"), 5, kind="Simple")]),
        text("Message", "", size("body"), color("text"), 6, (0, 10), id="message", bold=False, wrap=w - 2 * size("pad")),
        button("ButtonOK", "OK", color("primary"), call("root", "PopupConfirm", "ButtonOK"), 360,
               size("button_height"), 6, (0, -h / 2 + 96), caption_id="ok"),
    ]
    tree = [dim(color("dim"), 0), obj("Card", components=[pop_in()], children=card(w, h, 1, "NOTICE") + body)]
    t = popup("PopupConfirm", tree, {"lbMainNormal": ref("message"), "buttonOkLb": ref("ok")})
    t["object"]["id"] = "root"
    return t


def popup_yes_no():
    w, h = 900, 520
    body = [
        obj("Icon", (-w / 2 + 70, h / 2 - 52), [sprite_comp("IconWarning", 52, 52, color("gold"), 5,
                                                             kind="Simple")]),
        text("Question", "Are you sure?", size("body"), color("text"), 6, (0, 20), id="question", bold=False,
             wrap=w - 2 * size("pad")),
        button("ButtonCancel", "Cancel", color("neutral"), call("root", "PopupYesNo", "ButtonCancel"), 340,
               size("button_height"), 6, (-200, -h / 2 + 96), caption_id="no"),
        button("ButtonOK", "OK", color("primary"), call("root", "PopupYesNo", "ButtonOK"), 340,
               size("button_height"), 6, (200, -h / 2 + 96), caption_id="yes"),
    ]
    tree = [dim(color("dim"), 0), obj("Card", components=[pop_in()], children=card(w, h, 1, "CONFIRM") + body)]
    t = popup("PopupYesNo", tree, {"OkLabel": ref("yes"), "CancelLabel": ref("no"), "lbMainNormal": ref("question")})
    t["object"]["id"] = "root"
    return t


def popup_network_loading():
    w, h = 620, 210
    body = [
        obj("Spinner", (-w / 2 + 100, 0), [
            sprite_comp("Spinner", 96, 96, color("gold"), 5, kind="Simple"),
            comp("TweenRotation", **{"from": [0, 0, 0], "to": [0, 0, -360], "duration": 0.9, "style": 1})]),
        text("Message", "Loading...", size("heading"), color("text"), 6, (70, 0), id="message"),
        # The way out of a wait: shown while the request that waits can be given up.
        button("ButtonCancel", "CANCEL", color("neutral"), call("root", "PopupNetworkLoading", "ButtonCancel"), 260,
               80, 6, (0, -h / 2 - 70), id="cancel", caption_id="cancel_text", font_size=size("small") + 4),
    ]
    tree = [dim(color("dim_light"), 0), obj("Card", components=[pop_in()], children=card(w, h, 1) + body)]
    t = popup("PopupNetworkLoading", tree, {"lbMessage": ref("message"), "PlayDefaultOpenSound": False,
                                             "btnCancel": ref("cancel"), "lbCancel": ref("cancel_text")})
    t["object"]["id"] = "root"
    return t


def popup_network_error():
    """What a failed request shows: what went wrong in a few words, and the ways on: back
    always, try again and a further choice when they make sense (the code lays the row out)."""
    w, h = 1120, 520
    y = -h / 2 + 96
    body = [
        obj("Icon", (-w / 2 + 70, h / 2 - 52), [sprite_comp("IconWarning", 52, 52, color("gold"), 5,
                                                             kind="Simple")]),
        text("Message", "", size("body"), color("text"), 6, (0, 20), id="message", bold=False,
             wrap=w - 2 * size("pad")),
        button("ButtonBack", "BACK", color("neutral"), call("root", "PopupNetworkError", "ButtonBack"), 320,
               size("button_height"), 6, (-350, y), id="back", caption_id="back_text"),
        button("ButtonOffer", "PRACTICE RUN", color("secondary"), call("root", "PopupNetworkError", "ButtonOffer"),
               320, size("button_height"), 6, (0, y), id="offer", caption_id="offer_text"),
        button("ButtonRetry", "TRY AGAIN", color("primary"), call("root", "PopupNetworkError", "ButtonRetry"), 320,
               size("button_height"), 6, (350, y), id="retry", caption_id="retry_text"),
    ]
    tree = [dim(color("dim"), 0),
            obj("Card", components=[pop_in()], children=card(w, h, 1, "CONNECTION PROBLEM", title_id="title") + body)]
    t = popup("PopupNetworkError", tree, {
        "lbTitle": ref("title"), "lbMessage": ref("message"), "btnBack": ref("back"), "btnOffer": ref("offer"),
        "btnRetry": ref("retry"), "lbBack": ref("back_text"), "lbOffer": ref("offer_text"),
        "lbRetry": ref("retry_text")})
    t["object"]["id"] = "root"
    return t


def popup_system_notify():
    line = obj("Line", active=False, id="line", components=[
        sprite_comp("Pill", 1100, 84, color("notify"), 1),
        comp("TweenAlpha", **{"from": 0.0, "to": 1.0, "duration": 0.2}),
    ], children=[
        obj("Icon", (-500, 0), [sprite_comp("IconInfo", 44, 44, color("gold"), 2, kind="Simple")]),
        text("Text", "", size("small") + 4, color("text"), 3, (30, 2), effect="ShadowAndOutline",
             effect_color=[0, 0, 0, 0.25], effect_color2=[0.49, 0.36, 0.23, 1], distance=(1, 1)),
    ])
    # Just under the top bar, over the screen's title while they last.
    table = obj("Lines", (-550, 540 - size("bar_height") - 14), [comp("Table", columns=1, padding=[0, 5])],
                id="lines")
    # Its own high depth: the notification is never lifted by the popup manager.
    return popup("PopupSystemNotify", [line, table], {"notify": ref("line"), "container": ref("lines"),
                                                      "PlayDefaultOpenSound": False}, panel_depth=400)


def popup_tooltip():
    # The bubble grows to the right of the pointer and is sized to its text when it opens.
    bubble = obj("Root", id="root", components=[
        sprite_comp("Panel", 420, 120, color("card_header"), 1, pivot="TopLeft", borderScale=0.5)],
        children=[
            obj("Shadow", (-18, 12), [sprite_comp("PanelShadow", 456, 156, color("shadow"), 0, pivot="TopLeft",
                                                   borderScale=0.5)]),
            text("Text", "", size("small"), color("text"), 3, (24, -20), id="text", bold=False, wrap=600,
                 align="Left", pivot="TopLeft")])
    return popup("PopupTooltip", [bubble], {"mainText": ref("text"), "root": ref("root")})


def gadget_top():
    bar = size("bar_height")
    return {"object": with_layer(obj("GadgetPanelTop", components=[
        comp("GadgetPanelTop"), comp("Panel", depth=20)], children=[
        obj("Bar", components=[sprite_comp("White", 2400, bar, color("bar"), 0, kind="Simple", pivot="Top"),
                               comp("Anchor", point=[0.5, 1], insideSafeArea=False, stretchWidth=True)]),
        obj("Edge", components=[sprite_comp("White", 2400, 4, color("gold")[:3] + [0.8], 1, kind="Simple",
                                            pivot="Top"),
                                comp("Anchor", point=[0.5, 1], offset=[0, -bar], insideSafeArea=False,
                                     stretchWidth=True)]),
        obj("Brand", components=[comp("Anchor", point=[0, 1], offset=[40, -bar / 2])], children=[
            obj("Mark", (34, 0), [sprite_comp("IconScope", 64, 64, color("gold"), 2, kind="Simple")]),
            text("Name", "LONGSHOT", 48, color("text"), 3, (84, 0), pivot="Left", effect="Shadow",
                 effect_color=[0, 0, 0, 0.5], distance=(0, -3)),
        ]),
        obj("Player", components=[comp("Anchor", point=[1, 1], offset=[-40, -bar / 2])], children=[
            obj("Chip", (-150, 0), [sprite_comp("Pill", 300, 72, color("card"), 2)]),
            obj("Avatar", (-262, 0), [sprite_comp("Circle", 56, 56, color("secondary"), 3, kind="Simple")]),
            obj("Icon", (-262, 0), [sprite_comp("IconUser", 40, 40, color("text"), 4, kind="Simple")]),
            text("Name", "Player", size("small") + 4, color("text"), 4, (-130, 2), pivot="Center"),
        ]),
    ]), LAYER_UI)}


def footer_hints():
    hints = [("Runner", "IconRunner", 52, color("primary"), "Runner: reach the finish within 90 s"),
             ("Sniper", "IconScope", 46, color("danger"), "Sniper: shoot a runner before it finishes")]
    per_letter, icon_w, gap = 0.55 * size("small"), 60, 70
    widths = [icon_w + len(t) * per_letter for (_, _, _, _, t) in hints]
    x = -(sum(widths) + gap) / 2
    parts = []
    for (name, icon, side, tint, line), w in zip(hints, widths):
        parts.append(obj(name + "Icon", (x + side / 2, 0), [sprite_comp(icon, side, side, tint, 2, kind="Simple")]))
        parts.append(text(name, line, size("small"), color("text_dim"), 2, (x + icon_w, 0), pivot="Left", bold=False))
        x += w + gap
    return parts


def gadget_bot():
    bar = 96
    return {"object": with_layer(obj("GadgetPanelBot", components=[
        comp("GadgetPanelBot"), comp("Panel", depth=20)], children=[
        obj("Bar", components=[sprite_comp("White", 2400, bar, color("bar"), 0, kind="Simple", pivot="Bottom"),
                               comp("Anchor", point=[0.5, 0], insideSafeArea=False, stretchWidth=True)]),
        # Two hints side by side, laid out by their texts' widths (about 0.55 of the font size a
        # letter) so that neither runs into the other at any size of the theme.
        obj("Hints", components=[comp("Anchor", point=[0.5, 0], offset=[0, bar / 2])], children=footer_hints()),
    ]), LAYER_UI)}


def backdrop(depth=0):
    return obj("Backdrop", components=[
        sprite_comp("Gradient", 2400, 1080, color("backdrop_top"), depth, kind="Simple"),
        comp("Anchor", point=[0.5, 0.5], insideSafeArea=False, stretchWidth=True, stretchHeight=True)])


def role_card(name, title, blurb, tint, picture, method, x):
    w, h = 560, 560
    return obj(name, (x, -20), children=[
        obj("Shadow", (0, -14), [sprite_comp("PanelShadow", w + 72, h + 72, color("shadow"), 1)]),
        obj("Face", components=[sprite_comp("Panel", w, h, color("card"), 2), comp("UiCollider"),
                                comp("Button", onClick=[call("screen", "SelectRoleScreen", method)])]),
        obj("Edge", components=[sprite_comp("PanelFrame", w, h, tint, 3)]),
        obj("Halo", (0, 110), [sprite_comp("Glow", 420, 420, tint[:3] + [0.35], 3, kind="Simple")]),
        obj("Picture", (0, 110), [sprite_comp(picture, 200, 200, color("text"), 4, kind="Simple")]),
        text("Title", title, 64, color("text"), 5, (0, -50), effect="Shadow", effect_color=[0, 0, 0, 0.5],
             distance=(0, -4)),
        text("Blurb", blurb, size("small"), color("text_dim"), 5, (0, -112), bold=False),
        button("Play", "PLAY", tint, call("screen", "SelectRoleScreen", method), 300, 96, 6, (0, -h / 2 + 84)),
    ])


def select_role_screen():
    feature = lambda name, icon, method, y: obj(name, components=[
        comp("Anchor", point=[1, 0.5], offset=[-110, y])], children=[
        button("Button", None, color("neutral"), call("screen", "SelectRoleScreen", method), 120, 120, 8,
               icon=None),
        obj("Icon", (0, 6), [sprite_comp(icon, 64, 64, color("text"), 10, kind="Simple")]),
    ])
    return {"object": with_layer(obj("SelectRoleScreen", id="screen", components=[
        comp("SelectRoleScreen"), comp("Panel", depth=0)], children=[
        backdrop(),
        text("Title", "CHOOSE YOUR ROLE", 64, color("text"), 5, (0, 360), effect="Shadow",
             effect_color=[0, 0, 0, 0.5], distance=(0, -4)),
        role_card("Runner", "RUNNER", "Cross the range under fire", color("primary"), "IconRunner",
                  "OnSelectRunner", -330),
        role_card("Sniper", "SNIPER", "Hunt a recorded runner", color("danger"), "IconScope", "OnSelectSnipper",
                  330),
        # The sniper's other way in: a stored run chosen from the list instead of a random one.
        button("Runs", "CHOOSE A RUN", color("neutral"), call("screen", "SelectRoleScreen", "OnShowRuns"), 420,
               88, 6, (330, -372), icon="IconList", font_size=size("small") + 4),
        feature("Reward", "IconGift", "OnReward", 170),
        feature("Achievement", "IconTrophy", "OnAchiement", 0),
        feature("Quest", "IconQuest", "OnQuest", -170),
    ]), LAYER_UI)}


def runs_screen():
    """The stored runs a sniper may pick from: a recycling list of runs beside the picked run's
    card with its hunt button, and a random run as from the role selection."""
    list_x, sel_x, card_y, card_h = -310, 530, -50, 720
    list_w, sel_w = 1000, 560
    row_w, row_h, pitch = 940, 100, 112
    view_h = 520
    view_y = card_y - 30  # below the card's header
    row = obj("Row", id="run_row", active=False, components=[
        comp("Widget", width=row_w, height=row_h, depth=1), comp("UiCollider"),
        comp("Toggle", group=16, optionCanBeNone=False, activeSprite=ref("run_row_edge")),
        comp("DragScrollView"), comp("WrapListItem")], children=[
        obj("Face", components=[sprite_comp("Panel", row_w, row_h, color("row"), 3, borderScale=0.5)]),
        obj("Edge", id="run_row_edge", components=[sprite_comp("PanelFrame", row_w, row_h, color("gold"), 4,
                                                               borderScale=0.5)]),
        obj("Icon", (-row_w / 2 + 50, 0), [sprite_comp("IconRunner", 60, 60, color("primary"), 5,
                                                       kind="Simple")]),
        text("Title", "Run", size("small") + 6, color("text"), 6, (-row_w / 2 + 96, 18), pivot="Left",
             align="Left"),
        text("Subtitle", "", size("small") - 4, color("text_dim"), 6, (-row_w / 2 + 96, -20), pivot="Left",
             align="Left", bold=False),
        obj("Own", (row_w / 2 - 90, 0), active=False, children=[
            obj("Chip", components=[sprite_comp("Pill", 136, 50, color("own_chip"), 5)]),
            text("Text", "YOURS", size("small") - 6, color("text_dark"), 6, (0, 1)),
        ]),
    ])
    view = obj("RunView", id="run_view", components=[
        comp("Panel", depth=2, clipping=1, baseClipRegion=[0, 0, row_w + 20, view_h], clipSoftness=[0, 10]),
        comp("ScrollView", movement=1, verticalScrollBar=ref("run_bar"), scrollWheelFactor=2 * pitch),
        comp("WrapList", scrollView=ref("run_view"), sampleItem=ref("run_row"), WrapType=0, ItemSize=pitch)],
        children=[row])
    # The scroll bar right of the rows, inside the card: its thumb shows where in all the loaded
    # runs the view is; drag it to jump there.
    bar_w = 12
    bar = obj("RunBar", (row_w / 2 + 18, 0), id="run_bar", components=[
        sprite_comp("Pill", bar_w, view_h - 20, color("dim_light"), 3, borderScale=0.18), comp("UiCollider"),
        comp("ScrollBar", vertical=True, thumb=ref("run_bar_thumb"), minThumb=48)], children=[
        obj("Thumb", id="run_bar_thumb", components=[
            sprite_comp("Pill", bar_w, 120, color("text_dim"), 4, borderScale=0.18)])])
    runs_card = obj("RunsCard", (list_x, card_y), children=card(list_w, card_h, 1, "RECENT RUNS"))
    picked = obj("PickedCard", (sel_x, card_y), children=card(sel_w, card_h, 1, "YOUR TARGET") + [
        obj("Halo", (0, 160), [sprite_comp("Glow", 320, 320, color("danger")[:3] + [0.30], 3, kind="Simple")]),
        obj("Picture", (0, 160), [sprite_comp("IconRunner", 150, 150, color("text"), 4, kind="Simple")]),
        text("Title", "A RANDOM RUN", size("heading"), color("text"), 6, (0, 40), id="picked_title",
             effect="Shadow", effect_color=[0, 0, 0, 0.45], distance=(0, -3)),
        text("Detail", "", size("small"), color("text_dim"), 6, (0, -60), id="picked_detail", bold=False,
             wrap=sel_w - 2 * size("pad")),
        button("Hunt", "HUNT THIS RUN", color("danger"), call("screen", "RunsScreen", "OnHuntSelected"), 440,
               104, 6, (0, -186), id="hunt"),
        button("Random", "HUNT A RANDOM RUN", color("neutral"), call("screen", "RunsScreen", "OnHuntRandom"),
               440, 88, 6, (0, -292), font_size=size("small") + 4),
    ])
    back = obj("Back", components=[comp("Anchor", point=[0, 1], offset=[40 + 110, -size("bar_height") - 70])],
               children=[button("Button", "BACK", color("neutral"), call("screen", "RunsScreen", "OnBack"), 220,
                                96, 8, icon="IconBack", font_size=size("small") + 4)])
    return {"object": with_layer(obj("RunsScreen", id="screen", components=[
        comp("RunsScreen", list=ref("run_view"), lbStatus=ref("runs_status"), lbCount=ref("runs_count"),
             lbPicked=ref("picked_title"), lbPickedDetail=ref("picked_detail"), btnHunt=ref("hunt")),
        comp("Panel", depth=0)], children=[
        backdrop(),
        text("Title", "CHOOSE A RUN", 64, color("text"), 5, (0, 380), effect="Shadow",
             effect_color=[0, 0, 0, 0.5], distance=(0, -4)),
        back,
        runs_card,
        obj("Runs", (list_x, view_y), children=[view, bar]),
        text("Status", "", size("body"), color("text_dim"), 6, (list_x, view_y), id="runs_status", bold=False,
             wrap=list_w - 4 * size("pad")),
        text("Count", "", size("small") - 4, color("text_dim"), 6, (list_x, card_y - card_h / 2 + 34),
             id="runs_count", bold=False),
        picked,
    ]), LAYER_UI)}


def splash_screen():
    return {"object": with_layer(obj("SplashScreen", id="screen", components=[
        comp("SplashScreen"), comp("Panel", depth=0)], children=[
        backdrop(),
        obj("Mark", (0, 170), [sprite_comp("IconScope", 220, 220, color("gold"), 2, kind="Simple")]),
        text("Title", "LONGSHOT", 140, color("text"), 3, (0, -20), effect="ShadowAndOutline",
             effect_color=color("outline"), effect_color2=[0, 0, 0, 0.5], distance=(3, 3)),
        button("Login", "PLAY", color("primary"), call("screen", "SplashScreen", "OnBtnLogin"), 420,
               size("button_height"), 6, (0, -230)),
    ]), LAYER_UI)}


def joystick():
    """The runner's joystick in the lower left: a touch area, and the base and knob that rest in
    it until a press puts the base under the finger."""
    ring, knob, corner = size("joystick_ring"), size("joystick_knob"), size("joystick_from_corner")
    aw, ah = size("joystick_area_width"), size("joystick_area_height")
    area = obj("Area", id="joystick_area", components=[
        comp("UiCollider", autoSize=False, size=[aw, ah], center=[aw / 2 - corner, ah / 2 - corner]),
        comp("EventListener"), comp("JoystickButton")])
    return obj("Joystick", components=[
        comp("JoystickControler", moveStickTransform=ref("joystick_knob"), rootTransform=ref("joystick_base"),
             AreaCollidor=ref("joystick_area")),
        comp("Anchor", point=[0, 0], offset=[corner, corner])], children=[
        area,
        obj("Base", id="joystick_base", components=[
            sprite_comp("Ring", ring, ring, color("joystick_ring"), 2, kind="Simple")]),
        obj("Knob", id="joystick_knob", components=[
            sprite_comp("Knob", knob, knob, color("joystick_knob"), 3, kind="Simple")]),
    ])


def countdown(point=(0.5, 1), offset=(0, -60)):
    return obj("Timer", components=[comp("Anchor", point=list(point), offset=list(offset))], children=[
        obj("Chip", components=[sprite_comp("Pill", 420, 80, color("notify"), 1)]),
        text("Time", "Close after: 90s", size("body"), color("text"), 2, id="time"),
    ])


def leave_button(screen):
    """The way out of a battle under way, in the upper left (it asks first)."""
    return obj("Leave", components=[comp("Anchor", point=[0, 1], offset=[40 + 100, -70])], children=[
        button("Button", "LEAVE", color("neutral"), call("screen", screen, "OnLeave"), 200, 80, 8, icon="IconBack",
               font_size=size("small"))])


def route_cue():
    """Under the countdown: an arrow turned towards the way to the finish, and how far it is."""
    return obj("Cue", id="cue", components=[comp("Anchor", point=[1, 1], offset=[-250, -166])], children=[
        obj("Chip", components=[sprite_comp("Pill", 400, 96, color("notify"), 1)]),
        obj("Dial", (-140, 0), [sprite_comp("Circle", 78, 78, color("finish")[:3] + [0.25], 2, kind="Simple")]),
        obj("Arrow", (-140, 0), id="cue_arrow", components=[
            sprite_comp("Arrow", 60, 60, color("finish"), 3, kind="Simple")]),
        text("Distance", "FINISH 200 m", size("body"), color("text"), 3, (30, 0), id="cue_text"),
    ])


def sniper_warning():
    """While the computer sniper aims: a badge under the cue with how far its aim has come, and the
    glint that the screen keeps over the sniper's post."""
    w = 860
    # Beside the top of the view, not over it: the sniper's post (and its glint) and the finish's
    # beacon stand in the middle of the follow camera's view.
    badge = obj("Warning", id="warning", active=False, components=[
        comp("Anchor", point=[0, 1], offset=[40 + w / 2, -186])], children=[
        obj("Chip", id="warning_chip", components=[sprite_comp("Pill", w, 104, color("warning_bg"), 4)]),
        obj("Eye", (-w / 2 + 60, 6), id="warning_icon", components=[
            sprite_comp("IconEye", 60, 60, color("warning"), 5, kind="Simple")]),
        text("Text", "THE SNIPER AIMS AT YOU: TAKE COVER", size("small"), color("text"), 6, (30, 10),
             id="warning_text"),
        obj("Track", (30, -32), [sprite_comp("White", w - 180, 8, [1, 1, 1, 0.18], 5, kind="Simple")]),
        obj("Bar", (30 - (w - 180) / 2, -32), [sprite_comp("White", w - 180, 8, color("warning"), 6, kind="Filled",
                                                         pivot="Left", fillAmount=0.0)], id="warning_bar"),
    ])
    glint = obj("Glint", id="glint", active=False, children=[
        obj("Flare", id="glint_sprite", components=[sprite_comp("Flare", 90, 90, [1, 1, 1, 1], 12, kind="Simple")])])
    return [glint, badge]


def runner_hint():
    """The control hint of the first battles, in the lower right, clear of the joystick."""
    w, h = 820, 250
    return obj("Hint", id="hint", active=False, components=[
        comp("Anchor", point=[1, 0], offset=[-w / 2 - 40, h / 2 + 40])], children=[
        obj("Card", components=[sprite_comp("Panel", w, h, color("notify"), 1)]),
        obj("Run", (-w / 2 + 60, 62), [sprite_comp("IconRunner", 64, 64, color("primary"), 2, kind="Simple")]),
        text("Move", "Drag in the lower left, or hold W A S D, to run", size("small"), color("text"), 2,
             (-w / 2 + 110, 62), pivot="Left", bold=False, localize="HINT_MOVE"),
        obj("Way", (-w / 2 + 60, 0), [sprite_comp("Arrow", 50, 50, color("finish"), 2, kind="Simple")]),
        text("Follow", "Follow the arrow to the green beacon", size("small"), color("text"), 2,
             (-w / 2 + 110, 0), pivot="Left", bold=False, localize="HINT_FOLLOW"),
        obj("Glint", (-w / 2 + 60, -62), [sprite_comp("Flare", 80, 80, [1, 0.8, 0.3, 1], 2, kind="Simple")]),
        text("Cover", "A glint: the sniper aims. Get behind a crate", size("small"), color("text"), 2,
             (-w / 2 + 110, -62), pivot="Left", bold=False, localize="HINT_COVER"),
    ])


def runner_screen():
    flash = obj("HitFlash", components=[sprite_comp("White", 6000, 3000, color("danger")[:3] + [0.0], 20,
                                                    kind="Simple")], id="hit_flash")
    missed = obj("Missed", components=[comp("Anchor", point=[0.5, 0.5], offset=[0, 190])], children=[
        text("Text", "MISSED: RUN!", size("heading"), color("text"), 8, id="shot_text", effect="ShadowAndOutline",
             effect_color=[0, 0, 0, 0.6], effect_color2=[0, 0, 0, 0.4], distance=(2, 2))])
    missed["children"][0]["active"] = False
    return {"object": with_layer(obj("RunnerScreen", id="screen", components=[
        comp("RunnerScreen", lbTime=ref("time"), cue=ref("cue"), cueArrow=ref("cue_arrow"), lbCue=ref("cue_text"),
             warning=ref("warning"), warningChip=ref("warning_chip"), warningIcon=ref("warning_icon"),
             lbWarning=ref("warning_text"), warningBar=ref("warning_bar"),
             glint=ref("glint"), glintSprite=ref("glint_sprite"), hitFlash=ref("hit_flash"),
             lbShot=ref("shot_text"), hint=ref("hint")),
        comp("Panel", depth=0)], children=[
        flash,
        countdown((1, 1), (-250, -60)),
        route_cue(),
        *sniper_warning(),
        missed,
        runner_hint(),
        joystick(),
        leave_button("RunnerScreen"),
    ]), LAYER_UI)}


def sniper_screen():
    view, cross = size("scope_view"), size("crosshair")
    bar = 3000  # the black beside the scope's circle, wide enough for any screen
    scope = obj("CrossHair", id="crosshair", active=False, children=[
        obj("Mask", components=[sprite_comp("ScopeMask", view, view, color("scope_mask"), 1, kind="Simple")]),
        obj("Left", (-view / 2, 0), [sprite_comp("White", bar, 3000, color("scope_mask"), 1, kind="Simple",
                                                  pivot="Right")]),
        obj("Right", (view / 2, 0), [sprite_comp("White", bar, 3000, color("scope_mask"), 1, kind="Simple",
                                                  pivot="Left")]),
        obj("Top", (0, view / 2), [sprite_comp("White", view, 2000, color("scope_mask"), 1, kind="Simple",
                                               pivot="Bottom")]),
        obj("Bottom", (0, -view / 2), [sprite_comp("White", view, 2000, color("scope_mask"), 1, kind="Simple",
                                                   pivot="Top")]),
        obj("Lines", components=[sprite_comp("Crosshair", cross, cross, color("crosshair"), 2, kind="Simple")]),
    ])
    # Over the middle, under the crosshair, outliving the scope's lowering after the shot.
    miss = text("Miss", "MISS", size("heading"), color("danger"), 3, (0, -150), id="miss", effect="Shadow",
                effect_color=[0, 0, 0, 0.7], distance=(0, -3))
    miss["active"] = False
    # The whole screen aims: a drag anywhere turns the rifle.
    pad = obj("TouchPad", components=[
        comp("UiCollider", autoSize=False, size=[6000, 3000]),
        comp("TouchPad", sensitivity=THEME["touchpad_sensitivity"])])
    return {"object": with_layer(obj("SniperScreen", id="screen", components=[
        comp("SniperScreen", lbTime=ref("time"), textHuongDan=ref("guide"), crossHair=ref("crosshair"),
             lbMiss=ref("miss")),
        comp("Panel", depth=0)], children=[
        pad,
        scope,
        miss,
        countdown(),
        leave_button("SniperScreen"),
        obj("Guide", components=[comp("Anchor", point=[0.5, 0], offset=[0, 150])], children=[
            text("Text", "Press and hold to raise the scope, release to fire", size("body"), color("text"), 2,
                 id="guide", effect="Shadow", effect_color=[0, 0, 0, 0.6], distance=(0, -3)),
        ]),
    ]), LAYER_UI)}


def backdrop_3d():
    """What the first scene's own camera shows behind the UI (and behind popups, which hide the
    HUD): a deep gradient with soft lights, placed 10 units in front of that camera and scaled so
    that 1080 units span its 60-degree view."""
    k = round(2 * 10 * math.tan(math.radians(30)) / 1080, 6)
    glow = lambda name, pos, w, tint: obj(name, pos, [sprite_comp("Glow", w, w * 0.7, tint, 1, kind="Simple")])
    return {"object": {"name": "Backdrop", "position": [0, 1, 0], "scale": [k, k, k],
                       "components": [comp("Panel", depth=-10)], "children": [
        obj("Gradient", components=[sprite_comp("Gradient", 2800, 1200, color("backdrop_top"), 0, kind="Simple")]),
        glow("LightBlue", (-700, 260), 1500, color("secondary")[:3] + [0.16]),
        glow("LightGold", (780, -200), 1300, color("gold")[:3] + [0.10]),
        glow("LightGreen", (-200, -420), 1100, color("primary")[:3] + [0.07]),
        obj("Mark", (760, 160), [sprite_comp("Crosshair", 900, 900, [1, 1, 1, 0.05], 2, kind="Simple")]),
    ]}}


def debug_overlay():
    """The debug overlay's frame rate in the lower left, shown while the overlay (F1) is on; it
    counts frames all the while, so it has a rate to show the moment it appears."""
    label = text("Rate", "FPS: 30", size("small"), color("text"), 2, (24, 24), id="fps_text", pivot="BottomLeft",
                 align="Left", effect="Shadow", effect_color=[0, 0, 0, 0.8], distance=(2, -2))
    label["active"] = False
    return with_layer(obj("DebugOverlay", components=[
        comp("Panel", depth=900), comp("Anchor", point=[0, 0], offset=[0, 0]),
        comp("FpsLabel", label=ref("fps_text")), comp("ShowWithDebugOverlay", target=ref("fps_text"))],
        children=[label]), LAYER_UI)


def gui_root():
    """The UI that lives for the whole run: the GUI manager, the HUD camera and the screens."""
    return {"object": {"name": "GUI", "layer": LAYER_UI, "position": [0, 1000, 0], "components": [
        comp("GUIManager", hudCamera=ref("hud_camera"), screenResolution=ref("span"))], "children": [
        {"id": "hud_camera", "name": "HUD Camera", "layer": LAYER_UI, "position": [0, 0, -10], "components": [
            comp("Camera", orthographic=True, orthographicSize=1, nearClipPlane=0.3, farClipPlane=100,
                 depth=1, cullingMask=[LAYER_UI], clearDepthOnly=True),
            comp("UiCamera", eventMask=[LAYER_UI])]},
        {"name": "UI Root", "layer": LAYER_UI, "components": [comp("UiRoot")], "children": [
            {"id": "span", "name": "ScreenResolution", "layer": LAYER_UI, "components": [comp("ScreenSpan")]},
            {"id": "container", "name": "ScreenContainer", "layer": LAYER_UI, "components": [
                comp("ScreenManager", ScreenContainer=ref("container"))]},
            debug_overlay(),
        ]},
    ]}}


def popup_root():
    """The scene's popups: their camera above the HUD's, and the popup manager below it."""
    return {"object": {"name": "PopupRoot", "layer": LAYER_POPUP, "position": [0, 1000, -10], "components": [
        comp("Camera", orthographic=True, orthographicSize=1, nearClipPlane=0.3, farClipPlane=100, depth=2,
             cullingMask=[LAYER_POPUP], clearDepthOnly=True),
        comp("UiCamera", eventMask=[LAYER_POPUP])], "children": [
        {"name": "Popup UI Root", "layer": LAYER_POPUP, "position": [0, 0, 10], "components": [comp("UiRoot")],
         "children": [{"name": "PopupManager", "layer": LAYER_POPUP, "components": [comp("PopupManager")]}]},
    ]}}


def list_gallery():
    """The gallery of the recycling lists (scene "ListGallery"): a grid, a page grid that snaps
    to its pages, and an expandable list of runs, each over a few thousand rows. Its own camera
    draws it; ListGallery fills the lists."""
    cells = [color("cell_%d" % i) for i in range(1, 7)]
    card_w, card_h, top = 560, 800, -40

    def cell(id, w):
        return obj("Cell", id=id, active=False, components=[
            comp("Widget", width=w, height=w, depth=1), comp("UiCollider"), comp("DragScrollView"),
            comp("WrapListItem")], children=[
            obj("Face", components=[sprite_comp("Panel", w, w, [1, 1, 1, 1], 3, borderScale=0.5)]),
            obj("Shine", (0, w / 4), [sprite_comp("Glow", w, w / 2, [1, 1, 1, 0.12], 4, kind="Simple")]),
            text("Number", "1", size("heading"), color("text"), 5, (0, -4), effect="Shadow",
                 effect_color=[0, 0, 0, 0.35], distance=(0, -3)),
            obj("Star", (w / 2 - 26, w / 2 - 26), [sprite_comp("IconStar", 26, 26, [1, 1, 1, 0.55], 5,
                                                             kind="Simple")]),
        ])

    # Each view sits at its holder's origin: the lists spring their panels to positions measured
    # from there (page positions, the first item).
    grid_view = obj("GridView", id="grid_view", components=[
        comp("Panel", depth=2, clipping=1, baseClipRegion=[0, 0, 500, 660], clipSoftness=[0, 10]),
        comp("ScrollView", movement=1),
        comp("WrapList", scrollView=ref("grid_view"), sampleItem=ref("grid_cell"), WrapType=1, ItemWidth=164,
             ItemHeight=164, NumCell=3, PreparePage=2)], children=[cell("grid_cell", 150)])

    page_view = obj("PageView", id="page_view", components=[
        comp("Panel", depth=2, clipping=1, baseClipRegion=[0, 0, 468, 468], clipSoftness=[10, 0]),
        comp("ScrollView", movement=0),
        comp("WrapList", scrollView=ref("page_view"), sampleItem=ref("page_cell"), WrapType=2, ItemWidth=156,
             ItemHeight=156, NumCell=3),
        comp("PageListCenter")], children=[cell("page_cell", 142)])
    page_controls = [
        text("Page", "Page 1 / 200", size("body"), color("text"), 5, (0, top - 300), id="page_label"),
        button("Prev", "<", color("neutral"), call("page_view", "WrapList", "SpringPageLeft"), 110, 90, 6,
               (-190, top - 300)),
        button("Next", ">", color("neutral"), call("page_view", "WrapList", "SpringPageRight"), 110, 90, 6,
               (190, top - 300)),
    ]

    row_w = 500
    detail = obj("Detail", (0, -118), id="row_detail", children=[
        obj("Back", components=[sprite_comp("Panel", row_w, 124, color("row_detail"), 3, borderScale=0.5)]),
        text("Text", "", size("small") - 4, color("text_dim"), 6, (-row_w / 2 + 24, 0), bold=False,
             wrap=row_w - 48, align="Left", pivot="Left"),
    ])
    detail["scale"] = [1, 0, 1]
    row = obj("Row", id="run_row", active=False, components=[
        comp("Widget", width=row_w, height=100, depth=1), comp("UiCollider"),
        comp("Toggle", group=15, optionCanBeNone=True, activeSprite=ref("row_edge")),
        comp("DragScrollView"), comp("WrapListExpandItem", ScaleObj=ref("row_detail"))], children=[
        obj("Face", components=[sprite_comp("Panel", row_w, 100, color("row"), 3, borderScale=0.5)]),
        obj("Edge", id="row_edge", components=[sprite_comp("PanelFrame", row_w, 100, color("gold"), 4,
                                                           borderScale=0.5)]),
        obj("Icon", (-row_w / 2 + 44, 0), [sprite_comp("IconRunner", 56, 56, color("primary"), 5, kind="Simple")]),
        text("Title", "Run 1", size("small") + 6, color("text"), 6, (-row_w / 2 + 84, 18), pivot="Left",
             align="Left"),
        text("Subtitle", "", size("small") - 6, color("text_dim"), 6, (-row_w / 2 + 84, -20), pivot="Left",
             align="Left", bold=False),
        detail,
    ])
    run_view = obj("RunView", id="run_view", components=[
        comp("Panel", depth=2, clipping=1, baseClipRegion=[0, 0, 520, 660], clipSoftness=[0, 10]),
        comp("ScrollView", movement=1),
        comp("WrapListExpand", scrollView=ref("run_view"), SampleItem=ref("run_row"), ItemSize=110,
             ItemExtend=134)], children=[row])

    cards = [obj(name, (x, top), children=card(card_w, card_h, 1, title))
             for name, x, title in (("GridCard", -620, "GRID"), ("PageCard", 0, "PAGES"),
                                    ("RunCard", 620, "EXPANDABLE"))]
    ui_root = {"name": "UI Root", "components": [comp("UiRoot"), comp("Panel", depth=0)], "children": [
        backdrop(),
        text("Title", "RECYCLING LISTS", 64, color("text"), 5, (0, 460), effect="Shadow",
             effect_color=[0, 0, 0, 0.5], distance=(0, -4)),
        text("Hint", "3000 cells, 1800 in pages of nine, 2000 runs: each list moves a few dozen items",
             size("small"), color("text_dim"), 5, (0, 400), bold=False),
        *cards, obj("Grid", (-620, top - 40), children=[grid_view]), obj("Pages", (0, top + 20), children=[page_view]),
        *page_controls, obj("Runs", (620, top - 40), children=[run_view]),
    ]}
    camera = {"name": "Gallery Camera", "position": [0, 0, -10], "components": [
        comp("Camera", orthographic=True, orthographicSize=1, nearClipPlane=0.3, farClipPlane=100, depth=1,
             cullingMask=[LAYER_UI], clearDepthOnly=False, backgroundColor=color("backdrop_bottom")),
        comp("UiCamera", eventMask=[LAYER_UI])]}
    root = {"name": "ListGallery", "position": [0, 1000, 0], "components": [
        comp("ListGallery", grid=ref("grid_view"), pages=ref("page_view"),
             pageLabel=ref("page_label"), expand=ref("run_view"), gridRows=3000, pageRows=1800,
             expandRows=2000, expandedRow=1, palette=cells)], "children": [camera, ui_root]}
    return {"object": with_layer(root, LAYER_UI)}


# Scenes made here: content/scenes/<name>.scene.json
SCENES = {
    "ListGallery": {"settings": {}, "objects": [{"template": "GUI/Gallery/ListGallery"}]},
}


TEMPLATES = {
    "GUI/GUI": gui_root,
    "GUI/Backdrop": backdrop_3d,
    "GUI/PopupRoot": popup_root,
    "GUI/Popup/PopupKetQua": popup_ket_qua,
    "GUI/Popup/PopupConfirm": popup_confirm,
    "GUI/Popup/PopupYesNo": popup_yes_no,
    "GUI/Popup/PopupNetworkLoading": popup_network_loading,
    "GUI/Popup/PopupNetworkError": popup_network_error,
    "GUI/Popup/PopupSystemNotify": popup_system_notify,
    "GUI/Popup/PopupTooltip": popup_tooltip,
    "GUI/Gadget/GadgetPanelTop": gadget_top,
    "GUI/Gadget/GadgetPanelBot": gadget_bot,
    "GUI/Screens/SplashScreen": splash_screen,
    "GUI/Screens/SelectRoleScreen": select_role_screen,
    "GUI/Screens/RunnerScreen": runner_screen,
    "GUI/Screens/SniperScreen": sniper_screen,
    "GUI/Screens/RunsScreen": runs_screen,
    "GUI/Gallery/ListGallery": list_gallery,
}


def popup_layers(t):
    with_layer(t["object"], t["object"].get("layer", LAYER_POPUP))
    return t


# --- main ----------------------------------------------------------------------------------


def main():
    make_sprites()
    write_atlas("Atlases/Round")
    for path, make in TEMPLATES.items():
        t = make()
        if path.startswith("GUI/Popup/"):
            popup_layers(t)
        full = os.path.join(RESOURCES, path + ".tpl.json")
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            json.dump(t, f, indent=1)
            f.write("\n")
    scenes = os.path.join(os.path.dirname(RESOURCES), "scenes")
    for name, scene in SCENES.items():
        with open(os.path.join(scenes, name + ".scene.json"), "w") as f:
            json.dump(scene, f, indent=1)
            f.write("\n")
    print("wrote Atlases/Round (%d sprites), %d templates and %d scenes" % (len(SPRITES), len(TEMPLATES),
                                                                           len(SCENES)))


if __name__ == "__main__":
    main()
