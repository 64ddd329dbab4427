#!/usr/bin/env python3
"""Writes the small seed files of the fuzz targets into tests/fuzz/seeds/<target>/.
Each is a valid file of the reader's format, made here; run again after changing it."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
seeds = {}

def add(target, name, data):
    seeds.setdefault(target, []).append((name, data if isinstance(data, bytes) else data.encode()))

quad = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
tris = [(0, 1, 2), (0, 2, 3)]

# PLY: ASCII with colours and a quad, binary little and big endian.
add("ply", "ascii_colour.ply",
    "ply\nformat ascii 1.0\ncomment seed\nelement vertex 4\nproperty float x\nproperty float y\n"
    "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
    "0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n0 1 0 9 9 9\n4 0 1 2 3\n")
for name, fmt, e in (("binary_le.ply", "binary_little_endian", "<"), ("binary_be.ply", "binary_big_endian", ">")):
    body = b"".join(struct.pack(e + "fff", *p) for p in quad)
    body += b"".join(struct.pack(e + "Biii", 3, *t) for t in tris)
    add("ply", name, ("ply\nformat %s 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                      "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
                      % fmt).encode() + body)

# STL: ASCII and binary.
facets = "".join("facet normal 0 0 1\n outer loop\n" + "".join("  vertex %g %g %g\n" % quad[i] for i in t) +
                 " endloop\nendfacet\n" for t in tris)
add("stl", "ascii.stl", "solid seed\n" + facets + "endsolid seed\n")
add("stl", "binary.stl", b"seed".ljust(80, b" ") + struct.pack("<I", 2) + b"".join(
    struct.pack("<3f", 0, 0, 1) + b"".join(struct.pack("<3f", *quad[i]) for i in t) + b"\0\0" for t in tris))

# OBJ: positions, normals, UVs, a quad with slashes, a line.
add("obj", "quad.obj", "# seed\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nf 1/1/1 2/2/2 3/3/3 4/4/4\nf -4 -2 -1\nl 1 2\n")

# OFF and COFF.
add("off", "quad.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n4 0 1 2 3\n")
add("off", "colour.off", "COFF\n# comment\n4 1 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n"
    "1 1 0 0 0 255 255\n0 1 0 1 1 1 255\n4 0 1 2 3\n")

# Point files: the first byte picks the form (0 XYZ, 1 ASC, 2 pcloud, 3 PTS).
add("point_files", "xyz", b"\0" + b"X Y Z\n0 0 0\n1 0 0 17\n1 1 0\n")
add("point_files", "asc", b"\1" + b"0,0,0\n1.5,0,0\n1,1,0,4\n")
add("point_files", "pcloud", b"\2" + b"".join(b"header %d\n" % i for i in range(3)) +
    b"element vertex 3\n" + b"".join(b"h\n" for _ in range(6)) + b"0 0 0\n1 0 0\n1 1 0\n")
add("point_files", "pts", b"\3" + b"#Version 1.0\nShell type : MEASURED\nImage File : (NONE)\nTransform Matrix\n"
    b"1 0 0 0\n0 1 0 0\n0 0 1 0\n10 20 30 1\nProjection Matrix\n5 0 0 0\n0 5 0 0\n0 0 5 0\n0 0 0 5\n"
    b"Number of Vertices : 3\n11 22 33\n10 20 30 7\n12 20 30\n")

# FCS: eleven header lines with the counts, then vertices and 0-based triangles.
add("fcs", "quad.fcs", "FCS seed\nversion 1\n\nNumber of Vertices : 4\n\n\n\n\n\n\nNumber of Faces : 2\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n")

# OpenCTM, RAW method.
def le(*v):
    return struct.pack("<%dI" % len(v), *v)
add("ctm", "raw.ctm", b"OCTM" + le(5) + b"RAW\0" + le(4, 2, 0, 0, 0, 4) + b"seed" + b"INDX" + le(0, 1, 2, 0, 2, 3) +
    b"VERT" + b"".join(struct.pack("<3f", *p) for p in quad))
add("ctm", "raw_uv.ctm", b"OCTM" + le(5) + b"RAW\0" + le(3, 1, 1, 0, 0, 0) + b"INDX" + le(0, 1, 2) +
    b"VERT" + b"".join(struct.pack("<3f", *p) for p in quad[:3]) + b"TEXC" + le(1) + b"m" + le(1) + b"t" +
    struct.pack("<6f", 0, 0, 1, 0, 1, 1))

# 3DS: main, version, editor with one object (points, faces with a material group, mapping).
def chunk(cid, body):
    return struct.pack("<HI", cid, 6 + len(body)) + body
pts = chunk(0x4110, struct.pack("<H", 4) + b"".join(struct.pack("<3f", *p) for p in quad))
group = chunk(0x4130, b"mat\0" + struct.pack("<3H", 2, 0, 1))
faces = chunk(0x4120, struct.pack("<H", 2) + b"".join(struct.pack("<4H", *t, 0) for t in tris) + group)
uvs = chunk(0x4140, struct.pack("<H", 4) + b"".join(struct.pack("<2f", 0.25 * i, 0.5) for i in range(4)))
obj = chunk(0x4000, b"box\0" + chunk(0x4100, pts + faces + uvs))
mat = chunk(0xAFFF, chunk(0xA000, b"mat\0") + chunk(0xA020, chunk(0x0011, bytes([200, 10, 10]))))
add("three_ds", "quad.3ds", chunk(0x4D4D, chunk(0x0002, le(3)) + chunk(0x3D3D, chunk(0x3D3E, le(3)) + mat + obj)))

# LWO2: FORM with a layer, points and polygons (one index past 0xFF00 form too).
def iff(tag, data):
    return tag + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
def vx(i):
    return struct.pack(">H", i) if i < 0xFF00 else struct.pack(">I", 0xFF000000 | i)
lpts = iff(b"PNTS", b"".join(struct.pack(">3f", *p) for p in quad))
lpols = iff(b"POLS", b"FACE" + struct.pack(">H", 4) + b"".join(vx(i) for i in range(4)) +
            struct.pack(">H", 3) + vx(0) + vx(1) + vx(2))
layr = iff(b"LAYR", struct.pack(">HH3f", 0, 0, 0, 0, 0) + b"L\0")
body = b"LWO2" + layr + lpts + lpols + iff(b"PTAG", b"SURF" + struct.pack(">HH", 0, 0))
add("lwo", "quad.lwo", b"FORM" + struct.pack(">I", len(body)) + body)

# VRML/Inventor: the first byte picks the dialect (0 VRML 1.0, 1 Inventor, 2 VRML 2.0).
add("vrml", "v1", b"\0" + b"#VRML V1.0 ascii\nSeparator { Material { diffuseColor 1 0 0 }\n"
    b"Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
    b"IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ] } }\n")
add("vrml", "iv", b"\1" + b"#Inventor V2.1 ascii\nSeparator { DEF S Separator { Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }\n"
    b"IndexedFaceSet { coordIndex [ 0, 1, 2, -1 ] } } Translation { translation 2 0 0 } USE S }\n")
add("vrml", "v2", b"\2" + b"#VRML V2.0 utf8\nTransform { translation 1 0 0 children [ Shape {\n"
    b"appearance Appearance { material Material { diffuseColor 0 1 0 } }\n"
    b"geometry IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
    b"coordIndex [ 0 1 2 3 -1 ] } } ] }\nShape { geometry IndexedFaceSet { coord USE C coordIndex [ 0 1 2 ] } }\n")

# COLLADA: a geometry with triangles and one with polylist.
pos = "0 0 0 1 0 0 1 1 0 0 1 0"
src = ('<source id="g-pos"><float_array id="g-arr" count="12">%s</float_array><technique_common>'
       '<accessor count="4" source="#g-arr" stride="3"/></technique_common></source>'
       '<vertices id="g-v"><input semantic="POSITION" source="#g-pos"/></vertices>' % pos)
add("collada", "two.dae", '<?xml version="1.0"?><COLLADA version="1.4.1"><library_geometries>'
    '<geometry id="g"><mesh>' + src + '<triangles count="2"><input semantic="VERTEX" source="#g-v" offset="0"/>'
    '<p>0 1 2 0 2 3</p></triangles></mesh></geometry>'
    '<geometry id="h"><mesh>' + src.replace('"g-', '"h-').replace('#g-', '#h-') +
    '<polylist count="1"><input semantic="VERTEX" source="#h-v" offset="0"/><vcount>4</vcount><p>0 1 2 3</p>'
    '</polylist></mesh></geometry></library_geometries></COLLADA>\n')

# COLLADA: a visual scene that places one geometry through every kind of node transform,
# nested nodes and a copied library node, in centimetres with Z up.
add("collada", "scene.dae", '<?xml version="1.0"?><COLLADA version="1.4.1"><asset><unit meter="0.01"/>'
    '<up_axis>Z_UP</up_axis></asset><library_geometries><geometry id="g"><mesh>' + src +
    '<triangles count="2"><input semantic="VERTEX" source="#g-v" offset="0"/><p>0 1 2 0 2 3</p></triangles>'
    '</mesh></geometry></library_geometries><library_nodes><node id="n"><rotate>0 0 1 30</rotate>'
    '<instance_geometry url="#g"/></node></library_nodes><library_visual_scenes><visual_scene id="s">'
    '<node><matrix>2 0 0 1 0 2 0 0 0 0 2 0 0 0 0 1</matrix><translate>1 2 3</translate><scale>1 2 1</scale>'
    '<lookat>0 0 5 0 0 0 0 1 0</lookat><skew>0 0 1 0 1 0 0</skew><instance_geometry url="#g"/>'
    '<node><rotate>1 0 0 90</rotate><instance_node url="#n"/></node></node></visual_scene>'
    '</library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>\n')

# X3D.
add("x3d", "scene.x3d", '<?xml version="1.0" encoding="UTF-8"?>\n<X3D profile="Interchange" version="3.0"><Scene>\n'
    '<Shape DEF="RED"><Appearance><Material diffuseColor="1 0 0"/></Appearance>\n'
    '<IndexedFaceSet coordIndex="0 1 2 -1 0 2 3"><Coordinate DEF="SQ" point="0 0 0, 1 0 0, 1 1 0, 0 1 0"/>'
    '</IndexedFaceSet></Shape>\n<Transform translation="5 0 0"><Shape><IndexedFaceSet coordIndex="0 1 2 3 -1">'
    '<Coordinate USE="SQ"/></IndexedFaceSet></Shape><Shape USE="RED"/></Transform>\n</Scene></X3D>\n')

# Legacy VTK poly data: ASCII with point colours, binary, and the offsets/connectivity form.
add("legacy_vtk", "ascii.vtk",
    "# vtk DataFile Version 3.0\nseed\nASCII\nDATASET POLYDATA\nPOINTS 4 float\n0 0 0 1 0 0 1 1 0 0 1 0\n"
    "POLYGONS 2 8\n3 0 1 2\n3 0 2 3\nPOINT_DATA 4\nSCALARS Colors float 3\nLOOKUP_TABLE default\n"
    "1 0 0 0 1 0 0 0 1 1 1 1\nCELL_DATA 2\nNORMALS n float\n0 0 1 0 0 1\n")
add("legacy_vtk", "binary.vtk",
    b"# vtk DataFile Version 3.0\nseed\nBINARY\nDATASET POLYDATA\nPOINTS 4 float\n" +
    b"".join(struct.pack(">3f", *p) for p in quad) + b"\nPOLYGONS 2 8\n" +
    b"".join(struct.pack(">4i", 3, *t) for t in tris) + b"\n")
add("legacy_vtk", "offsets.vtk",
    "# vtk DataFile Version 5.1\nseed\nASCII\nDATASET POLYDATA\nPOINTS 4 float\n0 0 0 1 0 0 1 1 0 0 1 0\n"
    "POLYGONS 3 6\nOFFSETS vtktypeint64\n0 3 6\nCONNECTIVITY vtktypeint64\n0 1 2 0 2 3\n")

# DICOM: one 4 x 4 slice of 16-bit pixels, explicit and implicit little endian.
def dicom_slice(explicit):
    def element(group, elem, vr, value):
        if len(value) % 2:
            value += b"\0" if vr in ("UI", "OB") else b" "
        head = struct.pack("<HH", group, elem)
        if group == 2 or explicit:
            if vr in ("OB", "OW"):
                return head + vr.encode() + b"\0\0" + struct.pack("<I", len(value)) + value
            return head + vr.encode() + struct.pack("<H", len(value)) + value
        return head + struct.pack("<I", len(value)) + value
    syntax = b"1.2.840.10008.1.2.1" if explicit else b"1.2.840.10008.1.2"
    meta = element(2, 1, "OB", b"\0\1") + element(2, 0x10, "UI", syntax)
    out = b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta
    out += element(0x0008, 0x0060, "CS", b"CT") + element(0x0020, 0x0013, "IS", b"1")
    out += element(0x0020, 0x0032, "DS", b"0\\0\\0")
    for elem, v in ((0x0002, 1), (0x0010, 4), (0x0011, 4), (0x0100, 16), (0x0101, 16), (0x0102, 15), (0x0103, 0)):
        out += element(0x0028, elem, "US", struct.pack("<H", v))
    return out + element(0x7FE0, 0x0010, "OW", b"".join(struct.pack("<H", 100 * i) for i in range(16)))
add("dicom", "explicit.dcm", dicom_slice(True))
add("dicom", "implicit.dcm", dicom_slice(False))

for target, files in seeds.items():
    folder = os.path.join(here, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
