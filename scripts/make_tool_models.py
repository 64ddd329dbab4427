#!/usr/bin/env python3
"""Writes the two cutting-tool models of the CNC simulation into resources/3DCuttingTools.

HorizontalBit.obj: a fluted bit with its holder, axis along +z (drawn scaled by 1.25,
15 mm along the tool axis from the tool's reference point).
VerticalEndMill.obj: a four-flute end mill with shank and collet, axis along +y, the cutting
end at y = 0 (drawn scaled by 2.5 at the tool's reference point).

Every position has one normal of the same number; faces are written "f a//a b//b c//c".
Run: python3 scripts/make_tool_models.py
"""
import math
import os


class Mesh:
    def __init__(self):
        self.v, self.n, self.f = [], [], []

    def vertex(self, p, n):
        length = math.sqrt(sum(c * c for c in n)) or 1.0
        self.v.append(p)
        self.n.append(tuple(c / length for c in n))
        return len(self.v)  # 1-based

    def quad(self, a, b, c, d):
        self.f.append((a, b, c))
        self.f.append((a, c, d))

    def write(self, path, title):
        with open(path, "w", newline="\n") as out:
            out.write("# %s\n" % title)
            out.write("# %d positions, %d triangles\n" % (len(self.v), len(self.f)))
            for p in self.v:
                out.write("v %.5f %.5f %.5f\n" % p)
            for n in self.n:
                out.write("vn %.5f %.5f %.5f\n" % n)
            for a, b, c in self.f:
                out.write("f %d//%d %d//%d %d//%d\n" % (a, a, b, b, c, c))


def frame(axis, radial_x, radial_y, along):
    """Point in a frame whose axis is 'z' or 'y'."""
    if axis == "z":
        return (radial_x, radial_y, along)
    return (radial_x, along, -radial_y)


def lathe(mesh, axis, rings, sides, radius_at, twist_at=lambda h: 0.0):
    """A closed surface of revolution through the given heights; radius_at(angle, h)."""
    grid = []
    for h in rings:
        row = []
        for k in range(sides):
            a = 2 * math.pi * k / sides + twist_at(h)
            r = radius_at(a, h)
            # Normal: radial, tilted by the slope of the profile where it narrows.
            row.append(mesh.vertex(frame(axis, r * math.cos(a), r * math.sin(a), h),
                                   frame(axis, math.cos(a), math.sin(a), 0.0)))
        grid.append(row)
    for i in range(len(rings) - 1):
        for k in range(sides):
            k1 = (k + 1) % sides
            mesh.quad(grid[i][k], grid[i][k1], grid[i + 1][k1], grid[i + 1][k])
    # End caps as fans around a centre point.
    for row, h, sign in ((grid[0], rings[0], -1.0), (grid[-1], rings[-1], 1.0)):
        centre = mesh.vertex(frame(axis, 0.0, 0.0, h), frame(axis, 0.0, 0.0, sign))
        for k in range(sides):
            k1 = (k + 1) % sides
            if sign > 0:
                mesh.f.append((centre, row[k], row[k1]))
            else:
                mesh.f.append((centre, row[k1], row[k]))


def fluted(flutes, core, outer, depth):
    """Cross-section radius of a fluted cutter: lobes with rounded gullets."""
    def radius(a, h):
        lobe = abs(math.cos(flutes * a / 2.0)) ** depth
        return core + (outer - core) * lobe
    return radius


def stepped(steps):
    """Radius by height from a list of (up to height, radius)."""
    def radius(a, h):
        for top, r in steps:
            if h <= top + 1e-9:
                return r
        return steps[-1][1]
    return radius


def horizontal_bit():
    mesh = Mesh()
    # Fluted part: 24 long, radius 4.1 (5.1 once scaled), two flutes with a long twist.
    flute_rings = [i * 0.5 for i in range(49)]
    lathe(mesh, "z", flute_rings, 48, fluted(2, 2.6, 4.1, 0.6), twist_at=lambda h: h * 0.26)
    # Holder: a collet nut and a wider body behind the bit.
    holder_rings = [24.0, 24.0001, 28.0, 28.0001, 36.0]
    lathe(mesh, "z", holder_rings, 6, stepped([(24.0, 5.0), (28.0, 7.0), (36.0, 8.5)]))
    return mesh


def vertical_end_mill():
    mesh = Mesh()
    # Cutting part: four flutes, radius 2 (5 once scaled, the default cutter radius), 8 long.
    flute_rings = [i * 0.25 for i in range(33)]
    lathe(mesh, "y", flute_rings, 64, fluted(4, 1.35, 2.0, 0.5), twist_at=lambda h: h * 0.35)
    # Shank and collet above it.
    shank_rings = [8.0, 18.0, 18.0001, 22.0, 22.0001, 26.0]
    lathe(mesh, "y", shank_rings, 32, stepped([(18.0, 2.0), (22.0, 3.2), (26.0, 4.0)]))
    return mesh


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "3DCuttingTools")
    os.makedirs(root, exist_ok=True)
    horizontal_bit().write(os.path.join(root, "HorizontalBit.obj"), "KELMAR horizontal bit with holder")
    vertical_end_mill().write(os.path.join(root, "VerticalEndMill.obj"), "KELMAR four-flute end mill")


if __name__ == "__main__":
    main()
