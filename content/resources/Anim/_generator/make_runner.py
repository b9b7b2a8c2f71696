#!/usr/bin/env python3
"""The runner's figure and clips, written as content files.

Writes, under content/resources/:
  Prefabs/Runner.tpl.json      the runner template: navigation agent, capsule collider, runner
                               body, animation player, blob shadow, and a low-poly articulated
                               figure (head, torso, arms with forearms, legs with shins and feet)
                               of boxes
  Anim/Runner/Default.anim.json  standing and breathing (clip "Default", looping)
  Anim/Runner/Run.anim.json      a running stride (clip "Run", looping)
  Anim/Runner/Die.anim.json      buckling and falling backwards (clip "Die", held at its end)

Deterministic: the same script writes the same bytes. `--check` compares instead of writing and
exits 1 when a committed file differs (the content test runs it).

Conventions of the engine: +Y up, +Z forward, Euler degrees applied Z, X, Y. A positive X angle
swings a hanging limb backwards and tips an upright one forwards.
"""
import json
import sys
from pathlib import Path

RESOURCES = Path(__file__).resolve().parents[2]

# --- the figure --------------------------------------------------------------------------------

SHIRT = "#c8442c"
PANTS = "#2f3b5a"
SKIN = "#e0ac82"
DARK = "#262626"
CAP = "#3d5f2e"

# Collider and movement of every runner body (the player's, the replayed one and the decoys).
CAPSULE = {"radius": 0.3, "height": 1.95, "center": [0, 0.875, 0]}  # from 0.1 below the feet to the head
AGENT = {"speed": 5, "acceleration": 20, "angularSpeed": 720, "stoppingDistance": 0, "radius": 0.3,
         "height": 1.8, "baseOffset": 0, "moveInPhysicsSteps": True}


def part(name, pivot, size=None, center=(0, 0, 0), color=None, children=()):
    """A joint at `pivot` (in its parent) that draws a box of `size` around `center`."""
    o = {"name": name, "position": list(pivot)}
    if size:
        o["components"] = [{"type": "MeshRenderer", "fields": {
            "shape": "box", "size": list(size), "center": list(center),
            "sharedMaterials": [{"color": color}]}}]
    if children:
        o["children"] = list(children)
    return o


def arm(side):
    s = -1 if side == "L" else 1
    return part("Arm" + side, (0.27 * s, 0.47, 0), (0.11, 0.30, 0.12), (0, -0.14, 0), SHIRT, [
        part("Forearm" + side, (0, -0.29, 0), (0.10, 0.27, 0.10), (0, -0.13, 0), SKIN, [
            part("Hand" + side, (0, -0.27, 0), (0.09, 0.09, 0.09), (0, -0.03, 0), SKIN)])])


def leg(side):
    s = -1 if side == "L" else 1
    return part("Thigh" + side, (0.1 * s, -0.04, 0), (0.15, 0.44, 0.17), (0, -0.21, 0), PANTS, [
        part("Shin" + side, (0, -0.43, 0), (0.13, 0.42, 0.14), (0, -0.2, 0), PANTS, [
            part("Foot" + side, (0, -0.42, 0), (0.13, 0.07, 0.27), (0, -0.02, 0.06), DARK)])])


def figure():
    torso = part("Torso", (0, 0.07, 0), (0.40, 0.50, 0.24), (0, 0.25, 0), SHIRT, [
        part("Head", (0, 0.54, 0), (0.22, 0.25, 0.23), (0, 0.15, 0), SKIN, [
            part("Cap", (0, 0.28, 0.02), (0.24, 0.07, 0.27), (0, 0, 0), CAP)]),
        arm("L"), arm("R")])
    hips = part("Hips", (0, 0.94, 0), (0.34, 0.16, 0.21), (0, 0, 0), PANTS, [torso, leg("L"), leg("R")])
    return part("Figure", (0, 0, 0), children=[hips])


