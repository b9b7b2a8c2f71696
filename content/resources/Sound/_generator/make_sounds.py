#!/usr/bin/env python3
"""Synthesises every sound of the game as 44.1 kHz mono 16-bit WAV files.

    python3 make_sounds.py            # writes into the Sound/ folder above this one
    python3 make_sounds.py --out DIR  # writes into DIR/Menu, DIR/Music, DIR/CHAR instead

The output is deterministic: every noise source has a fixed seed and only plain floating-point
arithmetic is used, so running it again gives identical files. check_sounds.py beside this file
measures what was written (levels, loop seams, spectra).

Sections: DSP helpers, instruments, UI sounds, role and special sounds, music, main.

Conventions: a sound is a list of floats; one-shots start with a short attack and end in a
fade to exact silence, so nothing clicks when they start or stop. Music is rendered "around a
circle": every note, and the reverb, wraps from the end of the loop to its start, so the last
sample leads into the first as smoothly as any two neighbours inside the loop. Every file is
peak-normalised to -1 dBFS.
"""
import argparse
import math
import os
import random
import struct
import wave

RATE = 44100
TAU = 2.0 * math.pi
PEAK = 10 ** (-1.0 / 20.0)  # -1 dBFS

# --- DSP helpers ---------------------------------------------------------------------------


def silence(seconds):
    return [0.0] * int(round(seconds * RATE))


def add_into(dst, src, at=0, gain=1.0, wrap=False):
    """Adds src into dst from sample `at`; with wrap, what runs past the end continues at 0."""
    n = len(dst)
    if wrap:
        for i, s in enumerate(src):
            dst[(at + i) % n] += s * gain
    else:
        end = min(n, at + len(src))
        for i in range(max(0, -at), end - at):
            dst[at + i] += src[i] * gain
    return dst


def envelope(n, attack, decay=None, release=0.0, sustain=1.0, hold=0.0):
    """Per-sample gain: linear attack, exponential decay towards `sustain` (time constant
    `decay` seconds), hold, then a cosine release to exact zero over the last `release` s."""
    a = max(1, int(attack * RATE))
    r = int(release * RATE)
    out = []
    k = math.exp(-1.0 / (decay * RATE)) if decay else 1.0
    level = 1.0
    for i in range(n):
        if i < a:
            g = i / a
        else:
            level = sustain + (level - sustain) * k
            g = level
        if r and i >= n - r:
            g *= 0.5 + 0.5 * math.cos(math.pi * (i - (n - r)) / r)
        out.append(g)
    if n:
        out[-1] = 0.0
    return out


def tone(freq, seconds, partials=((1, 1.0),), glide_to=None, vibrato=0.0, vib_rate=5.0, phase=0.0):
    """A sum of harmonic partials (ratio, amplitude), optionally gliding exponentially in
    pitch and with vibrato (in semitones). Partials above 18 kHz are left out."""
    n = int(seconds * RATE)
    out = [0.0] * n
    f_end = glide_to if glide_to else freq
    ratio = (f_end / freq) ** (1.0 / max(n - 1, 1))
    for mult, amp in partials:
        if freq * mult > 18000 and f_end * mult > 18000:
            continue
        f = freq * mult
        ph = phase * mult
        for i in range(n):
            fi = f * (ratio ** i)
            if vibrato:
                fi *= 2 ** (vibrato * math.sin(TAU * vib_rate * i / RATE) / 12.0)
            if fi < 18000:
                out[i] += amp * math.sin(ph)
            ph += TAU * fi / RATE
    return out


def saw_partials(count, rolloff=1.0):
    return tuple((k, (1.0 / k) ** rolloff) for k in range(1, count + 1))


def square_partials(count):
    return tuple((k, 1.0 / k) for k in range(1, 2 * count, 2))


def noise(seconds, rng):
    return [rng.uniform(-1.0, 1.0) for _ in range(int(seconds * RATE))]


