#!/usr/bin/env python3
# Writes the glTF and OBJ fixtures of this folder: small files in the forms
# that today's modelling tools write (matrices, several scenes, strips and
# fans, interleaved and sparse data, quantized attributes, images, unknown
# extensions, skins, OBJ with every face form).  Run it here to remake them.
import base64, json, struct

def f32(*v): return struct.pack('<%df' % len(v), *v)
def u8(*v): return struct.pack('<%dB' % len(v), *v)
def u16(*v): return struct.pack('<%dH' % len(v), *v)
def u32(*v): return struct.pack('<%dI' % len(v), *v)
def i16(*v): return struct.pack('<%dh' % len(v), *v)
def i8(*v): return struct.pack('<%db' % len(v), *v)

class G:
    def __init__(self):
        self.bin = b''
        self.j = {"asset": {"version": "2.0", "generator": "fixture"}, "buffers": [], "bufferViews": [],
                  "accessors": [], "meshes": [], "nodes": [], "scenes": [{"nodes": []}], "scene": 0}
    def view(self, data, stride=None):
        while len(self.bin) % 4: self.bin += b'\0'
        v = {"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)}
        if stride: v["byteStride"] = stride
        self.bin += data
        self.j["bufferViews"].append(v)
        return len(self.j["bufferViews"]) - 1
    def acc(self, view, ctype, count, type_, offset=0, normalized=False, mn=None, mx=None, sparse=None):
        a = {"componentType": ctype, "count": count, "type": type_}
        if view is not None: a["bufferView"] = view
        if offset: a["byteOffset"] = offset
        if normalized: a["normalized"] = True
        if mn is not None: a["min"], a["max"] = mn, mx
        if sparse: a["sparse"] = sparse
        self.j["accessors"].append(a)
        return len(self.j["accessors"]) - 1
    def mesh(self, prims, name=None):
        m = {"primitives": prims}
        if name: m["name"] = name
        self.j["meshes"].append(m)
        return len(self.j["meshes"]) - 1
    def node(self, root=True, **k):
        self.j["nodes"].append(k)
        n = len(self.j["nodes"]) - 1
        if root: self.j["scenes"][0]["nodes"].append(n)
        return n
    def write(self, name, external=None):
        uri = external or "data:application/octet-stream;base64," + base64.b64encode(self.bin).decode()
        self.j["buffers"] = [{"byteLength": len(self.bin), "uri": uri}]
        if external:
            open(external, 'wb').write(self.bin)
        open(name, 'w').write(json.dumps(self.j, indent=1) + "\n")

FLOAT, UBYTE, USHORT, UINT, BYTE, SHORT = 5126, 5121, 5123, 5125, 5120, 5122
quad = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0]

def positions(g, pts):
    n = len(pts) // 3
    xs, ys, zs = pts[0::3], pts[1::3], pts[2::3]
    return g.acc(g.view(f32(*pts)), FLOAT, n, "VEC3", mn=[min(xs), min(ys), min(zs)], mx=[max(xs), max(ys), max(zs)])

