# A scene's objects under headless Blender, as trisplit's GLB carries them: its
# named objects under their names, the unnamed geometry under the scene file's
# name, instances sharing one mesh, materials, and lights under their handles.

import os
import sys
import unittest

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DATA, Import, Run  # noqa: E402


class Objects(unittest.TestCase):
    def setUp(self):
        harness.clear_scene()

    def test_named_objects_instances_materials_and_lights(self):
        scene = os.path.join(DATA, "scene.rib")
        done = Import(filepath=scene)
        self.assertEqual(done.result, {"FINISHED"}, done.error)
        self.assertEqual(done.triangles(), Run(scene).triangles)
        self.assertTrue(all(obj.select_get() for obj in done.objects))
        self.assertEqual(done.temp_left, [])
        kinds = {obj.name: obj.type for obj in done.objects}
        # The unnamed table top: on the node named after the scene file, or below it.
        root = bpy.data.objects.get("scene")
        self.assertIsNotNone(root, sorted(kinds))
        self.assertIn("MESH", [root.type] + [child.type for child in root.children])
        # An instance is a node named after its object's handle, in the
        # named object it stands in.
        for name, kind in [
            ("floor", "MESH"),
            ("ball", "MESH"),
            ("leg1", "EMPTY"),
            ("leg2", "EMPTY"),
            ("key", "LIGHT"),
            ("sun", "LIGHT"),
        ]:
            with self.subTest(name):
                self.assertEqual(kinds.get(name), kind, sorted(kinds))
        objects = bpy.data.objects
        missing = [name for name in ("floor", "ball", "leg1", "leg2", "key", "sun") if name not in objects]
        self.assertEqual(missing, [], "objects not imported under their names")
        legs = [objects["leg1"].children, objects["leg2"].children]
        self.assertEqual([[c.type for c in kids] for kids in legs], [["MESH"], ["MESH"]])
        self.assertTrue(all(kids[0].name.startswith("leg") for kids in legs))
        self.assertIs(legs[0][0].data, legs[1][0].data)
        self.assertIsNot(legs[0][0].data, objects["ball"].data)
        self.assertEqual(objects["key"].data.type, "POINT")
        self.assertEqual(objects["sun"].data.type, "SUN")
        floor, ball = objects["floor"].active_material, objects["ball"].active_material
        self.assertIsNotNone(floor)
        self.assertIsNotNone(ball)
        self.assertIsNot(floor, ball)


harness.main(Objects)