def biquad(x, kind, freq, q=0.707, gain_db=0.0):
    """RBJ cookbook biquad: lowpass, highpass, bandpass (constant peak), peak."""
    w = TAU * min(freq, RATE * 0.45) / RATE
    cw, sw = math.cos(w), math.sin(w)
    alpha = sw / (2 * q)
    if kind == "lowpass":
        b0, b1, b2 = (1 - cw) / 2, 1 - cw, (1 - cw) / 2
        a0, a1, a2 = 1 + alpha, -2 * cw, 1 - alpha
    elif kind == "highpass":
        b0, b1, b2 = (1 + cw) / 2, -(1 + cw), (1 + cw) / 2
        a0, a1, a2 = 1 + alpha, -2 * cw, 1 - alpha
    elif kind == "bandpass":
        b0, b1, b2 = alpha, 0.0, -alpha
        a0, a1, a2 = 1 + alpha, -2 * cw, 1 - alpha
    elif kind == "peak":
        A = 10 ** (gain_db / 40)
        b0, b1, b2 = 1 + alpha * A, -2 * cw, 1 - alpha * A
        a0, a1, a2 = 1 + alpha / A, -2 * cw, 1 - alpha / A
    else:
        raise ValueError(kind)
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    out = []
    x1 = x2 = y1 = y2 = 0.0
    for s in x:
        y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, s, y1, y
        out.append(y)
    return out


def sweep_lowpass(x, f_from, f_to, q=0.707):
    """A lowpass whose cutoff moves exponentially (updated every 32 samples)."""
    out = []
    n = len(x)
    x1 = x2 = y1 = y2 = 0.0
    coeffs = None
    for i, s in enumerate(x):
        if i % 32 == 0:
            f = f_from * (f_to / f_from) ** (i / max(n - 1, 1))
            w = TAU * min(f, RATE * 0.45) / RATE
            cw, sw = math.cos(w), math.sin(w)
            alpha = sw / (2 * q)
            a0 = 1 + alpha
            coeffs = ((1 - cw) / 2 / a0, (1 - cw) / a0, (1 - cw) / 2 / a0, -2 * cw / a0, (1 - alpha) / a0)
        b0, b1, b2, a1, a2 = coeffs
        y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, s, y1, y
        out.append(y)
    return out


def mul(x, g):
    return [a * b for a, b in zip(x, g)]


def scale(x, k):
    return [a * k for a in x]


def soft_clip(x, drive=1.5):
    t = math.tanh(drive)
    return [math.tanh(drive * s) / t for s in x]


def reverb(x, seconds=1.5, mix=0.25, circular=False, predelay=0.012):
    """A small Schroeder reverb (four combs, two allpasses). With `circular` the input is a
    loop: it is run twice and the second pass kept, so the tail of the end lands in the start."""
    n = len(x)
    src = x + x if circular else x + [0.0] * int(seconds * RATE)
    combs = [0.0297, 0.0371, 0.0411, 0.0437]
    wet = [0.0] * len(src)
    pd = int(predelay * RATE)
    for d in combs:
        m = int(d * RATE)
        g = 10 ** (-3 * d / seconds)
        buf = [0.0] * m
        lp = 0.0
        j = 0
        for i in range(len(src)):
            inp = src[i - pd] if i >= pd else 0.0
            y = buf[j]
            lp = y * 0.7 + lp * 0.3  # damping: highs die first
            buf[j] = inp + lp * g
            wet[i] += y * 0.25
            j += 1
            if j == m:
                j = 0
    for d, g in ((0.005, 0.7), (0.0017, 0.7)):
        m = int(d * RATE)
        buf = [0.0] * m
        j = 0
        for i in range(len(wet)):
            b = buf[j]
            y = -g * wet[i] + b
            buf[j] = wet[i] + g * y
            wet[i] = y
            j += 1
            if j == m:
                j = 0
    if circular:
        return [x[i] * (1 - mix) + wet[n + i] * mix for i in range(n)]
    out = [s * (1 - mix) for s in src]
    for i in range(len(src)):
        out[i] += wet[i] * mix
    return out


