#!/usr/bin/env python3
"""The level's surface textures and the game's icon, written as PNG files.

Writes, under content/resources/:
  Textures/Grass.png     meadow: two greens in patches, blades as fine speckle, a few dry flecks
  Textures/Dirt.png      trodden path: tan earth with pebbles
  Textures/Rock.png      grey stone with dark cracks and lichen
  Textures/Concrete.png  cast concrete: fine grain, stains, formwork seams and tie holes
  Textures/Wood.png      boards: four planks with grain, joints and gaps (covers, bridge)
  Textures/Water.png     rippled water, dark green-blue with pale crests
  Icons/Longshot.png     the window and desktop icon (256 x 256, with alpha)
  Effects/Vignette.png   a round view's mask: clear inside, fading to opaque white at the rim
                         (tinted by whoever draws it; with alpha)

Every texture tiles: the noise behind it repeats exactly over the image. Deterministic: one
seeded generator per image and integer pixel values, so the same script writes the same pixels.
`--check` decodes the committed files and exits 1 when their pixels differ from what it would
write (a test runs it); PNG bytes are not compared, so another zlib cannot fail the check.

Standard library only (no imaging package on the build machines).
"""
import math
import random
import struct
import sys
import zlib
from pathlib import Path

RESOURCES = Path(__file__).resolve().parents[2]
SIZE = 256

# --- noise -------------------------------------------------------------------------------------


def smooth(t):
    return t * t * (3 - 2 * t)


def value_noise(rng, size, px, py):
    """One octave of periodic value noise over a size x size image: a px by py lattice of random
    values, interpolated smoothly. Returns rows of floats in 0..1."""
    lattice = [[rng.random() for _ in range(px)] for _ in range(py)]
    xs = []
    for x in range(size):
        f = x * px / size
        i = int(f)
        xs.append((i % px, (i + 1) % px, smooth(f - i)))
    out = []
    for y in range(size):
        f = y * py / size
        j = int(f)
        ty = smooth(f - j)
        r0, r1 = lattice[j % py], lattice[(j + 1) % py]
        row = []
        for i0, i1, tx in xs:
            a = r0[i0] + (r0[i1] - r0[i0]) * tx
            b = r1[i0] + (r1[i1] - r1[i0]) * tx
            row.append(a + (b - a) * ty)
        out.append(row)
    return out


def fbm(rng, size, px, py, octaves, gain=0.5):
    """Octaves of value noise, each twice as fine and `gain` as strong; normalised to 0..1."""
    total = [[0.0] * size for _ in range(size)]
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        n = value_noise(rng, size, px << o, py << o)
        for y in range(size):
            t, r = total[y], n[y]
            for x in range(size):
                t[x] += r[x] * amp
        norm += amp
        amp *= gain
    return [[v / norm for v in row] for row in total]


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def to_bytes(rgb):
    return [int(round(clamp01(c) * 255)) for c in rgb]


def wrapped_disc(img, cx, cy, radius, colour, strength):
    """Blends a soft disc into a tiling image (it wraps around the edges)."""
    r = int(math.ceil(radius)) + 1
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            d = math.sqrt(dx * dx + dy * dy)
            a = clamp01(radius - d + 0.5) * strength
            if a <= 0:
                continue
            x, y = (cx + dx) % SIZE, (cy + dy) % SIZE
            img[y][x] = mix(img[y][x], colour, a)


# --- textures ----------------------------------------------------------------------------------


def grass():
    rng = random.Random(11)
    patches = fbm(rng, SIZE, 4, 4, 5)
    blades = [[rng.random() for _ in range(SIZE)] for _ in range(SIZE)]
    dark, light = (0.30, 0.45, 0.19), (0.40, 0.55, 0.23)
    img = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            c = mix(dark, light, clamp01((patches[y][x] - 0.2) * 1.6))
            s = 0.88 + 0.2 * blades[y][x]
            row.append((c[0] * s, c[1] * s, c[2] * s))
        img.append(row)
    for _ in range(90):
        wrapped_disc(img, rng.randrange(SIZE), rng.randrange(SIZE), 0.6 + rng.random(), (0.62, 0.60, 0.30),
                     0.5)
    return img


def dirt():
    rng = random.Random(23)
    base = fbm(rng, SIZE, 4, 4, 5)
    grain = [[rng.random() for _ in range(SIZE)] for _ in range(SIZE)]
    dark, light = (0.46, 0.37, 0.25), (0.70, 0.59, 0.42)
    img = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            c = mix(dark, light, clamp01(base[y][x] * 1.4 - 0.2))
            s = 0.92 + 0.14 * grain[y][x]
            row.append((c[0] * s, c[1] * s, c[2] * s))
        img.append(row)
    for _ in range(140):
        g = 0.45 + 0.35 * rng.random()
        wrapped_disc(img, rng.randrange(SIZE), rng.randrange(SIZE), 1.0 + 2.5 * rng.random(),
                     (g, g * 0.95, g * 0.88), 0.8)
    return img


