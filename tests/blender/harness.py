# What the add-on's tests under headless Blender share. A test script runs as
#   blender -b --factory-startup --python SCRIPT -- WORK ZIP TRISPLIT SOURCE VERSION
# (run.sh sets that up): WORK a folder of its own, whose tmp/ is TMPDIR; ZIP the
# add-on's zip; TRISPLIT the program; SOURCE the repository; VERSION trisplit's.

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import bpy

argv = sys.argv[sys.argv.index("--") + 1 :]
WORK, ZIP, TRISPLIT, SOURCE, VERSION = argv[:5]
EXAMPLES = os.path.join(SOURCE, "examples")
DATA = os.path.join(SOURCE, "tests", "blender", "data")
MODULE = "io_import_rib"


def install_addon():
    """Installs the zip as a user would, and enables it."""
    bpy.ops.preferences.addon_install(filepath=ZIP)
    bpy.ops.preferences.addon_enable(module=MODULE)
    set_program(TRISPLIT)


def set_program(path):
    bpy.context.preferences.addons[MODULE].preferences.executable = path


def clear_scene():
    for collection in (
        bpy.data.objects,
        bpy.data.meshes,
        bpy.data.cameras,
        bpy.data.lights,
        bpy.data.materials,
    ):
        for item in list(collection):
            collection.remove(item)
    scene = bpy.context.scene
    scene.camera = None
    scene.render.resolution_x, scene.render.resolution_y = 1920, 1080
    scene.render.pixel_aspect_x = scene.render.pixel_aspect_y = 1.0


class Import:
    """One run of the operator: its result, its reports and what it added."""

    def __init__(self, **options):
        before = set(bpy.data.objects)
        meshes = set(bpy.data.meshes)
        temp = sorted(os.listdir(tempfile.gettempdir()))
        self.error = None
        # Blender prints an operator's reports on standard output.
        sys.stdout.flush()
        saved = os.dup(1)
        with open(os.path.join(WORK, "reports.txt"), "w+b") as capture:
            os.dup2(capture.fileno(), 1)
            try:
                self.result = bpy.ops.import_scene.rib(**options)
            except RuntimeError as error:
                self.result = {"CANCELLED"}
                self.error = str(error)
            finally:
                sys.stdout.flush()
                os.dup2(saved, 1)
                os.close(saved)
            capture.seek(0)
            self.output = capture.read().decode("utf-8", "replace")
        sys.stdout.write(self.output)
        self.objects = [obj for obj in bpy.data.objects if obj not in before]
        self.new_meshes = [mesh for mesh in bpy.data.meshes if mesh not in meshes]
        self.temp_left = sorted(set(os.listdir(tempfile.gettempdir())) - set(temp))

    def triangles(self):
        """The triangles of the objects added, each instance counted."""
        total = 0
        for obj in self.objects:
            if obj.type == "MESH":
                sides = {len(polygon.vertices) for polygon in obj.data.polygons}
                assert sides <= {3}, "%s has faces of %s sides" % (obj.name, sides)
                total += len(obj.data.polygons)
        return total

    def said(self, kind, lines):
        """Whether those lines were reported, in that order, each a report of
        kind ("Warning", "Info", "Error")."""
        reports = [line for line in self.output.splitlines() if line.startswith(kind + ": ")]
        return [report[len(kind) + 2 :] for report in reports] == lines


def glb_json(path):
    """The JSON chunk of a GLB."""
    with open(path, "rb") as f:
        data = f.read()
    length, kind = struct.unpack_from("<II", data, 12)
    assert data[:4] == b"glTF" and kind == 0x4E4F534A, path
    return json.loads(data[20 : 20 + length])


class Run:
    """trisplit itself, run on a scene: its status, stderr lines and triangles."""

    def __init__(self, scene, *options):
        command = [TRISPLIT, "--parse", "-f", *options, "--", scene]
        glb = self.glb = os.path.join(WORK, "direct.glb")
        done = subprocess.run(command + [glb], stdin=subprocess.DEVNULL, capture_output=True)
        self.status = done.returncode
        self.lines = done.stderr.decode("utf-8", "replace").splitlines()
        tri = subprocess.run(command + ["-"], stdin=subprocess.DEVNULL, capture_output=True)
        self.triangles = tri.stdout.count(b"\n")

    @staticmethod
    def picture(scene, path):
        """Draws trisplit's own picture of the scene; its status."""
        command = [TRISPLIT, "--parse", "-f", "--", scene, path]
        return subprocess.run(command, stdin=subprocess.DEVNULL).returncode

    def kind(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]

    def notes(self):
        return self.kind("trisplit: note:")

    def problems(self):
        return [
            line
            for line in self.lines
            if not line.startswith("trisplit: note:") and not line.startswith("trisplit: fatal error:")
        ]


def main(*cases):
    """Runs those test cases; Blender's exit status tells."""
    install_addon()
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
