#!/usr/bin/env python3
"""Synthesises the game's small UI sounds, music loop and gunshot as 22050 Hz mono 16-bit WAVs.

Run from anywhere: python3 make_sounds.py  (writes into the Sound/ folder above this one).
The output is deterministic (fixed noise seed), so regenerating gives identical files.
"""
import math
import os
import random
import struct
import wave

RATE = 22050
HERE = os.path.dirname(os.path.abspath(__file__))
SOUND = os.path.dirname(HERE)
rng = random.Random(1234)


def tone(freq_from, freq_to, seconds, decay=8.0, volume=0.5, shape="sine"):
    """A tone gliding from one frequency to another with an exponential fade."""
    n = int(RATE * seconds)
    out, phase = [], 0.0
    for i in range(n):
        t = i / RATE
        f = freq_from + (freq_to - freq_from) * (i / max(n - 1, 1))
        phase += 2 * math.pi * f / RATE
        env = math.exp(-decay * t) * min(1.0, i / (0.002 * RATE))  # 2 ms attack avoids a click
        s = math.sin(phase) if shape == "sine" else (1.0 if math.sin(phase) >= 0 else -1.0) * 0.6
        out.append(s * env * volume)
    return out


def noise(seconds, decay=20.0, volume=0.8):
    n = int(RATE * seconds)
    return [rng.uniform(-1, 1) * math.exp(-decay * i / RATE) * volume for i in range(n)]


def mix(*parts):
    n = max(len(p) for p in parts)
    return [sum(p[i] for p in parts if i < len(p)) for i in range(n)]


def write(folder, name, samples):
    path = os.path.join(SOUND, folder, name + ".wav")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))


def music_loop(seconds=0.3):
    """A bass pulse whose length is a whole number of cycles, so it loops without a seam."""
    n = int(RATE * seconds)
    base = 110.0 * round(seconds * 110.0) / (seconds * 110.0)  # whole cycles in the loop
    out = []
    for i in range(n):
        t = i / RATE
        beat = 0.5 + 0.5 * math.cos(2 * math.pi * t / seconds)
        out.append(0.35 * beat * math.sin(2 * math.pi * base * t) + 0.1 * math.sin(4 * math.pi * base * t))
    return out


write("Menu", "Button_NormalClick", tone(1800, 1600, 0.04, decay=60))
write("Menu", "Button_Tab", tone(2400, 2200, 0.03, decay=80, volume=0.4))
write("Menu", "Button_OpenOtherPopup", tone(600, 1200, 0.08, decay=20))
write("Menu", "Button_ClosePopup", tone(1200, 600, 0.08, decay=20))
write("Menu", "GUI_Success", tone(523, 523, 0.06, 10) + tone(659, 659, 0.06, 10) + tone(784, 784, 0.08, 12))
write("Menu", "GUI_Failure", tone(392, 392, 0.07, 8, shape="square") + tone(262, 262, 0.1, 10, shape="square"))
write("Menu", "GUI_StartBattle", mix(noise(0.05, 40, 0.4), tone(300, 900, 0.15, decay=6)))
write("Music", "Theme_Battle", music_loop())
write("CHAR", "Sniper_attack_L", mix(noise(0.15, 25, 0.9), tone(120, 60, 0.15, decay=20, volume=0.5)))