def rock():
    rng = random.Random(37)
    base = fbm(rng, SIZE, 4, 4, 6)
    cracks = fbm(rng, SIZE, 3, 3, 4)
    lichen = fbm(rng, SIZE, 8, 8, 3)
    dark, light = (0.38, 0.36, 0.34), (0.64, 0.62, 0.58)
    img = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            c = mix(dark, light, clamp01(base[y][x] * 1.5 - 0.25))
            ridge = abs(cracks[y][x] - 0.5) * 2  # 0 along the noise's mid-line
            if ridge < 0.06:
                c = mix(c, (0.18, 0.17, 0.16), (0.06 - ridge) / 0.06 * 0.85)
            if lichen[y][x] > 0.66:
                c = mix(c, (0.45, 0.52, 0.28), clamp01((lichen[y][x] - 0.66) * 6) * 0.6)
            row.append(c)
        img.append(row)
    return img


def concrete():
    rng = random.Random(41)
    stains = fbm(rng, SIZE, 2, 2, 4)
    fine = fbm(rng, SIZE, 32, 32, 2)
    img = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            g = 0.60 + 0.12 * (stains[y][x] - 0.5) + 0.10 * (fine[y][x] - 0.5)
            row.append((g, g, g * 1.02))
        img.append(row)
    # Formwork seams every half texture, tie holes in each panel's corners.
    for y in range(SIZE):
        for x in range(SIZE):
            if x % 128 in (0, 1) or y % 128 in (0, 1):
                img[y][x] = mix(img[y][x], (0.35, 0.35, 0.36), 0.6)
    for cy in (24, 104, 152, 232):
        for cx in (24, 104, 152, 232):
            wrapped_disc(img, cx, cy, 2.2, (0.30, 0.30, 0.31), 0.9)
    return img