# A node placed by a matrix (a quarter turn about +y, moved to 1,2,3), a
# mirroring matrix, and uint8 indices.
g = G()
p = positions(g, quad)
i = g.acc(g.view(u8(0, 1, 2, 0, 2, 3)), UBYTE, 6, "SCALAR")
m = g.mesh([{"attributes": {"POSITION": p}, "indices": i}])
g.node(name="turned", mesh=m, matrix=[0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 1])
g.node(name="mirrored", mesh=m, matrix=[-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
g.write("matrix.gltf")

# Two scenes; the default is the second.
g = G()
p = positions(g, quad[:9])
m = g.mesh([{"attributes": {"POSITION": p}}])
g.node(name="in_first", mesh=m)
g.node(root=False, name="in_second", mesh=m)
g.j["scenes"].append({"nodes": [1]})
g.j["scene"] = 1
g.write("scenes.gltf")

# One mesh, every way to list triangles: no indices, a strip of uint16
# indices with a repeated corner, a fan of uint32 indices, and points and
# lines (which a shape cannot hold).
g = G()
p = positions(g, [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0])
strip = g.acc(g.view(u16(0, 1, 2, 3, 3, 4, 4, 5)), USHORT, 8, "SCALAR")
fan = g.acc(g.view(u32(0, 1, 3, 2)), UINT, 4, "SCALAR")
m = g.mesh([{"attributes": {"POSITION": p}},
            {"attributes": {"POSITION": p}, "indices": strip, "mode": 5},
            {"attributes": {"POSITION": p}, "indices": fan, "mode": 6},
            {"attributes": {"POSITION": p}, "mode": 0},
            {"attributes": {"POSITION": p}, "mode": 1}])
g.node(name="modes", mesh=m)
g.write("modes.gltf")

# Positions and normals interleaved in one strided view, in an external
# .bin file, with a second accessor starting within the view.
g = G()
data = b''
pts = quad
for k in range(4): data += f32(*pts[k * 3:k * 3 + 3]) + f32(0, 0, 1)
v = g.view(data, stride=24)
p = g.acc(v, FLOAT, 4, "VEC3", mn=[0, 0, 0], mx=[1, 1, 0])
nrm = g.acc(v, FLOAT, 4, "VEC3", offset=12)
i = g.acc(g.view(u16(0, 1, 2, 0, 2, 3)), USHORT, 6, "SCALAR")
m = g.mesh([{"attributes": {"POSITION": p, "NORMAL": nrm}, "indices": i}])
g.node(name="interleaved", mesh=m)
g.write("interleaved.gltf", external="interleaved.bin")

# Sparse positions: one over a view (its third corner moved to 5,5,0), one
# without a view (zeros with two corners set).
g = G()
base = g.view(f32(*quad[:9]))
si = g.view(u8(2)); sv = g.view(f32(5, 5, 0))
p1 = g.acc(base, FLOAT, 3, "VEC3", mn=[0, 0, 0], mx=[5, 5, 0],
           sparse={"count": 1, "indices": {"bufferView": si, "componentType": UBYTE}, "values": {"bufferView": sv}})
si2 = g.view(u16(1, 2)); sv2 = g.view(f32(3, 0, 0, 0, 3, 0))
p2 = g.acc(None, FLOAT, 3, "VEC3", mn=[0, 0, 0], mx=[3, 3, 0],
           sparse={"count": 2, "indices": {"bufferView": si2, "componentType": USHORT}, "values": {"bufferView": sv2}})
g.node(name="sparse", mesh=g.mesh([{"attributes": {"POSITION": p1}}]))
g.node(name="zeros", mesh=g.mesh([{"attributes": {"POSITION": p2}}]))
g.write("sparse.gltf")

# Quantized attributes: normalized int16 positions scaled by the node,
# normalized int8 normals, uint8 positions not normalized.
g = G()
p = g.acc(g.view(i16(0, 0, 0, 0, 32767, 0, 0, 0, 0, 32767, 0, 0), stride=8), SHORT, 3, "VEC3", normalized=True,
          mn=[0, 0, 0], mx=[1, 1, 0])
nrm = g.acc(g.view(i8(0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0), stride=4), BYTE, 3, "VEC3", normalized=True)
p8 = g.acc(g.view(u8(0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0), stride=4), UBYTE, 3, "VEC3", mn=[0, 0, 0], mx=[2, 2, 0])
g.node(name="shorts", mesh=g.mesh([{"attributes": {"POSITION": p, "NORMAL": nrm}}]), scale=[2, 2, 2])
g.node(name="bytes", mesh=g.mesh([{"attributes": {"POSITION": p8}}]))
g.j["extensionsUsed"] = g.j["extensionsRequired"] = ["KHR_mesh_quantization"]
g.write("quantized.gltf")

# Materials textured by an embedded PNG and an external JPEG, one with
# KHR_materials_* extensions; an unknown extension is required.
g = G()
p = positions(g, quad[:9])
png = base64.b64encode(open("blue.png", "rb").read()).decode()
g.j["images"] = [{"uri": "data:image/png;base64," + png}, {"uri": "green.jpg"}]
g.j["textures"] = [{"source": 0}, {"source": 1}]
g.j["materials"] = [
    {"name": "blue", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}},
     "extensions": {"KHR_materials_emissive_strength": {"emissiveStrength": 2}, "KHR_materials_ior": {"ior": 1.4}}},
    {"name": "green", "pbrMetallicRoughness": {"baseColorTexture": {"index": 1}}}]
m0 = g.mesh([{"attributes": {"POSITION": p}, "material": 0}])
m1 = g.mesh([{"attributes": {"POSITION": p}, "material": 1}])
g.node(name="png", mesh=m0)
g.node(name="jpeg", mesh=m1, translation=[2, 0, 0])
g.j["extensionsUsed"] = ["KHR_materials_emissive_strength", "KHR_materials_ior", "EXT_unknown_thing"]
g.j["extensionsRequired"] = ["EXT_unknown_thing"]
g.write("images.gltf")

