#!/usr/bin/env python3
"""The rotation rule of docs/internals.md ("The rule, exactly"), written
from that text alone with numpy, run against the built tool: small 8- and
24-bit pictures turned by several angles must come out of zelvan with
exactly the canvas this model computes, byte for byte.

Usage: documented_rule_model.py ZELVAN DUMP_PIXELS
Exit status 0 when every case agrees, 1 otherwise, 77 (skip) without numpy.
"""
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("skipped: numpy is not installed (apt-get install python3-numpy)")
    sys.exit(77)

ANGLE_FACTOR = -0.017453292519943295
BACKGROUND = 255


def turn(source, degrees):
    """source: uint8 array [H, W, B], scanline 0 first. Returns the canvas
    [nh, nw, B] by the documented rule."""
    H, W, B = source.shape
    theta = degrees * ANGLE_FACTOR
    c = math.cos(theta)
    s = math.sin(theta)
    nw = math.trunc(((W * abs(c)) + (H * abs(s))) + 0.5)
    nh = math.trunc(((W * abs(s)) + (H * abs(c))) + 0.5)
    hw = W * 0.5
    hh = H * 0.5
    x0 = -(nw * 0.5)
    y0 = -(nh * 0.5)

    # Every canvas pixel at once; each numpy operation is one IEEE double
    # operation per element, rounded by itself.
    y = (y0 + np.arange(nh, dtype=np.float64))[:, None]
    x = (x0 + np.arange(nw, dtype=np.float64))[None, :]
    ys = y * s
    yc = y * c
    sx = ((x * c) + ys) + hw
    sy = (yc - (x * s)) + hh
    covered = (sx > -1.0) & (sx < W) & (sy > -1.0) & (sy < H)

    ix = np.where(covered, np.trunc(sx), 0).astype(np.int64)
    iy = np.where(covered, np.trunc(sy), 0).astype(np.int64)
    ix2 = np.where(ix == W - 1, ix, ix + 1)
    iy2 = np.where(iy == H - 1, iy, iy + 1)
    fx = sx - ix
    fx = np.where(fx < 0, 0.0, fx)
    fy = sy - iy
    fy = np.where(fy < 0, 0.0, fy)
    gx = 1 - fx
    gy = 1 - fy

    canvas = np.full((nh, nw, B), BACKGROUND, dtype=np.uint8)
    for k in range(B):
        plane = source[:, :, k].astype(np.float64)
        p00 = plane[iy, ix]
        p01 = plane[iy, ix2]
        p10 = plane[iy2, ix]
        p11 = plane[iy2, ix2]
        top = (p11 * fx) + (p10 * gx)
        bottom = (p01 * fx) + (p00 * gx)
        v = (top * fy) + (bottom * gy)
        canvas[:, :, k] = np.where(covered, np.trunc(v), BACKGROUND).astype(np.uint8)
    return canvas


def write_netpbm(path, source):
    """Writes `source` (scanline 0 = bottom row, bytes in the library's
    memory order: B, G, R for 24 bits) as PGM or PPM, which list rows top
    first and samples as R, G, B."""
    H, W, B = source.shape
    rows = source[::-1]
    if B == 3:
        rows = rows[:, :, ::-1]
    with open(path, "wb") as out:
        out.write(b"P5" if B == 1 else b"P6")
        out.write(b" %d %d 255\n" % (W, H))
        out.write(np.ascontiguousarray(rows).tobytes())


def read_dump(dump_pixels, path):
    data = subprocess.run([dump_pixels, path], check=True, capture_output=True).stdout
    header, _, pixels = data.partition(b"\n")
    w, h, bpp = (int(v) for v in header.split())
    return np.frombuffer(pixels, dtype=np.uint8).reshape(h, w, bpp // 8)


def main():
    zelvan, dump_pixels = (os.path.abspath(p) for p in sys.argv[1:3])
    rng = np.random.default_rng(16)
    ramp = np.add.outer(np.arange(6) * 40, np.arange(7) * 5).astype(np.uint8)[:, :, None]
    pictures = [
        ("8-bit ramp 7 x 6", ramp),
        ("8-bit random 13 x 9", rng.integers(0, 256, (9, 13, 1), dtype=np.uint8)),
        ("24-bit random 11 x 8", rng.integers(0, 256, (8, 11, 3), dtype=np.uint8)),
        ("24-bit random 1 x 5", rng.integers(0, 256, (5, 1, 3), dtype=np.uint8)),
        ("24-bit random 40 x 23", rng.integers(0, 256, (23, 40, 3), dtype=np.uint8)),
    ]
    angles = ["0", "90", "1e-9", "360", "30", "45", "-30", "180", "270", "123.4"]
    failed = 0
    checked = 0
    with tempfile.TemporaryDirectory() as work:
        for name, source in pictures:
            suffix = ".pgm" if source.shape[2] == 1 else ".ppm"
            path = os.path.join(work, "in" + suffix)
            write_netpbm(path, source)
            for angle in angles:
                out = os.path.join(work, "filtered.tif")
                if os.path.exists(out):
                    os.unlink(out)
                run = subprocess.run([zelvan, path, angle], cwd=work, capture_output=True)
                expected = turn(source, float(angle))
                checked += 1
                if run.stdout or not os.path.exists(out):
                    print("FAIL %s at %s: no result (%r)" % (name, angle, run.stdout))
                    failed += 1
                    continue
                got = read_dump(dump_pixels, out)
                if got.shape != expected.shape:
                    print("FAIL %s at %s: canvas %s, the rule gives %s"
                          % (name, angle, got.shape, expected.shape))
                    failed += 1
                elif not np.array_equal(got, expected):
                    diff = np.argwhere(got != expected)
                    print("FAIL %s at %s: %d bytes differ, first at %s: %d, the rule gives %d"
                          % (name, angle, len(diff), tuple(diff[0]),
                             got[tuple(diff[0])], expected[tuple(diff[0])]))
                    failed += 1
        # The claims the text makes beside the rule.
        claims = [
            ("a turn by 0 degrees is the source", np.array_equal(turn(ramp, 0.0), ramp)),
            ("a turn by 360 degrees is not the identity", not np.array_equal(turn(ramp, 360.0), ramp)),
            ("a turn by 1e-9 degrees is not the identity", not np.array_equal(turn(ramp, 1e-9), ramp)),
            ("at 90 degrees canvas scanline 0 is background",
             bool(np.all(turn(ramp, 90.0)[0] == BACKGROUND))),
        ]
        for what, holds in claims:
            checked += 1
            if not holds:
                print("FAIL: " + what)
                failed += 1
    print("%d checked, %d failed" % (checked, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
