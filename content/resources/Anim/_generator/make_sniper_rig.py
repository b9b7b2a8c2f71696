#!/usr/bin/env python3
"""The player's sniper rig and the rifle's clips, written as content files.

Writes, under content/resources/:
  Prefabs/SniperRig.tpl.json     the rig (Sniper): its recoil tween; the scope camera (the level's
                                 main camera in the sniper role) with the position tween that
                                 slides it to the eyepiece, and the rifle model under it with the
                                 animation player; the kill camera with the bullet model in front
                                 of it, inactive until a kill
  Anim/Rifle/Default.anim.json   the rifle held at rest (clip "Default", looping)
  Anim/Rifle/Reload.anim.json    the bolt worked and the rifle tilted (clip "Reload", once)

The level places the rig under its sniper post, which holds the post's turn towards the course:
the rig's own local rotation is what its limits clamp, so it starts at zero.

Deterministic: the same script writes the same bytes. `--check` compares instead of writing and
exits 1 when a committed file differs (the content test runs it).

Conventions of the engine: +Y up, +Z forward, Euler degrees applied Z, X, Y; a positive X angle
tips the view (or a part) downwards.
"""
import json
import sys
from pathlib import Path

RESOURCES = Path(__file__).resolve().parents[2]

# --- the rig's tunables ----------------------------------------------------------------------

# The camera's local position at full scope (the eyepiece), as the Sniper's PosOnCrosshair.
EYEPIECE = [0.1072, -0.073, 0.573]
SCOPE_SECONDS = 0.25        # the camera's slide to the eyepiece
RECOIL = [0, 0.02, -0.12]   # the rig's kick back, local units
RECOIL_SECONDS = 0.06
# The camera looks a little down onto the course from the post.
CAMERA_PITCH = 6
FIELD_OF_VIEW = 35
KILL_CAMERA_FIELD_OF_VIEW = 40
# 3D cameras leave out the UI layers "UI", "GUIPopup" and "LoadingScreen" (5, 8, 9).
WORLD_LAYERS = 0xFFFFFFFF & ~((1 << 5) | (1 << 8) | (1 << 9))

# --- the rifle -------------------------------------------------------------------------------

METAL = "#2e3238"
METAL_LIGHT = "#4b525c"
WOOD = "#6b4528"
BRASS = "#d9a441"
GLASS = "#7fb3d5"


def mesh(shape, size, color, center=(0, 0, 0)):
    return {"type": "MeshRenderer", "fields": {
        "shape": shape, "size": list(size), "center": list(center), "sharedMaterials": [{"color": color}]}}


def node(name, position=(0, 0, 0), rotation=None, components=(), children=(), **extra):
    o = {"name": name, "position": list(position)}
    if rotation:
        o["rotation"] = list(rotation)
    o.update(extra)
    if components:
        o["components"] = list(components)
    if children:
        o["children"] = list(children)
    return o


def along_z(name, position, radius, length, color):
    """A cylinder lying along +Z (the primitive stands along +Y)."""
    return node(name, position, (90, 0, 0), [mesh("cylinder", (2 * radius, length, 2 * radius), color)])


def rifle():
    bolt = node("Bolt", (0.03, 0.012, -0.05), children=[
        node("Handle", (0.035, 0, 0), components=[mesh("box", (0.07, 0.016, 0.016), METAL_LIGHT)]),
        node("Knob", (0.075, 0, 0), components=[mesh("sphere", (0.03, 0.03, 0.03), METAL)]),
    ])
    model = node("Model", children=[
        node("Stock", (0, -0.035, -0.24), components=[mesh("box", (0.05, 0.1, 0.28), WOOD)]),
        node("Receiver", (0, 0, 0.03), components=[mesh("box", (0.056, 0.07, 0.3), METAL)]),
        node("Grip", (0, -0.07, -0.07), (18, 0, 0), [mesh("box", (0.045, 0.1, 0.05), WOOD)]),
        node("Magazine", (0, -0.075, 0.07), components=[mesh("box", (0.04, 0.08, 0.07), METAL_LIGHT)]),
        along_z("Barrel", (0, 0.01, 0.53), 0.012, 0.7, METAL),
        along_z("Muzzle", (0, 0.01, 0.89), 0.02, 0.05, METAL_LIGHT),
        along_z("Scope", (0, 0.07, 0.04), 0.02, 0.3, METAL),
        along_z("ScopeFront", (0, 0.07, 0.2), 0.028, 0.05, METAL_LIGHT),
        along_z("ScopeBack", (0, 0.07, -0.12), 0.026, 0.04, METAL_LIGHT),
        along_z("Lens", (0, 0.07, -0.141), 0.022, 0.004, GLASS),
        bolt,
    ])
    # Seen through a 35-degree view, so it sits well in front of the eye and at half size.
    return node("Rifle", (0.16, -0.15, 0.62), (0, -4, 0), [
        {"type": "AnimationPlayer", "fields": {
            "clips": ["Anim/Rifle/Default", "Anim/Rifle/Reload"], "playAutomatically": True,
            "defaultClip": "Default"}}], [model], id="gun", scale=[0.5, 0.5, 0.5])


