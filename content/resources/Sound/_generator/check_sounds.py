#!/usr/bin/env python3
"""Measures the game's sounds, since nobody listens to them in CI: format, levels, ends and
loop seams, and a coarse spectrum.

    python3 check_sounds.py            # the Sound folder above this one
    python3 check_sounds.py DIR        # another folder with Menu/, Music/, CHAR/

One line per file; exit status 1 when a file breaks a rule:
  - 44 100 Hz, 16-bit, mono;
  - peak within [-3, -0.5] dBFS (normalised), no sample at full scale; mean below 0.001 for
    loops and 0.005 for one-shots (a short thump is lopsided by nature, and starts and ends
    on zero anyway);
  - one-shots start and end on zero and their first and last millisecond rise and fall no
    faster than the loudest part of the sound;
  - loops (Music/) cross from the last sample to the first no harder than the 99.9th
    percentile of the steps inside the loop, and the second difference at the seam (what a
    click is made of) stays within the same percentile of second differences.
The spectrum columns give the share of energy below 250 Hz, 250 Hz-2 kHz, 2-8 kHz and above
8 kHz, and the spectral centroid, from Hann-windowed FFTs over the whole file.
"""
import cmath
import math
import os
import struct
import sys
import wave

RATE = 44100
BANDS = ((0, 250), (250, 2000), (2000, 8000), (8000, 22050))


def read(path):
    with wave.open(path, "rb") as w:
        fmt = (w.getframerate(), w.getsampwidth(), w.getnchannels())
        raw = w.readframes(w.getnframes())
    count = len(raw) // 2
    return fmt, [v / 32767.0 for v in struct.unpack("<%dh" % count, raw)]


def fft(x):
    n = len(x)
    j = 0
    a = list(x)
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        w = cmath.exp(-2j * math.pi / size)
        for start in range(0, n, size):
            wk = 1
            for k in range(size // 2):
                u = a[start + k]
                v = a[start + k + size // 2] * wk
                a[start + k] = u + v
                a[start + k + size // 2] = u - v
                wk *= w
        size *= 2
    return a


def spectrum(x, size=4096, windows=24):
    """Band shares and centroid from up to `windows` evenly spread Hann-windowed frames."""
    if len(x) < size:
        x = x + [0.0] * (size - len(x))
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / (size - 1)) for i in range(size)]
    starts = sorted({int(k * (len(x) - size) / max(windows - 1, 1)) for k in range(windows)})
    power = [0.0] * (size // 2)
    for s in starts:
        frame = [x[s + i] * hann[i] for i in range(size)]
        spec = fft(frame)
        for k in range(size // 2):
            power[k] += abs(spec[k]) ** 2
    total = sum(power) or 1.0
    hz = [k * RATE / size for k in range(size // 2)]
    shares = [sum(p for p, f in zip(power, hz) if lo <= f < hi) / total for lo, hi in BANDS]
    centroid = sum(p * f for p, f in zip(power, hz)) / total
    return shares, centroid


def percentile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))]


def check(path, loop):
    problems = []
    (rate, width, channels), x = read(path)
    if (rate, width, channels) != (RATE, 2, 1):
        problems.append("format %d Hz, %d bytes, %d channels" % (rate, width, channels))
    peak = max(abs(s) for s in x)
    rms = math.sqrt(sum(s * s for s in x) / len(x))
    mean = sum(x) / len(x)
    peak_db = 20 * math.log10(peak) if peak > 0 else -math.inf
    rms_db = 20 * math.log10(rms) if rms > 0 else -math.inf
    if not -3.0 <= peak_db <= -0.5:
        problems.append("peak %.2f dBFS" % peak_db)
    if any(abs(s) >= 1.0 for s in x):
        problems.append("full-scale samples")
    if abs(mean) > (1e-3 if loop else 5e-3):
        problems.append("mean %.4f" % mean)
    steps = [abs(x[i + 1] - x[i]) for i in range(len(x) - 1)]
    step_limit = percentile(steps, 0.999)
    if loop:
        seam = abs(x[0] - x[-1])
        curv = [abs(x[i + 1] - 2 * x[i] + x[i - 1]) for i in range(1, len(x) - 1)]
        seam_curv = max(abs(x[0] - 2 * x[-1] + x[-2]), abs(x[1] - 2 * x[0] + x[-1]))
        curv_limit = percentile(curv, 0.999)
        if seam > step_limit:
            problems.append("seam step %.4f above %.4f" % (seam, step_limit))
        if seam_curv > curv_limit:
            problems.append("seam click %.4f above %.4f" % (seam_curv, curv_limit))
        ends = "seam %.4f (p99.9 %.4f), click %.4f (p99.9 %.4f)" % (seam, step_limit, seam_curv, curv_limit)
    else:
        ms = RATE // 1000
        loudest = max(steps)
        if x[0] != 0.0 or x[-1] != 0.0:
            problems.append("does not start and end on zero")
        edge = max(steps[:ms] + steps[-ms:])
        if edge > loudest:
            problems.append("edge step %.4f above %.4f" % (edge, loudest))
        ends = "ends 0/0, edge step %.4f (max %.4f)" % (edge, loudest)
    shares, centroid = spectrum(x)
    band = " ".join("%3.0f%%" % (100 * s) for s in shares)
    line = "%-22s %6.2fs peak %6.2f dBFS rms %6.1f dBFS | %s | centroid %5.0f Hz | %s" % (
        os.path.basename(path), len(x) / RATE, peak_db, rms_db, band, centroid, ends)
    return line, problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    failed = 0
    checked = 0
    print("%-22s %7s %15s %14s | <250 -2k -8k >8k" % ("file", "length", "peak", "rms"))
    for folder in ("Menu", "CHAR", "Music"):
        d = os.path.join(root, folder)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if not name.endswith(".wav"):
                continue
            line, problems = check(os.path.join(d, name), loop=(folder == "Music"))
            checked += 1
            print(line)
            for p in problems:
                print("    FAIL: " + p)
            failed += bool(problems)
    print("checked %d sounds, %d with problems" % (checked, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