def trim_tail(x, floor=1e-4, fade=0.02):
    """Cuts trailing near-silence and fades the last `fade` seconds to exact zero."""
    end = len(x)
    while end > 0 and abs(x[end - 1]) < floor:
        end -= 1
    x = x[:end]
    f = min(len(x), int(fade * RATE))
    for i in range(f):
        x[len(x) - f + i] *= 0.5 + 0.5 * math.cos(math.pi * (i + 1) / f)
    return x


def fade_in(x, seconds=0.002):
    f = max(1, int(seconds * RATE))
    for i in range(min(f, len(x))):
        x[i] *= i / f
    return x


def remove_dc(x):
    mean = sum(x) / len(x)
    return [s - mean for s in x]


def normalise(x, peak=PEAK):
    m = max(abs(s) for s in x)
    return [s * peak / m for s in x] if m > 0 else x


def midi(note):
    return 440.0 * 2 ** ((note - 69) / 12.0)


NOTE = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6, "Gb": 6, "G": 7,
        "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11}


def n(name):
    """'A4' -> frequency."""
    pitch, octave = name[:-1], int(name[-1])
    return midi(12 * (octave + 1) + NOTE[pitch])


# --- instruments ---------------------------------------------------------------------------


def pluck(freq, seconds=0.6, bright=1.0):
    """A soft plucked note: harmonics that die faster the higher they are."""
    n_ = int(seconds * RATE)
    out = [0.0] * n_
    for k in range(1, 7):
        if freq * k > 16000:
            break
        amp = (0.6 ** (k - 1)) * bright ** (k - 1)
        tau = 0.35 / k
        ph = 0.0
        step = TAU * freq * k / RATE
        decay = math.exp(-1.0 / (tau * RATE))
        g = amp
        for i in range(n_):
            out[i] += g * math.sin(ph)
            ph += step
            g *= decay
    return mul(out, envelope(n_, 0.003, release=0.05))


def pad(freqs, seconds, attack=0.4, release=0.6, cutoff=1800.0, rng=None):
    """A warm chord: two slightly detuned saws per note, low-passed, slow attack."""
    n_ = int(seconds * RATE)
    out = [0.0] * n_
    for f in freqs:
        for det, ph in ((0.9966, 0.0), (1.0034, 1.3)):
            add_into(out, tone(f * det, seconds, saw_partials(10, 1.2), phase=ph), 0, 0.18)
    out = biquad(out, "lowpass", cutoff, 0.6)
    return mul(out, envelope(n_, attack, release=release))


def bass_note(freq, seconds, bright=6):
    n_ = int(seconds * RATE)
    x = tone(freq, seconds, saw_partials(bright, 1.4))
    x = soft_clip(x, 1.2)
    return mul(x, envelope(n_, 0.004, decay=0.25, sustain=0.55, release=0.03))


def kick(seconds=0.35, f0=120.0, f1=45.0, click=0.25, rng=None):
    n_ = int(seconds * RATE)
    out = []
    ph = 0.0
    for i in range(n_):
        t = i / RATE
        f = f1 + (f0 - f1) * math.exp(-t / 0.035)
        ph += TAU * f / RATE
        out.append(math.sin(ph) * math.exp(-t / 0.12))
    if rng is not None and click:
        c = biquad(noise(0.006, rng), "highpass", 2500)
        add_into(out, mul(c, envelope(len(c), 0.0005, release=0.004)), 0, click)
    return mul(out, envelope(n_, 0.001, release=0.03))


def snare(rng, seconds=0.25):
    body = tone(185.0, seconds, ((1, 1.0), (1.6, 0.4)))
    body = mul(body, envelope(len(body), 0.001, decay=0.05, sustain=0.0))
    rattle = biquad(noise(seconds, rng), "highpass", 1200)
    rattle = biquad(rattle, "peak", 4000, 1.0, 4.0)
    rattle = mul(rattle, envelope(len(rattle), 0.001, decay=0.09, sustain=0.0, release=0.02))
    return [0.6 * a + 0.7 * b for a, b in zip(body, rattle)]


def hat(rng, seconds=0.05, open_=False):
    x = biquad(biquad(noise(seconds, rng), "highpass", 7000), "peak", 10000, 1.2, 3.0)
    return mul(x, envelope(len(x), 0.0005, decay=0.12 if open_ else 0.018, sustain=0.0, release=0.005))