# An orthographic camera, a skin with an animation, an empty mesh, an empty
# node, and coordinates very large and degenerate.
g = G()
p = positions(g, quad[:9])
big = positions(g, [1e30, 0, 0, -1e30, 1e30, 0, 0, 0, 3e38])
flat = positions(g, [0, 0, 0, 1, 1, 1, 2, 2, 2])
same = positions(g, [1, 1, 1, 1, 1, 1, 1, 1, 1])
mats = g.acc(g.view(f32(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)), FLOAT, 1, "MAT4")
times = g.acc(g.view(f32(0, 1)), FLOAT, 2, "SCALAR", mn=[0], mx=[1])
moves = g.acc(g.view(f32(0, 0, 0, 0, 1, 0)), FLOAT, 2, "VEC3")
g.j["cameras"] = [{"type": "orthographic", "orthographic": {"xmag": 2, "ymag": 1, "znear": 0.1, "zfar": 100}}]
joint = g.node(root=False, name="joint")
g.node(name="skinned", mesh=g.mesh([{"attributes": {"POSITION": p}}]), skin=0, children=[joint])
g.node(name="camera", camera=0, translation=[0, 0, 10])
g.node(name="empty")
g.node(name="big", mesh=g.mesh([{"attributes": {"POSITION": big}}]))
g.node(name="degenerate", mesh=g.mesh([{"attributes": {"POSITION": flat}}, {"attributes": {"POSITION": same}}]))
g.node(name="no_primitives", mesh=g.mesh([], name="nothing"))
g.j["skins"] = [{"joints": [joint], "inverseBindMatrices": mats}]
g.j["animations"] = [{"channels": [{"sampler": 0, "target": {"node": joint, "path": "translation"}}],
                      "samplers": [{"input": times, "output": moves}]}]
g.write("oddities.gltf")

# OBJ as today's tools write it: CR LF ends, o and g mixed, a missing
# material library, negative indices, every face form, an n-gon, vertex
# colours, lines and points.
obj = """# written by a modelling tool
mtllib missing.mtl
o first
v 0 0 0 1 0 0
v 1 0 0 1 0 0
v 1 1 0 1 0 0
v 0 1 0 1 0 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
usemtl nowhere
f 1/1/1 2/2/1 3/3/1 4/4/1
g second
v 2 0 0 0 1 0
v 3 0 0 0 1 0
v 3 1 0 0 1 0
v 2.5 1.5 0 0 1 0
v 2 1 0 0 1 0
f -5//1 -4//1 -3//1 -2//1 -1//1
f 5/1 6/2 7/3
o third
v 0 0 1 0 0 1
v 1 0 1 0 0 1
v 0 1 1 0 0 1
f -3 -2 -1
l 1 2 3
p 4
"""
open("today.obj", "wb").write(obj.replace("\n", "\r\n").encode())

# A Draco-compressed primitive (its accessor has no view of its own) beside
# a plain one; the compression extension is required.
g = G()
p = positions(g, quad[:9])
dv = g.view(b'DRACO\0\0\0')
hidden = g.acc(None, FLOAT, 3, "VEC3", mn=[0, 0, 0], mx=[1, 1, 0])
g.node(name="compressed", mesh=g.mesh([
    {"attributes": {"POSITION": hidden},
     "extensions": {"KHR_draco_mesh_compression": {"bufferView": dv, "attributes": {"POSITION": 0}}}},
    {"attributes": {"POSITION": p}}]))
g.j["extensionsUsed"] = g.j["extensionsRequired"] = ["KHR_draco_mesh_compression"]
g.write("draco.gltf")

# A binary file whose JPEG image lies in a buffer view.
g = G()
p = positions(g, quad[:9])
iv = g.view(open("green.jpg", "rb").read())
g.j["images"] = [{"bufferView": iv, "mimeType": "image/jpeg"}]
g.j["textures"] = [{"source": 0}]
g.j["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "baseColorFactor": [1, 1, 1, 1]}}]
g.node(name="glb", mesh=g.mesh([{"attributes": {"POSITION": p}, "material": 0}]))
while len(g.bin) % 4: g.bin += b'\0'
g.j["buffers"] = [{"byteLength": len(g.bin)}]
js = json.dumps(g.j).encode()
while len(js) % 4: js += b' '
glb = struct.pack('<4sII', b'glTF', 2, 12 + 8 + len(js) + 8 + len(g.bin))
glb += struct.pack('<I4s', len(js), b'JSON') + js + struct.pack('<I4s', len(g.bin), b'BIN\0') + g.bin
open("image.glb", "wb").write(glb)

# OBJ with its material library: a JPEG texture and a dissolve.
open("textured.mtl", "w").write("newmtl leaf\nKd 1 1 1\nmap_Kd green.jpg\n\nnewmtl pane\nKd 0.2 0.4 0.8\nd 0.4\n")
open("textured.obj", "w").write("mtllib textured.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                "usemtl leaf\nf 1 2 3\nusemtl pane\nf 2 4 3\n")
