#!/usr/bin/env python3
"""Runs two builds of the three programs on the same inputs and reports any
difference in standard output, standard error, exit status or the files
written.

    same_output.py OLD_BIN_DIR NEW_BIN_DIR [COUNT] [FILES...]

The inputs are every .scn and .wld file given (or found under the given
directories), and COUNT generated scenes and worlds (default 1000) that mix
ordinary content with the awkward cases of the formats: reals of many
digits, exponents, signs, halfway values, out-of-range values, long words,
comments, escapes and quoting, repeated and unknown tags, PLG files with
comments, surface words and ##MULTI, segments sharing names.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile


def real(rng):
    choice = rng.random()
    if choice < 0.3:
        return "%f" % rng.uniform(-1000, 1000)
    if choice < 0.45:
        return "%d/128" % 0 if False else "%.7f" % (rng.randrange(-20000, 20000) / 128.0)
    if choice < 0.55:
        return rng.choice(["0", "-0", "+0", "-0.000000", "+1.5", "5.", ".5", "-.25", "1e3", "1E-3",
                           "1e", "2.5e+2x", "3.4028236e38", "1e39", "-1e39", "1e-46", "1e-40",
                           "1e309", "0.1", "0.0000005", "0.0078125", "9.9999995", "16777217",
                           "123456789012345678901234567890", "abc", "+", "-", "."])
    if choice < 0.7:
        return "%.17g" % rng.uniform(-1e6, 1e6)
    if choice < 0.8:
        return "%.9g" % (rng.uniform(-1, 1) * 10 ** rng.randrange(-40, 40))
    if choice < 0.9:
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 25)))
        point = rng.randrange(0, len(digits) + 1)
        return rng.choice(["", "-", "+"]) + digits[:point] + "." + digits[point:]
    return str(rng.randrange(-100000, 100000))


def word(rng):
    return rng.choice(["abc", "Name", "x" * rng.randrange(1, 1200), "a//b", "q\\\"x", "{", "}",
                       "\"quoted text\"", "\"with // comment\"", "\"tab\there\"", "0x1F", "010", "08",
                       "TRUE", "false", "yes", "70000", "-1", "4294967296"])


def scene(rng, n):
    out = []
    p = out.append
    if rng.random() < 0.5:
        p('World_information { Title { "t%d" } Created_by { Person { "p" } Date { 19930415 123000 } } '
          'Copyright_message { "c" } }\n' % n)
    if rng.random() < 0.5:
        p("Palette { Color_table { Count { 3 } Color_entry { %s %s %s } Color_entry { %s %s %s } } "
          "Hue_table { Count { 2 } Hue_entry { %s %s } Hue_entry { 1 2 } } }\n"
          % tuple(real(rng) for _ in range(8)))
    materials = rng.randrange(0, 5)
    for m in range(materials):
        p("Material { Identifier { 0x%X } Rendering_mode { %s } Hue { %d } Albedo { %s } "
          "Diffuse_color { %s %s %s } Specular_exponent { %s } }\n"
          % (m + 16, rng.choice(["FLAT", "PHONG", "UNLIT", "gouraud", "WIREFRAME"]), rng.randrange(-1, 16),
             real(rng), real(rng), real(rng), real(rng), real(rng)))
    p("Material_table { Identifier { 0x5 } Count { %d } %s }\n"
      % (materials, " ".join("Material_reference { 0x%X }" % (m + 16) for m in range(materials))))
    shapes = rng.randrange(1, 4)
    for s in range(shapes):
        p("Shape { LOD_size { %s } Identifier { 0x%X } Name { \"s%d\" } Is_convex { %s } "
          "Bounding_box { %s %s %s %s %s %s } Uses_material_table { 0x5 }\n"
          % ((real(rng), s + 100, s, rng.choice(["TRUE", "false"])) + tuple(real(rng) for _ in range(6))))
        if s and rng.random() < 0.4:
            p("LOD_replaces { 0x%X }\n" % (s + 99))
        nv = rng.randrange(0, 8)
        p("Vertex_list { Count { %d }\n" % nv)
        for _ in range(nv):
            p("Vertex { Point3D { %s %s %s } Normal3D { %s %s %s } }\n" % tuple(real(rng) for _ in range(6)))
        p("}\nFacet_list { Count { %d }\n" % rng.randrange(0, 4))
        for f in range(rng.randrange(0, 4)):
            p("Facet { Is_doublesided { %s } Front_material { %d } Normal3D { %s %s %s } Vertex_data { Count { 3 } "
              "Vertex_info { Index { 0 } } Vertex_info { Index { 1 } } Vertex_info { Index { 2 } } } }\n"
              % ((rng.choice(["TRUE", "FALSE"]), rng.randrange(0, 3)) + tuple(real(rng) for _ in range(3))))
        p("} }\n")
    for o in range(rng.randrange(0, 5)):
        p("Object { Name { \"o%d\" } Identifier { 0x%X } Instance_of_shape { 0x%X } Scaled_by { %s %s %s } "
          "Location { %s %s %s } Rotation { %s %s %s }%s }\n"
          % ((o, o + 1000, 100 + rng.randrange(0, shapes)) + tuple(real(rng) for _ in range(9))
             + (" Attached_to { 0x%X }" % (999 + o) if o else "",)))
    p("Light { Name { \"l\" } Type { %s } Associated_with { 0x3E8 } Color { %s %s %s } Hotspot { %s } }\n"
      % ((rng.choice(["POINT", "SPOT", "DIRECTIONAL"]),) + tuple(real(rng) for _ in range(4))))
    p("Camera { Name { \"c\" } Field_of_view { %s } Aspect_ratio { %s } Associated_with { 0x3E8 } }\n"
      % (real(rng), real(rng)))
    p("Sound { Name { \"s\" } Volume { %s } }\n" % real(rng))
    p("World_attributes { Gravity_vector { %s %s %s } Ambient_light { %s %s %s } Scale { %s } }\n"
      % tuple(real(rng) for _ in range(7)))
    # Lexical oddities after the ordinary content.
    for _ in range(rng.randrange(0, 4)):
        p(rng.choice(["// comment\n", "Count { 5 }\n", "unknown\n", "Material { Colour { 1 } }\n",
                      "Material { Name { %s } }\n" % word(rng), "\"str\" { }\n", "\t\\n\\t\n",
                      "Material { Albedo { \"0.25\" } }\n", "Material { Name { \"a\\\"b\" } }\n"]))
    if rng.random() < 0.05:
        p("Shape { Name { \"cut")  # ends inside a block
    if rng.random() < 0.05:
        p("\x01")  # non-printable
    return "".join(out)


def plg(rng):
    out = []
    p = out.append
    if rng.random() < 0.3:
        p("##MULTI\n")
    for s in range(rng.randrange(1, 3)):
        nv = rng.randrange(3, 7)
        np_ = rng.randrange(1, 4)
        p("# shape %d\nshape_%d %d %d%s\n" % (s, rng.randrange(0, 300), nv, np_,
                                               rng.choice(["", " 0", " 0 1", " 0 0"])))
        for _ in range(nv):
            p("%s %s %s%s\n" % (real(rng), real(rng), real(rng),
                                " %s %s %s" % (real(rng), real(rng), real(rng)) if rng.random() < 0.3 else ""))
            if rng.random() < 0.1:
                p("   \n")
        for _ in range(np_):
            colour = rng.choice(["0x11", "0x8003", "shaded_2_200", "metal_2_31", "glass_15_8", "wood_1_2",
                                 "indexed_3", "17", "0x1100"])
            p("%s 3 0 1 %s%s\n" % (colour, rng.choice(["2", "02", "010", "9"]), rng.choice(["", " d", " i", " x"])))
    return "".join(out)


def world(rng):
    out = []
    p = out.append
    p("title w\nsurfacedef red 0x1100\nsurfacemap m 4\nsurface 1 red\nusemap m\n")
    names = ["a", "b", "A", "c"]
    for i in range(rng.randrange(1, 12)):
        k = rng.random()
        if k < 0.3:
            p("object %s=shape%d %s,%s,%s %s,%s,%s %s,%s,%s 0 %s %s\n"
              % ((rng.choice(names), rng.randrange(0, 2)) + tuple(real(rng) for _ in range(9))
                 + (rng.choice([".", "m"]), rng.choice(names + ["fixed"]))))
        elif k < 0.55:
            p("segment %s=%s %s,%s,%s %s,%s,%s\n" % ((rng.choice(names), rng.choice(names + ["world"]))
                                                   + tuple(real(rng) for _ in range(6))))
        elif k < 0.65:
            p("attach %s %s\n" % (rng.choice(names), rng.choice(names)))
        elif k < 0.7:
            p("detach %s\n" % rng.choice(names))
        elif k < 0.8:
            p("position %s %s,%s,%s\nrotate %s %s\n" % ((rng.choice(names),) + tuple(real(rng) for _ in range(3))
                                                      + (rng.choice(names), real(rng))))
        elif k < 0.9:
            p("light %s,%s,%s %s %s l%d=%s\n" % (real(rng), real(rng), real(rng), rng.choice(["0", "1", "spot"]),
                                                 real(rng), i, rng.choice(names)))
        else:
            p("camera %d %s,%s,%s %s,%s,%s %s\nambient %s\nworldscale %s\n"
              % ((rng.randrange(1, 3),) + tuple(real(rng) for _ in range(7)) + (real(rng), real(rng))))
    return "".join(out)


def run(bin_dir, program, args, cwd):
    result = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=cwd, capture_output=True, timeout=120)
    files = {}
    for name in sorted(os.listdir(cwd)):
        path = os.path.join(cwd, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return result.returncode, result.stdout, result.stderr, files


def compare(old, new, program, inputs, args):
    results = []
    for bin_dir in (old, new):
        work = tempfile.mkdtemp(prefix="same_output.")
        try:
            for name, data in inputs.items():
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            results.append(run(bin_dir, program, args, work))
        finally:
            shutil.rmtree(work)
    return results[0] == results[1]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    old, new = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    paths = []
    for given in sys.argv[4:]:
        if os.path.isdir(given):
            for root, _, names in os.walk(given):
                paths += [os.path.join(root, n) for n in names if n.endswith((".scn", ".wld"))]
        else:
            paths.append(given)
    failures = 0
    checked = 0
    # Given files are run in their own directory, so that includes and PLG
    # files are found.
    for path in sorted(paths):
        directory = os.path.dirname(os.path.abspath(path))
        inputs = {}
        for name in os.listdir(directory):
            full = os.path.join(directory, name)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    inputs[name] = f.read()
        base = os.path.basename(path)
        programs = ["wld2scn"] if base.endswith(".wld") else ["scntest", "scn2wld"]
        for program in programs:
            checked += 1
            if not compare(old, new, program, inputs, [base, "out.result"]):
                failures += 1
                print("DIFFERENT: %s on %s" % (program, path))
    rng = random.Random(14)
    for n in range(count):
        text = scene(rng, n).encode("latin-1")
        for program in ("scntest", "scn2wld"):
            checked += 1
            if not compare(old, new, program, {"in.scn": text}, ["in.scn", "out.result"]):
                failures += 1
                print("DIFFERENT: %s on generated scene %d" % (program, n))
                with open("different_%d.scn" % n, "wb") as f:
                    f.write(text)
        inputs = {"in.wld": world(rng).encode("latin-1"), "shape0.plg": plg(rng).encode("latin-1"),
                  "shape1.plg": plg(rng).encode("latin-1")}
        checked += 1
        if not compare(old, new, "wld2scn", inputs, ["in.wld", "out.result"]):
            failures += 1
            print("DIFFERENT: wld2scn on generated world %d" % n)
            for name, data in inputs.items():
                with open("different_%d_%s" % (n, name), "wb") as f:
                    f.write(data)
    print("%d runs compared, %d different" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