def shaker(rng, seconds=0.08):
    x = biquad(noise(seconds, rng), "bandpass", 6500, 1.2)
    return mul(x, envelope(len(x), 0.015, decay=0.025, sustain=0.0, release=0.01))


def bell(freq, seconds=0.9):
    """A small bell: inharmonic partials, each with its own decay."""
    n_ = int(seconds * RATE)
    out = [0.0] * n_
    for ratio, amp, tau in ((1.0, 1.0, 0.45), (2.0, 0.5, 0.3), (2.76, 0.35, 0.2), (5.4, 0.2, 0.08)):
        f = freq * ratio
        if f > 17000:
            continue
        step = TAU * f / RATE
        d = math.exp(-1.0 / (tau * RATE))
        g = amp
        ph = 0.0
        for i in range(n_):
            out[i] += g * math.sin(ph)
            ph += step
            g *= d
    return mul(out, envelope(n_, 0.002, release=0.05))


# --- UI sounds -----------------------------------------------------------------------------


def ui_click(freq, seconds, rng, tick=0.15):
    x = tone(freq, seconds, ((1, 1.0), (2, 0.25), (3, 0.08)), glide_to=freq * 0.92)
    x = mul(x, envelope(len(x), 0.0015, decay=seconds / 4, sustain=0.0, release=seconds / 3))
    t = biquad(noise(0.004, rng), "bandpass", 3500, 0.8)
    add_into(x, mul(t, envelope(len(t), 0.0005, release=0.002)), 0, tick)
    return x


def ui_swish(f_from, f_to, seconds, rng):
    """A two-note blip over a breath of filtered noise that rises or falls with it."""
    half = seconds / 2
    a = tone(f_from, half, ((1, 1.0), (2, 0.2)))
    b = tone(f_to, half + 0.05, ((1, 1.0), (2, 0.2)))
    a = mul(a, envelope(len(a), 0.003, decay=0.05, sustain=0.2, release=0.02))
    b = mul(b, envelope(len(b), 0.003, decay=0.06, sustain=0.0, release=0.04))
    out = silence(seconds + 0.1)
    add_into(out, a, 0, 0.5)
    add_into(out, b, int(half * RATE), 0.5)
    breath = sweep_lowpass(noise(seconds, rng), 600 if f_to > f_from else 5000, 5000 if f_to > f_from else 600)
    breath = mul(breath, envelope(len(breath), seconds * 0.5, release=seconds * 0.5))
    add_into(out, breath, 0, 0.12)
    return out


def ui_sounds(rng):
    s = {}
    s["Button_NormalClick"] = ui_click(1300, 0.06, rng)
    s["Button_Tab"] = ui_click(1900, 0.045, rng, tick=0.25)
    s["Button_OpenOtherPopup"] = ui_swish(n("E5"), n("B5"), 0.16, rng)
    s["Button_ClosePopup"] = ui_swish(n("B5"), n("E5"), 0.16, rng)

    ok = silence(1.2)
    for i, name in enumerate(["C5", "E5", "G5", "C6"]):
        add_into(ok, bell(n(name), 0.9), int(i * 0.09 * RATE), 0.5)
    s["GUI_Success"] = reverb(ok, 0.9, 0.2)

    bad = silence(1.1)
    for i, (name, length) in enumerate([("G4", 0.2), ("Eb4", 0.2), ("C4", 0.55)]):
        x = tone(n(name), length, square_partials(6), vibrato=0.08 if length > 0.3 else 0.0)
        x = biquad(x, "lowpass", 1800, 0.7)
        x = mul(x, envelope(len(x), 0.006, decay=0.3, sustain=0.5, release=0.06))
        add_into(bad, x, int(i * 0.18 * RATE), 0.35)
    s["GUI_Failure"] = reverb(bad, 0.8, 0.18)

    start = silence(1.6)
    riser = sweep_lowpass(noise(0.55, rng), 300, 9000, 1.5)
    riser = mul(riser, [((i / (0.55 * RATE)) ** 2) for i in range(len(riser))])
    add_into(start, riser, 0, 0.35)
    lift = tone(n("A3"), 0.55, ((1, 1.0), (2, 0.3)), glide_to=n("A4"))
    add_into(start, mul(lift, envelope(len(lift), 0.3, release=0.01)), 0, 0.25)
    hit_at = int(0.55 * RATE)
    add_into(start, kick(0.5, 150, 40, rng=rng), hit_at, 0.9)
    chord = pad([n("A3"), n("E4"), n("A4"), n("C#5")], 0.9, attack=0.005, release=0.5, cutoff=3000)
    add_into(start, chord, hit_at, 0.7)
    crash = biquad(noise(0.9, rng), "highpass", 4000)
    add_into(start, mul(crash, envelope(len(crash), 0.001, decay=0.25, sustain=0.0, release=0.1)), hit_at, 0.25)
    s["GUI_StartBattle"] = reverb(start, 1.2, 0.22)
    return s


