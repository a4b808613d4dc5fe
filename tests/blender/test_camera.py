# The scene's camera and Format under headless Blender, as trisplit's GLB
# carries them: the camera becomes the scene's, the resolution and pixel aspect
# come from the Format, and a render (F12, Workbench) through it covers the
# pixels trisplit's own picture of the scene covers.

import os
import sys
import unittest

import bpy
import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DATA, EXAMPLES, WORK, Import, Run  # noqa: E402


def load_rgba(path):
    image = bpy.data.images.load(path)
    try:
        width, height = image.size
        pixels = numpy.empty(width * height * 4, dtype=numpy.float32)
        image.pixels.foreach_get(pixels)
        return pixels.reshape(height, width, 4)
    finally:
        bpy.data.images.remove(image)


def grown(mask):
    """The mask grown by a pixel each way, diagonals included."""
    padded = numpy.pad(mask, 1)
    out = numpy.zeros_like(mask)
    height, width = mask.shape
    for dy in range(3):
        for dx in range(3):
            out |= padded[dy : dy + height, dx : dx + width]
    return out


class Camera(unittest.TestCase):
    def setUp(self):
        harness.clear_scene()

    def test_the_glb_carries_the_format_on_the_camera_node(self):
        for scene, fmt in [
            (os.path.join(DATA, "scene.rib"), [320, 240, 1]),
            (os.path.join(DATA, "pixels_wide.rib"), [200, 150, 2]),
            (os.path.join(EXAMPLES, "cubes.parse.rib"), [640, 480, 1]),  # no Format
        ]:
            with self.subTest(scene=os.path.basename(scene)):
                direct = Run(scene)
                self.assertEqual(direct.status, 0, direct.lines)
                nodes = harness.glb_json(direct.glb).get("nodes", [])
                cameras = [node for node in nodes if "camera" in node]
                self.assertEqual([node.get("name") for node in cameras], ["camera"])
                self.assertEqual(cameras[0].get("extras", {}).get("format"), fmt)

    def test_camera_and_format(self):
        render = bpy.context.scene.render
        for scene, size, aspect in [
            (os.path.join(DATA, "scene.rib"), (320, 240), (1.0, 1.0)),
            (os.path.join(DATA, "pixels_wide.rib"), (200, 150), (2.0, 1.0)),
            (os.path.join(EXAMPLES, "cubes.parse.rib"), (640, 480), (1.0, 1.0)),  # no Format
        ]:
            with self.subTest(scene=os.path.basename(scene)):
                harness.clear_scene()
                done = Import(filepath=scene)
                self.assertEqual(done.result, {"FINISHED"}, done.error)
                cameras = [obj for obj in done.objects if obj.type == "CAMERA"]
                self.assertEqual([obj.name for obj in cameras], ["camera"])
                self.assertIs(bpy.context.scene.camera, cameras[0])
                self.assertEqual((render.resolution_x, render.resolution_y), size)
                self.assertEqual((render.pixel_aspect_x, render.pixel_aspect_y), aspect)
                self.assertEqual(done.triangles(), Run(scene).triangles)

    def test_a_camera_alone_is_imported_with_a_note(self):
        scene = os.path.join(DATA, "camera_only.rib")
        direct = Run(scene)
        self.assertIn("trisplit: note: no triangles written", direct.notes())
        done = Import(filepath=scene)
        self.assertEqual(done.result, {"FINISHED"}, done.error)
        self.assertEqual([obj.type for obj in done.objects], ["CAMERA"])
        self.assertIs(bpy.context.scene.camera, done.objects[0])
        render = bpy.context.scene.render
        self.assertEqual((render.resolution_x, render.resolution_y), (200, 100))
        self.assertTrue(done.said("Info", direct.notes()), done.output)

    def test_render_covers_the_pixels_of_trisplits_picture(self):
        for scene in [
            os.path.join(EXAMPLES, "house.rib"),
            os.path.join(DATA, "scene.rib"),
            os.path.join(DATA, "portrait.rib"),
            os.path.join(DATA, "pixels_wide.rib"),
        ]:
            name = os.path.basename(scene)
            with self.subTest(scene=name):
                harness.clear_scene()
                done = Import(filepath=scene)
                self.assertEqual(done.result, {"FINISHED"}, done.error)
                self.assertIsNotNone(bpy.context.scene.camera, "no camera imported")
                render = bpy.context.scene.render
                render.engine = "BLENDER_WORKBENCH"
                render.film_transparent = True
                render.resolution_percentage = 100
                bpy.context.scene.display.render_aa = "OFF"
                render.image_settings.file_format = "PNG"
                render.filepath = os.path.join(WORK, name + ".blender.png")
                bpy.ops.render.render(write_still=True)
                picture = os.path.join(WORK, name + ".trisplit.png")
                status = Run.picture(scene, picture)
                self.assertEqual(status, 0)
                blender = load_rgba(render.filepath)[..., 3] > 0.5
                # trisplit's background: row y of H is the grey 176 - 112 (y + 1/2) / H,
                # rounded to nearest, halves to the darker grey.
                pixels = numpy.rint(load_rgba(picture)[..., :3] * 255).astype(int)
                height = pixels.shape[0]
                # Blender keeps its rows bottom first.
                rows = numpy.arange(height)[::-1]
                grey = 176 - (112 * (2 * rows + 1) + height) // (2 * height)
                drawn = numpy.abs(pixels - grey[:, None, None]).max(axis=2) > 0
                self.assertEqual(blender.shape, drawn.shape)
                self.assertGreater(drawn.sum(), 100)
                self.assertFalse(drawn.all())
                # The same pixels, but for a pixel at an edge.
                self.assertEqual(int((blender & ~grown(drawn)).sum()), 0, "Blender covers pixels trisplit leaves")
                self.assertEqual(int((drawn & ~grown(blender)).sum()), 0, "trisplit covers pixels Blender leaves")


harness.main(Camera)
