# The add-on under headless Blender: it installs and enables from its zip, runs
# trisplit with the dialog's options, brings in what trisplit writes with
# trisplit's messages as reports, refuses what trisplit cannot convert, takes
# the camera and Format from the GLB, and leaves no temporary file.

import gzip
import json
import os
import shutil
import struct
import sys
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DATA, EXAMPLES, WORK, Import, Run  # noqa: E402


class Zip(unittest.TestCase):
    def test_installs_and_enables_with_its_dialog(self):
        import addon_utils

        module = sys.modules[harness.MODULE]
        self.assertTrue(module.__file__.startswith(bpy.utils.user_resource("SCRIPTS")))
        self.assertTrue(addon_utils.check(harness.MODULE)[1], "not enabled")
        info = module.bl_info
        self.assertEqual(info["name"], "Import RenderMan RIB")
        self.assertEqual(info["category"], "Import-Export")
        self.assertEqual(info["version"], tuple(int(n) for n in harness.VERSION.split(".")))
        self.assertIn(module.menu_import, bpy.types.TOPBAR_MT_file_import._dyn_ui_initialize())
        properties = bpy.ops.import_scene.rib.get_rna_type().properties
        self.assertEqual(properties["filter_glob"].default, "*.rib;*.rib.gz")
        for name, default, low, high in [
            ("detail", 16, 1, 1024),
            ("frame", 0, 0, None),
            ("max_triangles", 100_000_000, 0, None),
            ("set_camera", True, None, None),
            ("set_resolution", True, None, None),
        ]:
            with self.subTest(name):
                self.assertEqual(properties[name].default, default)
                if low is not None:
                    self.assertEqual(properties[name].hard_min, low)
                if high is not None:
                    self.assertEqual(properties[name].hard_max, high)


def gzip_copy(scene):
    path = os.path.join(WORK, os.path.basename(scene) + ".gz")
    with open(scene, "rb") as source, gzip.open(path, "wb") as target:
        shutil.copyfileobj(source, target)
    return path


class Conversion(unittest.TestCase):
    def setUp(self):
        harness.clear_scene()
        harness.set_program(harness.TRISPLIT)

    def test_imports_the_triangles_trisplit_writes_with_its_messages(self):
        cases = [(os.path.join(EXAMPLES, name), {}) for name in sorted(os.listdir(EXAMPLES)) if name.endswith(".rib")]
        cases += [
            (os.path.join(EXAMPLES, "surfaces.parse.rib"), {"detail": 3}),
            (gzip_copy(os.path.join(EXAMPLES, "cubes.parse.rib")), {}),
            (os.path.join(EXAMPLES, "cubes.parse.rib"), {"max_triangles": 10}),
            (os.path.join(DATA, "problems.rib"), {}),
            (os.path.join(DATA, "frames.rib"), {}),
            (os.path.join(DATA, "frames.rib"), {"frame": 1}),
        ]
        for scene, options in cases:
            with self.subTest(scene=os.path.basename(scene), **options):
                harness.clear_scene()
                flags = []
                if "detail" in options:
                    flags += ["--detail", str(options["detail"])]
                if "frame" in options:
                    flags += ["--frame", str(options["frame"])]
                if "max_triangles" in options:
                    flags += ["--max-triangles", str(options["max_triangles"])]
                direct = Run(scene, *flags)
                done = Import(filepath=scene, **options)
                self.assertEqual(done.result, {"FINISHED"}, done.error)
                self.assertGreater(done.triangles(), 0)
                self.assertEqual(done.triangles(), direct.triangles)
                self.assertTrue(all(obj.select_get() for obj in done.objects))
                self.assertTrue(done.said("Warning", direct.problems()), done.output)
                self.assertTrue(done.said("Info", direct.notes()), done.output)
                self.assertEqual(done.temp_left, [])
        # The cases that show each message at all.
        problems = Run(os.path.join(DATA, "problems.rib"))
        self.assertEqual(len(problems.problems()), 21)
        self.assertEqual(problems.problems()[-1], "trisplit: 3 more problems not shown")
        self.assertIn("trisplit: note: not converted: 1 Volume", problems.notes())

    def test_refuses_what_trisplit_cannot_convert(self):
        empty = os.path.join(WORK, "empty.rib")
        open(empty, "wb").close()
        for scene in [
            os.path.join(harness.SOURCE, "doc", "house.png"),  # not RIB at all
            os.path.join(WORK, "missing.rib"),
            empty,
        ]:
            with self.subTest(scene=os.path.basename(scene)):
                harness.clear_scene()
                direct = Run(scene)
                done = Import(filepath=scene)
                self.assertEqual(done.result, {"CANCELLED"})
                self.assertIsNotNone(done.error)
                if direct.lines:
                    failure = (direct.kind("trisplit: fatal error:") or direct.lines)[0]
                    self.assertEqual(done.error, "Error: %s\n" % failure)
                    others = [line for line in direct.problems() if line != failure]
                    self.assertTrue(done.said("Warning", others), done.output)
                else:
                    self.assertIn("found no triangles, camera or lights", done.error)
                self.assertEqual(done.objects, [])
                self.assertEqual(done.new_meshes, [])
                self.assertEqual(done.temp_left, [])

    def test_says_where_it_looked_for_a_missing_program(self):
        saved = os.environ["PATH"]
        nowhere = os.path.join(WORK, "nowhere")
        os.makedirs(nowhere, exist_ok=True)
        scene = os.path.join(EXAMPLES, "cubes.parse.rib")
        try:
            os.environ["PATH"] = nowhere
            for program in ["", os.path.join(WORK, "no-such-trisplit")]:
                with self.subTest(program=program):
                    harness.set_program(program)
                    done = Import(filepath=scene)
                    self.assertEqual(done.result, {"CANCELLED"})
                    self.assertIn("trisplit not found", done.error)
                    self.assertIn("'trisplit' on PATH (%s)" % nowhere, done.error)
                    self.assertIn("Preferences > Add-ons > Import RenderMan RIB", done.error)
                    if program:
                        self.assertIn(program, done.error)
                    self.assertEqual(done.objects, [])
                    self.assertEqual(done.temp_left, [])
            # A preference that does not run, with trisplit on PATH: PATH's, and a warning.
            os.makedirs(os.path.join(WORK, "path"), exist_ok=True)
            shutil.copy(harness.TRISPLIT, os.path.join(WORK, "path", "trisplit"))
            os.environ["PATH"] = os.path.join(WORK, "path")
            done = Import(filepath=scene)
            self.assertEqual(done.result, {"FINISHED"}, done.error)
            self.assertIn("no-such-trisplit", done.output)
            self.assertEqual(done.triangles(), Run(scene).triangles)
        finally:
            os.environ["PATH"] = saved