# --- role and special sounds ---------------------------------------------------------------


def gunshot(rng, body_cut=2400.0, boom=55.0, tail=0.9):
    out = silence(1.4)
    crack = biquad(noise(0.012, rng), "highpass", 2000)
    add_into(out, mul(crack, envelope(len(crack), 0.0002, decay=0.003, sustain=0.0, release=0.004)), 0, 1.6)
    body = biquad(noise(0.25, rng), "lowpass", body_cut, 0.9)
    body = mul(body, envelope(len(body), 0.0005, decay=0.035, sustain=0.0, release=0.05))
    add_into(out, body, 0, 1.4)
    snap = biquad(noise(0.08, rng), "bandpass", 1800, 1.2)
    add_into(out, mul(snap, envelope(len(snap), 0.0005, decay=0.015, sustain=0.0, release=0.02)), 0, 1.6)
    low = tone(boom * 2.2, 0.3, ((1, 1.0),), glide_to=boom)
    add_into(out, mul(low, envelope(len(low), 0.001, decay=0.06, sustain=0.0, release=0.05)), 0, 0.45)
    # The shot rolling away over open ground: low-passed noise that fades, and two echoes.
    roll = biquad(noise(tail, rng), "lowpass", 700, 0.7)
    roll = mul(roll, envelope(len(roll), 0.02, decay=tail / 3.5, sustain=0.0, release=0.15))
    add_into(out, roll, int(0.03 * RATE), 0.35)
    for delay, g in ((0.19, 0.18), (0.41, 0.09)):
        echo = biquad(body, "lowpass", 900)
        add_into(out, echo, int(delay * RATE), g)
    return soft_clip(out, 1.3)


def footstep(rng, weight=1.0):
    out = silence(0.16)
    thud = tone(95 * weight, 0.08, ((1, 1.0),), glide_to=60 * weight)
    add_into(out, mul(thud, envelope(len(thud), 0.002, decay=0.02, sustain=0.0, release=0.02)), 0, 0.5)
    grit = biquad(noise(0.12, rng), "bandpass", 2200 / weight, 0.8)
    add_into(out, mul(grit, envelope(len(grit), 0.003, decay=0.03, sustain=0.0, release=0.03)), 0, 1.6)
    return out


def body_hit(rng):
    out = silence(0.4)
    thump = tone(140, 0.2, ((1, 1.0), (2, 0.2)), glide_to=55)
    add_into(out, mul(thump, envelope(len(thump), 0.001, decay=0.05, sustain=0.0, release=0.04)), 0, 1.0)
    squelch = sweep_lowpass(noise(0.2, rng), 3000, 400, 2.5)
    add_into(out, mul(squelch, envelope(len(squelch), 0.002, decay=0.05, sustain=0.0, release=0.05)), 0, 1.4)
    return out