def template():
    return {"object": {
        "name": "Runner", "layer": "Runner",
        "components": [
            {"type": "NavAgent", "fields": AGENT},
            {"type": "CapsuleCollider", "fields": CAPSULE},
            {"type": "BaseRunner", "fields": {"speed": 5, "turnRate": 5}},
            {"type": "AnimationPlayer", "fields": {
                "clips": ["Anim/Runner/Default", "Anim/Runner/Run", "Anim/Runner/Die"],
                "playAutomatically": True, "defaultClip": "Default"}},
            # The soft patch at the feet when the sun's shadows are blobs (drawing only).
            {"type": "BlobShadow", "fields": {"size": [0.9, 0.9]}},
        ],
        "children": [figure()]}}

# --- the clips ---------------------------------------------------------------------------------

PATHS = {
    "Figure": "Figure", "Hips": "Figure/Hips", "Torso": "Figure/Hips/Torso", "Head": "Figure/Hips/Torso/Head",
    "ArmL": "Figure/Hips/Torso/ArmL", "ArmR": "Figure/Hips/Torso/ArmR",
    "ForearmL": "Figure/Hips/Torso/ArmL/ForearmL", "ForearmR": "Figure/Hips/Torso/ArmR/ForearmR",
    "ThighL": "Figure/Hips/ThighL", "ThighR": "Figure/Hips/ThighR",
    "ShinL": "Figure/Hips/ThighL/ShinL", "ShinR": "Figure/Hips/ThighR/ShinR",
    "FootL": "Figure/Hips/ThighL/ShinL/FootL", "FootR": "Figure/Hips/ThighR/ShinR/FootR",
}


def track(node, prop, keys):
    return {"path": PATHS[node], "property": prop,
            "keys": [{"t": round(t, 4), "value": [round(v, 3) for v in value]} for t, value in keys]}


def rot(node, keys):
    return track(node, "localRotation", keys)


def pos(node, keys):
    return track(node, "localPosition", keys)


def pitch(values, times):
    return [(t, (v, 0, 0)) for t, v in zip(times, values)]


def default_clip():
    t = [0, 1.0, 2.0]
    return {"name": "Default", "length": 2.0, "loop": True, "tracks": [
        pos("Hips", [(0, (0, 0.94, 0)), (1.0, (0, 0.93, 0)), (2.0, (0, 0.94, 0))]),
        rot("Torso", pitch([1, 3, 1], t)),
        rot("Head", [(0, (0, 0, 0)), (0.7, (-2, 8, 0)), (1.4, (0, -5, 0)), (2.0, (0, 0, 0))]),
        rot("ArmL", [(0, (2, 0, -6)), (1.0, (3, 0, -8)), (2.0, (2, 0, -6))]),
        rot("ArmR", [(0, (2, 0, 6)), (1.0, (3, 0, 8)), (2.0, (2, 0, 6))]),
        rot("ForearmL", pitch([-12, -16, -12], t)),
        rot("ForearmR", pitch([-12, -16, -12], t)),
        rot("ThighL", [(0, (0, 0, -3))]), rot("ThighR", [(0, (0, 0, 3))]),
        rot("ShinL", pitch([0], [0])), rot("ShinR", pitch([0], [0])),
    ]}