def camera(fov, **fields):
    f = {"fieldOfView": fov, "nearClipPlane": 0.05, "farClipPlane": 1000, "cullingMask": WORLD_LAYERS}
    f.update(fields)
    return {"type": "Camera", "fields": f}


def template():
    scope_camera = node("SniperCamera", rotation=(CAMERA_PITCH, 0, 0), tag="MainCamera", id="scope_camera",
                        components=[
                            camera(FIELD_OF_VIEW),
                            {"type": "TweenPosition", "enabled": False, "fields": {
                                "from": [0, 0, 0], "to": EYEPIECE, "duration": SCOPE_SECONDS, "curve": 3}}],
                        children=[rifle()])
    # It starts at the muzzle's height and is turned towards the victim when it flies.
    kill_camera = node("KillCamera", (0.1, -0.05, 0.9), tag="MainCamera", id="kill_camera", active=False,
                       components=[camera(KILL_CAMERA_FIELD_OF_VIEW)], children=[
                           node("Bullet", (0, -0.05, 0.45), id="bullet", children=[
                               along_z("Case", (0, 0, 0), 0.012, 0.05, BRASS),
                               node("Tip", (0, 0, 0.035), components=[mesh("sphere", (0.022, 0.022, 0.03),
                                                                           "#b87333")])])])
    return {"object": node("SniperPlayer", components=[
        {"type": "Sniper", "fields": {
            "PosOnCrosshair": EYEPIECE, "gun": {"object": "gun"}, "bulletLastHit": {"object": "kill_camera"},
            "shootCamera": {"object": "scope_camera"}, "vienDan": {"object": "bullet"}}},
        {"type": "TweenPosition", "enabled": False, "fields": {
            "from": [0, 0, 0], "to": RECOIL, "duration": RECOIL_SECONDS}}],
        children=[scope_camera, kill_camera])}

# --- the clips -------------------------------------------------------------------------------


def track(path, prop, keys):
    return {"path": path, "property": prop,
            "keys": [{"t": round(t, 4), "value": [round(v, 4) for v in value]} for t, value in keys]}


BOLT_REST = (0.03, 0.012, -0.05)


def default_clip():
    return {"name": "Default", "length": 3.0, "loop": True, "tracks": [
        track("Model", "localRotation", [(0, (0, 0, 0)), (1.5, (0.6, 0.4, 0)), (3.0, (0, 0, 0))]),
        track("Model", "localPosition", [(0, (0, 0, 0)), (1.5, (0, -0.003, 0)), (3.0, (0, 0, 0))]),
        track("Model/Bolt", "localRotation", [(0, (0, 0, 0))]),
        track("Model/Bolt", "localPosition", [(0, BOLT_REST)]),
    ]}


def reload_clip():
    # The rifle tips towards the shooter, the bolt goes up, back, forward and down, the rifle
    # comes back: one second, the length of the reload.
    back = (BOLT_REST[0], BOLT_REST[1], BOLT_REST[2] - 0.07)
    return {"name": "Reload", "length": 1.0, "loop": False, "tracks": [
        track("Model", "localRotation", [(0, (0, 0, 0)), (0.15, (8, -6, 16)), (0.8, (8, -6, 16)),
                                         (1.0, (0, 0, 0))]),
        track("Model", "localPosition", [(0, (0, 0, 0)), (0.15, (-0.02, -0.04, -0.03)),
                                         (0.8, (-0.02, -0.04, -0.03)), (1.0, (0, 0, 0))]),
        track("Model/Bolt", "localRotation", [(0, (0, 0, 0)), (0.2, (0, 0, 0)), (0.3, (0, 0, 65)),
                                              (0.62, (0, 0, 65)), (0.72, (0, 0, 0)), (1.0, (0, 0, 0))]),
        track("Model/Bolt", "localPosition", [(0, BOLT_REST), (0.3, BOLT_REST), (0.45, back), (0.6, BOLT_REST),
                                              (1.0, BOLT_REST)]),
    ]}

# --- output ----------------------------------------------------------------------------------


def outputs():
    return {
        "Prefabs/SniperRig.tpl.json": template(),
        "Anim/Rifle/Default.anim.json": default_clip(),
        "Anim/Rifle/Reload.anim.json": reload_clip(),
    }


def text(value):
    return json.dumps(value, indent=1) + "\n"


def main(argv):
    check = "--check" in argv
    if any(a not in ("--check",) for a in argv):
        print("usage: make_sniper_rig.py [--check]", file=sys.stderr)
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
    if check:
        if stale:
            print("out of date (run make_sniper_rig.py): " + ", ".join(stale), file=sys.stderr)
            return 1
        print("sniper rig content is up to date")
        return 0
    print("wrote " + ", ".join(outputs()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