def wood():
    rng = random.Random(53)
    grain = fbm(rng, SIZE, 2, 16, 4)
    knots = fbm(rng, SIZE, 4, 4, 3)
    planks = 4
    height = SIZE // planks
    tints = [0.85 + 0.3 * rng.random() for _ in range(planks)]
    joints = [rng.randrange(SIZE) for _ in range(planks)]
    dark, light = (0.36, 0.24, 0.14), (0.62, 0.45, 0.27)
    img = []
    for y in range(SIZE):
        p = y // height
        row = []
        for x in range(SIZE):
            # Grain: bands along the board, bent by the noise; a whole number of bands over the
            # image keeps it tiling.
            t = 0.5 + 0.5 * math.sin(2 * math.pi * (36 * y / SIZE + grain[y][x] * 6))
            c = mix(dark, light, 0.35 + 0.45 * t * (0.6 + 0.4 * knots[y][x]))
            c = tuple(v * tints[p] for v in c)
            edge = min(y - p * height, (p + 1) * height - 1 - y)
            if edge < 2:
                c = mix(c, (0.12, 0.08, 0.05), 0.8 if edge == 0 else 0.45)
            if (x - joints[p]) % SIZE in (0, 1):
                c = mix(c, (0.12, 0.08, 0.05), 0.7)
            row.append(c)
        img.append(row)
    for p in range(planks):
        for end in (joints[p] + 6, joints[p] - 6):
            for dy in (height // 4, height * 3 // 4):
                wrapped_disc(img, end % SIZE, p * height + dy, 1.6, (0.2, 0.2, 0.22), 0.9)
    return img


def water():
    rng = random.Random(67)
    warp = fbm(rng, SIZE, 3, 3, 4)
    detail = fbm(rng, SIZE, 8, 8, 3)
    deep, shallow = (0.10, 0.27, 0.36), (0.20, 0.45, 0.52)
    img = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            # Crossing ripple bands whose phase the noise bends; integer wave counts keep it tiling.
            a = 2 * math.pi * (3 * x / SIZE + warp[y][x] * 1.5)
            b = 2 * math.pi * (5 * y / SIZE + warp[x][y] * 1.5)
            ripple = 0.5 + 0.25 * math.sin(a) + 0.25 * math.sin(b)
            c = mix(deep, shallow, clamp01(ripple * 0.7 + detail[y][x] * 0.5 - 0.1))
            if ripple > 0.9:
                c = mix(c, (0.75, 0.86, 0.88), (ripple - 0.9) * 4)
            row.append(c)
        img.append(row)
    return img


def icon():
    """A scope's round view over a runner's course: sky and meadow inside a dark ring, the
    crosshair and a red dot, on a rounded dark square. RGBA."""
    n = SIZE
    img = []
    c = (n - 1) / 2
    for y in range(n):
        row = []
        for x in range(n):
            dx, dy = x - c, y - c
            # Rounded square: distance outside a square of half side 112 with corner radius 40.
            qx, qy = max(abs(dx) - 88, 0), max(abs(dy) - 88, 0)
            square = math.sqrt(qx * qx + qy * qy) - 40
            alpha = clamp01(0.5 - square)
            t = y / n
            rgb = mix((0.10, 0.16, 0.24), (0.05, 0.08, 0.13), t)
            r = math.sqrt(dx * dx + dy * dy)
            inside = clamp01(92 - r + 0.5)
            view = mix((0.55, 0.75, 0.92), (0.80, 0.88, 0.95), t * 1.6) if y < c + 18 else \
                mix((0.38, 0.58, 0.28), (0.28, 0.46, 0.20), (y - c - 18) / 80)
            rgb = mix(rgb, view, inside)
            ring = clamp01(1 - abs(r - 96) / 8 + 0.5)
            rgb = mix(rgb, (0.86, 0.60, 0.20), ring)
            # Crosshair with a gap at the centre, inside the view only.
            if inside > 0 and ((abs(dx) < 2.5 and abs(dy) > 14) or (abs(dy) < 2.5 and abs(dx) > 14)):
                rgb = mix(rgb, (0.08, 0.08, 0.08), inside)
            dot = clamp01(7 - r + 0.5)
            rgb = mix(rgb, (0.90, 0.16, 0.12), dot)
            row.append(rgb + (alpha,))
        img.append(row)
    return img


def vignette():
    """Clear up to 80% of the half side, then a smooth fade to opaque at the rim and beyond."""
    n = SIZE
    c = (n - 1) / 2
    img = []
    for y in range(n):
        row = []
        for x in range(n):
            r = math.sqrt((x - c) ** 2 + (y - c) ** 2) / (n / 2)
            row.append((1.0, 1.0, 1.0, smooth(clamp01((r - 0.8) / 0.2))))
        img.append(row)
    return img


TEXTURES = {
    "Textures/Grass.png": grass,
    "Textures/Dirt.png": dirt,
    "Textures/Rock.png": rock,
    "Textures/Concrete.png": concrete,
    "Textures/Wood.png": wood,
    "Textures/Water.png": water,
    "Icons/Longshot.png": icon,
    "Effects/Vignette.png": vignette,
}

# --- PNG ---------------------------------------------------------------------------------------


def raw_rows(img):
    """8-bit rows (RGB or RGBA, by the pixels' length) and the channel count."""
    channels = len(img[0][0])
    rows = [bytes(v for px in row for v in to_bytes(px)) for row in img]
    return rows, channels


def png_bytes(rows, channels, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    colour_type = 6 if channels == 4 else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = b"".join(b"\x00" + r for r in rows)  # filter "none" on every row
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data, 9)) + \
        chunk(b"IEND", b"")


def png_pixels(data):
    """(width, height, channels, rows) of a PNG this script wrote; None for anything else."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, idat, header = 8, b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not header or header[2] != 8 or header[3] not in (2, 6):
        return None
    width, height, channels = header[0], header[1], 4 if header[3] == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels + 1
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if len(line) != stride or line[0] != 0:
            return None
        rows.append(line[1:])
    return width, height, channels, rows


# --- main --------------------------------------------------------------------------------------


def main(argv):
    check = "--check" in argv
    if any(a != "--check" for a in argv):
        print("usage: make_textures.py [--check]", file=sys.stderr)
        return 2
    stale = []
    for name, make in TEXTURES.items():
        rows, channels = raw_rows(make())
        path = RESOURCES / name
        if check:
            old = png_pixels(path.read_bytes()) if path.exists() else None
            if old != (SIZE, SIZE, channels, rows):
                stale.append(name)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(png_bytes(rows, channels, SIZE, SIZE))
    if check:
        if stale:
            print("make_textures: out of date: " + ", ".join(stale) +
                  " (run content/resources/Textures/_generator/make_textures.py)", file=sys.stderr)
            return 1
        print("make_textures: %d images up to date" % len(TEXTURES))
    else:
        print("make_textures: wrote %d images under %s" % (len(TEXTURES), RESOURCES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