def run_clip():
    # One stride of both legs in 0.6 s: at 5 units per second about 1.5 units per step.
    t = [0, 0.15, 0.3, 0.45, 0.6]
    thigh = [-42, -5, 34, 5, -42]
    shin = [12, 22, 30, 88, 12]
    half = lambda v: v[2:4] + v[0:3]  # the other leg, half a stride later
    arm = [34, 5, -38, -5, 34]
    return {"name": "Run", "length": 0.6, "loop": True, "tracks": [
        pos("Hips", [(0, (0, 0.9, 0)), (0.075, (0, 0.96, 0)), (0.15, (0, 0.93, 0)), (0.3, (0, 0.9, 0)),
                     (0.375, (0, 0.96, 0)), (0.45, (0, 0.93, 0)), (0.6, (0, 0.9, 0))]),
        rot("Hips", [(0, (0, 8, 0)), (0.3, (0, -8, 0)), (0.6, (0, 8, 0))]),
        rot("Torso", [(0, (12, -6, 0)), (0.3, (12, 6, 0)), (0.6, (12, -6, 0))]),
        rot("Head", pitch([-8, -8], [0, 0.6])),
        rot("ThighL", pitch(thigh, t)), rot("ThighR", pitch(half(thigh), t)),
        rot("ShinL", pitch(shin, t)), rot("ShinR", pitch(half(shin), t)),
        rot("FootL", pitch([-10, 0, 10, 20, -10], t)), rot("FootR", pitch(half([-10, 0, 10, 20, -10]), t)),
        rot("ArmL", [(ti, (v, 0, -10)) for ti, v in zip(t, arm)]),
        rot("ArmR", [(ti, (v, 0, 10)) for ti, v in zip(t, half(arm))]),
        rot("ForearmL", pitch([-80, -70, -95, -70, -80], t)),
        rot("ForearmR", pitch(half([-80, -70, -95, -70, -80]), t)),
    ]}


def die_clip():
    # Hit: the knees give, the body folds, then it falls on its back and lies still.
    return {"name": "Die", "length": 1.1, "loop": False, "tracks": [
        rot("Figure", [(0, (0, 0, 0)), (0.3, (-8, 0, 0)), (0.8, (-88, 0, 0)), (0.95, (-84, 0, 0)),
                       (1.1, (-88, 0, 0))]),
        pos("Figure", [(0, (0, 0, 0)), (0.3, (0, -0.12, 0)), (0.8, (0, 0.14, 0)), (1.1, (0, 0.13, 0))]),
        pos("Hips", [(0, (0, 0.94, 0)), (0.3, (0, 0.86, 0)), (1.1, (0, 0.9, 0))]),
        rot("Torso", pitch([0, 25, -5, 0], [0, 0.3, 0.8, 1.1])),
        rot("Head", pitch([0, 20, -20, -10], [0, 0.3, 0.85, 1.1])),
        rot("ThighL", pitch([0, -35, -15, -8], [0, 0.3, 0.8, 1.1])),
        rot("ThighR", pitch([0, -20, -30, -20], [0, 0.3, 0.8, 1.1])),
        rot("ShinL", pitch([0, 60, 20, 10], [0, 0.3, 0.8, 1.1])),
        rot("ShinR", pitch([0, 45, 35, 30], [0, 0.3, 0.8, 1.1])),
        rot("ArmL", [(0, (0, 0, 0)), (0.3, (-40, 0, -20)), (0.8, (-150, 0, -60)), (1.1, (-160, 0, -70))]),
        rot("ArmR", [(0, (0, 0, 0)), (0.3, (-30, 0, 25)), (0.8, (-120, 0, 50)), (1.1, (-135, 0, 55))]),
        rot("ForearmL", pitch([0, -40, -10, -5], [0, 0.3, 0.8, 1.1])),
        rot("ForearmR", pitch([0, -50, -20, -15], [0, 0.3, 0.8, 1.1])),
    ]}

# --- output ------------------------------------------------------------------------------------


def outputs():
    return {
        "Prefabs/Runner.tpl.json": template(),
        "Anim/Runner/Default.anim.json": default_clip(),
        "Anim/Runner/Run.anim.json": run_clip(),
        "Anim/Runner/Die.anim.json": die_clip(),
    }


def text(value):
    return json.dumps(value, indent=1) + "\n"


def main(argv):
    check = "--check" in argv
    if any(a not in ("--check",) for a in argv):
        print("usage: make_runner.py [--check]", file=sys.stderr)
        return 2
    stale = []
    for rel, value in outputs().items():
        path = RESOURCES / rel
        want = text(value)
        if check:
            if not path.exists() or path.read_text() != want:
                stale.append(rel)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(want)
    if check and stale:
        print("make_runner.py: out of date: " + ", ".join(stale) + " (run content/resources/Anim/_generator/make_runner.py)")
        return 1
    print("make_runner.py: " + ("checked" if check else "wrote") + " " + str(len(outputs())) + " files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