def ground_hit(rng):
    out = silence(0.8)
    for k in range(9):  # grains of dirt and stone
        at = int(rng.uniform(0, 0.06) * RATE)
        g = biquad(noise(0.03, rng), "bandpass", rng.uniform(1500, 5000), 1.5)
        add_into(out, mul(g, envelope(len(g), 0.001, decay=0.008, sustain=0.0, release=0.01)), at, 0.8)
    dull = tone(180, 0.12, ((1, 1.0),), glide_to=80)
    add_into(out, mul(dull, envelope(len(dull), 0.001, decay=0.03, sustain=0.0, release=0.03)), 0, 0.6)
    whine = tone(2600, 0.45, ((1, 1.0), (2, 0.1)), glide_to=1500, vibrato=0.3, vib_rate=23)
    add_into(out, mul(whine, envelope(len(whine), 0.01, decay=0.15, sustain=0.0, release=0.08)),
             int(0.02 * RATE), 0.18)
    return reverb(out, 0.6, 0.15)


def death(rng):
    out = silence(1.2)
    # A breath forced out: noise through two falling formants.
    gasp = noise(0.45, rng)
    f1 = sweep_lowpass(biquad(gasp, "bandpass", 700, 3.0), 3000, 800)
    f2 = biquad(gasp, "bandpass", 1500, 4.0)
    voice = [0.7 * a + 0.4 * b for a, b in zip(f1, f2)]
    groan = tone(150, 0.45, saw_partials(12, 1.3), glide_to=95, vibrato=0.25, vib_rate=7)
    groan = biquad(biquad(groan, "peak", 650, 2.0, 9.0), "lowpass", 2200)
    voice = [a + 0.35 * b for a, b in zip(voice, groan)]
    add_into(out, mul(voice, envelope(len(voice), 0.03, decay=0.2, sustain=0.2, release=0.12)), 0, 1.6)
    # The body meets the ground.
    fall = tone(90, 0.35, ((1, 1.0), (1.5, 0.3)), glide_to=45)
    fall = mul(fall, envelope(len(fall), 0.002, decay=0.08, sustain=0.0, release=0.06))
    add_into(out, fall, int(0.42 * RATE), 1.0)
    add_into(out, footstep(rng, 0.7), int(0.42 * RATE), 0.8)
    add_into(out, footstep(rng, 0.8), int(0.55 * RATE), 0.4)
    return reverb(out, 0.7, 0.15)


def scope_zoom(rng):
    out = silence(0.4)
    servo = tone(700, 0.28, ((1, 1.0), (2, 0.5), (3, 0.25)), glide_to=1150, vibrato=0.15, vib_rate=60)
    servo = biquad(servo, "bandpass", 1400, 0.8)
    add_into(out, mul(servo, envelope(len(servo), 0.02, release=0.05)), 0, 0.35)
    click = biquad(noise(0.01, rng), "bandpass", 4200, 2.0)
    add_into(out, mul(click, envelope(len(click), 0.0005, release=0.008)), int(0.29 * RATE), 0.9)
    return out


def bolt(rng):
    out = silence(0.7)
    for at, f, g in ((0.0, 3200, 1.0), (0.07, 2100, 0.6), (0.32, 2800, 0.8), (0.38, 4100, 1.0)):
        clack = biquad(noise(0.05, rng), "bandpass", f, 6.0)
        clack = mul(clack, envelope(len(clack), 0.0005, decay=0.01, sustain=0.0, release=0.015))
        add_into(out, clack, int(at * RATE), g)
    slide = biquad(noise(0.2, rng), "bandpass", 1800, 2.0)
    add_into(out, mul(slide, envelope(len(slide), 0.05, release=0.08)), int(0.1 * RATE), 0.15)
    return reverb(out, 0.4, 0.12)


def aim_warning(rng):
    """The computer sniper has seen the runner: a glassy double ping over a faint shimmer, short
    and high so that it cuts through the battle music."""
    out = silence(0.75)
    add_into(out, bell(2637.0, 0.5), 0, 0.55)
    add_into(out, bell(3951.0, 0.55), int(0.11 * RATE), 0.45)
    shimmer = biquad(noise(0.4, rng), "bandpass", 7500, 3.0)
    add_into(out, mul(shimmer, envelope(len(shimmer), 0.03, release=0.2)), 0, 0.08)
    return reverb(out, 0.5, 0.15)