# A GLB as the scene's camera will reach the add-on: one triangle (with normals,
# which take Debian's Blender 3.4 importer through the numpy alias it needs),
# a glTF camera on a node named camera, with the Format in its extras.
def write_glb(path, camera_extras=None, triangle=True, camera=True, broken=False):
    # Blender's importer refuses any version but 2.
    gltf = {"asset": {"version": "1.0" if broken else "2.0"}, "scene": 0, "scenes": [{"nodes": []}], "nodes": []}
    binary = b""
    if triangle:
        points = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
        normals = struct.pack("<9f", 0, 0, 1, 0, 0, 1, 0, 0, 1)
        indices = struct.pack("<3I", 0, 1, 2)
        binary = points + normals + indices
        gltf["buffers"] = [{"byteLength": len(binary)}]
        gltf["bufferViews"] = [
            {"buffer": 0, "byteOffset": 0, "byteLength": 36},
            {"buffer": 0, "byteOffset": 36, "byteLength": 36},
            {"buffer": 0, "byteOffset": 72, "byteLength": 12},
        ]
        gltf["accessors"] = [
            {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
            {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
            {"bufferView": 2, "componentType": 5125, "count": 3, "type": "SCALAR"},
        ]
        gltf["meshes"] = [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2}]}]
        gltf["nodes"].append({"name": "triangle", "mesh": 0})
    if camera:
        gltf["cameras"] = [{"type": "perspective", "perspective": {"yfov": 0.7, "znear": 0.01, "aspectRatio": 1.6}}]
        node = {"name": "camera", "camera": 0, "translation": [0, 0, 5]}
        if camera_extras is not None:
            node["extras"] = camera_extras
        gltf["nodes"].append(node)
    gltf["scenes"][0]["nodes"] = list(range(len(gltf["nodes"])))
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    binary += b"\0" * (-len(binary) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text
    if binary:
        chunks += struct.pack("<II", len(binary), 0x004E4942) + binary
    with open(path, "wb") as f:
        f.write(struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks)


class CameraStep(unittest.TestCase):
    """The steps after the conversion, on GLBs written here, through a stand-in
    for trisplit that writes them as its output and says what it is told."""

    def setUp(self):
        harness.clear_scene()
        self.fake = os.path.join(WORK, "fake")
        os.makedirs(self.fake, exist_ok=True)
        program = os.path.join(self.fake, "trisplit")
        with open(program, "w") as f:
            f.write(
                "#!/bin/sh\n"
                'printf "%%s\\n" "$@" > "%(d)s/args"\n'
                'for last; do :; done\n'
                'cp "%(d)s/out.glb" "$last"\n'
                'cat "%(d)s/stderr" >&2\n'
                'exit "$(cat "%(d)s/status")"\n' % {"d": self.fake}
            )
        os.chmod(program, 0o755)
        harness.set_program(program)
        self.scene = os.path.join(WORK, "scene.rib")
        open(self.scene, "w").close()
        self.answer(b"", 0)

    def answer(self, stderr, status):
        with open(os.path.join(self.fake, "stderr"), "wb") as f:
            f.write(stderr)
        with open(os.path.join(self.fake, "status"), "w") as f:
            f.write(str(status))

    def glb(self, **options):
        write_glb(os.path.join(self.fake, "out.glb"), **options)

    def test_passes_the_dialog_options(self):
        self.glb(camera=False)
        for options, expected in [
            ({}, ["--detail", "16", "--max-triangles", "100000000"]),
            ({"detail": 5, "frame": 2, "max_triangles": 0}, ["--detail", "5", "--frame", "2", "--max-triangles", "0"]),
        ]:
            with self.subTest(**options):
                done = Import(filepath=self.scene, **options)
                self.assertEqual(done.result, {"FINISHED"}, done.error)
                with open(os.path.join(self.fake, "args")) as f:
                    args = f.read().splitlines()
                self.assertEqual(args[:2], ["--parse", "-f"])
                self.assertEqual(args[2:-3], expected)
                self.assertEqual(args[-3:-1], ["--", self.scene])
                self.assertTrue(args[-1].endswith(".glb"))

    def test_camera_and_format_become_the_scene_camera_and_resolution(self):
        render = bpy.context.scene.render
        for extras, options, camera, resolution in [
            ({"format": [320, 200, 2]}, {}, True, (320, 200, 2.0, 1.0)),
            ({"format": [300, 400, 0.5]}, {}, True, (300, 400, 1.0, 2.0)),
            ({"format": [640, 480, 1]}, {"set_camera": False}, False, (640, 480, 1.0, 1.0)),
            ({"format": [320, 200, 2]}, {"set_resolution": False}, True, (1920, 1080, 1.0, 1.0)),
            (None, {}, True, (1920, 1080, 1.0, 1.0)),
        ]:
            with self.subTest(extras=extras, **options):
                harness.clear_scene()
                self.glb(camera_extras=extras)
                done = Import(filepath=self.scene, **options)
                self.assertEqual(done.result, {"FINISHED"}, done.error)
                imported = [obj for obj in done.objects if obj.type == "CAMERA"]
                self.assertEqual(len(imported), 1)
                self.assertEqual(bpy.context.scene.camera, imported[0] if camera else None)
                got = (render.resolution_x, render.resolution_y, render.pixel_aspect_x, render.pixel_aspect_y)
                self.assertEqual(got, resolution)
                self.assertEqual(done.triangles(), 1)
                self.assertTrue(all(obj.select_get() for obj in done.objects))
                self.assertEqual(done.temp_left, [])

    def test_no_camera_leaves_the_resolution(self):
        self.glb(camera=False)
        done = Import(filepath=self.scene)
        self.assertEqual(done.result, {"FINISHED"}, done.error)
        self.assertIsNone(bpy.context.scene.camera)
        self.assertEqual(bpy.context.scene.render.resolution_x, 1920)

    def test_a_camera_without_triangles_is_imported_with_a_note(self):
        self.glb(camera_extras={"format": [320, 240, 1]}, triangle=False)
        done = Import(filepath=self.scene)
        self.assertEqual(done.result, {"FINISHED"}, done.error)
        self.assertEqual([obj.type for obj in done.objects], ["CAMERA"])
        self.assertEqual(bpy.context.scene.render.resolution_x, 320)
        self.assertTrue(done.said("Info", ["trisplit: note: no triangles written"]), done.output)

    def test_messages_become_reports(self):
        self.glb(camera=False)
        problems = ["trisplit: a.rib:%d:1: Sphere: expected a parameter name" % n for n in range(1, 21)]
        problems.append("trisplit: 4 more problems not shown")
        notes = ["trisplit: note: not converted: 2 Blobby", "trisplit: note: lights not carried: 1 spotlight"]
        self.answer(("\n".join(problems[:10] + notes[:1] + problems[10:] + notes[1:]) + "\n").encode(), 1)
        done = Import(filepath=self.scene)
        self.assertEqual(done.result, {"FINISHED"}, done.error)
        self.assertTrue(done.said("Warning", problems), done.output)
        self.assertTrue(done.said("Info", notes), done.output)

    def test_a_fatal_error_or_a_failed_import_imports_nothing(self):
        fatal = b"trisplit: fatal error: can't read 'scene.rib': compressed data cut short\n"
        for glb, stderr, status in [
            ({}, b"trisplit: fatal error: 'scene.rib' is not a RIB scene\n", 1),
            ({}, b"trisplit: scene.rib:1:1: Sphere: expected a parameter name\n" + fatal, 1),
            ({"broken": True}, b"", 0),
        ]:
            with self.subTest(stderr=stderr, **glb):
                harness.clear_scene()
                self.glb(**glb)
                self.answer(stderr, status)
                done = Import(filepath=self.scene)
                self.assertEqual(done.result, {"CANCELLED"})
                if stderr:
                    lines = stderr.decode().splitlines()
                    self.assertEqual(done.error, "Error: %s\n" % lines[-1])
                    self.assertTrue(done.said("Warning", lines[:-1]), done.output)
                    self.assertEqual(done.objects, [])
                else:
                    self.assertIn("glTF importer failed", done.error)
                self.assertEqual(done.temp_left, [])


harness.main(Zip, Conversion, CameraStep)