def role_sounds(rng):
    s = {}
    s["Sniper_attack_L"] = gunshot(rng, body_cut=4200.0)
    s["Sniper_attack_R"] = gunshot(rng, body_cut=3400.0, boom=50.0, tail=1.0)
    s["Sniper_skill_1"] = scope_zoom(rng)
    s["Sniper_skill_2"] = bolt(rng)
    s["Runner_attack_L"] = footstep(rng, 1.0)
    s["Runner_attack_R"] = footstep(rng, 1.08)
    s["Runner_die"] = death(rng)
    s["Hit_Body"] = body_hit(rng)
    s["Hit_Ground"] = ground_hit(rng)
    s["Sniper_aim"] = aim_warning(rng)
    return s


# --- music ---------------------------------------------------------------------------------


def chord_tones(root, quality):
    steps = {"m": (0, 3, 7), "M": (0, 4, 7), "7": (0, 4, 7, 10)}[quality]
    return [root * 2 ** (s / 12.0) for s in steps]


def theme_menu(rng):
    """A calm loop in A minor: pad, plucked arpeggio, soft bass, kick and shaker; 90 BPM."""
    bpm, bars = 90, 8
    beat = int(RATE * 60 / bpm)
    total = beat * 4 * bars
    out = [0.0] * total
    prog = [("A2", "m"), ("F2", "M"), ("C3", "M"), ("G2", "M"), ("A2", "m"), ("F2", "M"), ("G2", "M"),
            ("E2", "M")]
    verb_bus = [0.0] * total
    for bar, (root, q) in enumerate(prog):
        start = bar * 4 * beat
        tones = chord_tones(n(root), q)
        voiced = [f * 2 for f in tones] + [tones[0] * 4]
        add_into(verb_bus, pad(voiced, 4.6 * beat / RATE, attack=0.5, release=1.2, cutoff=2400), start, 0.5,
                 wrap=True)
        # Arpeggio in eighths, up and down the chord two octaves up.
        arp = [tones[0] * 4, tones[1] * 4, tones[2] * 4, tones[0] * 8, tones[2] * 4, tones[1] * 4, tones[0] * 4,
               tones[2] * 2]
        for i, f in enumerate(arp):
            gain = 0.26 if i % 2 == 0 else 0.19
            add_into(verb_bus, pluck(f, 0.7, 1.0), start + i * beat // 2, gain, wrap=True)
        for b in (0, 2):
            add_into(out, bass_note(tones[0], 1.4 * beat / RATE, 5), start + b * beat, 0.26, wrap=True)
            add_into(out, kick(0.3, 100, 45, 0.1, rng), start + b * beat, 0.28, wrap=True)
        for b in range(4):
            add_into(out, shaker(rng), start + b * beat + beat // 2, 0.14, wrap=True)
    wet = reverb(verb_bus, 2.2, 0.35, circular=True)
    return [a + b for a, b in zip(out, wet)]


def theme_battle(rng):
    """A tense loop in D minor: driving bass, drums, string stabs and a lead; 120 BPM."""
    bpm, bars = 120, 8
    beat = int(RATE * 60 / bpm)
    six = beat // 4
    total = beat * 4 * bars
    out = [0.0] * total
    verb_bus = [0.0] * total
    prog = [("D2", "m"), ("D2", "m"), ("Bb1", "M"), ("C2", "M"), ("D2", "m"), ("D2", "m"), ("Bb1", "M"),
            ("A1", "M")]
    accents = [1.0, 0.55, 0.7, 0.55] * 4
    bass_cache = {}
    for bar, (root, q) in enumerate(prog):
        start = bar * 4 * beat
        tones = chord_tones(n(root), q)
        key = round(tones[0], 3)
        if key not in bass_cache:
            note = bass_note(tones[0], 0.9 * six / RATE, 7)
            bass_cache[key] = biquad(note, "lowpass", 900, 0.9)
        for i in range(16):
            octave_up = i in (6, 14)
            f_note = bass_cache[key] if not octave_up else biquad(bass_note(tones[0] * 2, 0.9 * six / RATE, 7),
                                                                   "lowpass", 1200, 0.9)
            add_into(out, f_note, start + i * six, 0.3 * accents[i], wrap=True)
        # Drums: kick on 1 and 3 and the "and" of 3, snare on 2 and 4, closed hats in eighths.
        for pos in (0, 8, 10):
            add_into(out, kick(0.35, 130, 45, 0.4, rng), start + pos * six, 0.55, wrap=True)
        for pos in (4, 12):
            add_into(verb_bus, snare(rng), start + pos * six, 0.45, wrap=True)
        for pos in range(0, 16, 2):
            add_into(out, hat(rng, open_=(pos == 14 and bar % 2 == 1)), start + pos * six, 0.3, wrap=True)
        if bar == 7:  # a snare run back into the top of the loop
            for pos in (13, 14, 15):
                add_into(verb_bus, snare(rng, 0.15), start + pos * six, 0.25 + 0.06 * (pos - 13), wrap=True)
        # String stabs on the off-beats of beats 2 and 4.
        stab_tones = [f * 4 for f in tones] + [tones[0] * 8]
        for pos in (6, 14):
            stab = pad(stab_tones, 0.22, attack=0.01, release=0.12, cutoff=3500)
            add_into(verb_bus, stab, start + pos * six, 0.8, wrap=True)
    # A lead phrase over the second half: (note, start sixteenth from bar 4, length sixteenths).
    phrase = [("D5", 0, 6), ("F5", 6, 2), ("E5", 8, 4), ("D5", 12, 4), ("C5", 16, 6), ("A4", 22, 2),
              ("Bb4", 24, 8), ("A4", 32, 6), ("C5", 38, 2), ("D5", 40, 4), ("F5", 44, 4), ("E5", 48, 8),
              ("Bb4", 56, 4), ("C#5", 60, 4)]
    lead_start = 4 * 4 * beat
    for name, at, length in phrase:
        sec = length * six / RATE
        x = tone(n(name), sec, square_partials(7), vibrato=0.12 if length >= 6 else 0.0, vib_rate=5.5)
        x = biquad(x, "lowpass", 2600, 0.8)
        x = mul(x, envelope(len(x), 0.01, decay=0.4, sustain=0.6, release=min(0.08, sec / 3)))
        add_into(verb_bus, x, lead_start + at * six, 0.3, wrap=True)
    wet = reverb(verb_bus, 1.4, 0.28, circular=True)
    mix = [a + b for a, b in zip(out, wet)]
    return soft_clip(mix, 1.1)


# --- main ----------------------------------------------------------------------------------


def write(folder, name, samples, loop=False):
    """Writes a 16-bit mono WAV. Loops lose their mean (a constant, so the seam is untouched);
    one-shots pass a 20 Hz high-pass instead (no step at either end), lose their silent tail
    and start and end on exact zero."""
    if loop:
        samples = normalise(remove_dc(samples))
    else:
        samples = normalise(fade_in(trim_tail(biquad(samples, "highpass", 20.0, 0.707))))
        samples[0] = 0.0
        samples[-1] = 0.0
    path = os.path.join(folder, name + ".wav")
    os.makedirs(folder, exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(round(s * 32767))))) for s in samples))
    return path


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Synthesises the game's sounds (deterministic).")
    parser.add_argument("--out", default=os.path.dirname(here), help="the Sound folder to write into")
    parser.add_argument("--only", choices=["menu", "char", "music"], help="write one group only")
    args = parser.parse_args()
    written = []
    if args.only in (None, "menu"):
        for name, x in ui_sounds(random.Random(11)).items():
            written.append(write(os.path.join(args.out, "Menu"), name, x))
    if args.only in (None, "char"):
        for name, x in role_sounds(random.Random(23)).items():
            written.append(write(os.path.join(args.out, "CHAR"), name, x))
    if args.only in (None, "music"):
        written.append(write(os.path.join(args.out, "Music"), "Theme_Menu", theme_menu(random.Random(37)), loop=True))
        written.append(write(os.path.join(args.out, "Music"), "Theme_Battle", theme_battle(random.Random(41)), loop=True))
    print("wrote %d sounds into %s" % (len(written), args.out))


if __name__ == "__main__":
    main()
