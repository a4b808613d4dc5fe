# File > Import > RenderMan RIB: converts the scene with trisplit into a GLB in
# a folder of its own, brings that in through Blender's glTF importer, then
# makes the scene's camera and Format Blender's own.

bl_info = {
    "name": "Import RenderMan RIB",
    "author": "trisplit",
    # The build puts trisplit's version here.
    "version": (0, 0, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > RenderMan RIB (.rib, .rib.gz)",
    "description": "Import a RenderMan RIB scene, converted by trisplit",
    "category": "Import-Export",
}

import json
import os
import shutil
import struct
import subprocess
import tempfile
import time

import bpy
from bpy.props import BoolProperty, IntProperty, StringProperty
from bpy.types import AddonPreferences, Operator
from bpy_extras.io_utils import ImportHelper

# The command line's own default.
MAX_TRIANGLES_DEFAULT = 100_000_000
NO_TRIANGLES = "trisplit: note: no triangles written"


class TrisplitPreferences(AddonPreferences):
    bl_idname = __name__

    executable: StringProperty(
        name="trisplit program",
        description="The trisplit program to run; when empty, trisplit on PATH",
        subtype="FILE_PATH",
    )

    def draw(self, _context):
        self.layout.prop(self, "executable")


def _candidates(context):
    """The programs to try, in order, each with where it came from."""
    addon = context.preferences.addons.get(__name__)
    chosen = bpy.path.abspath(addon.preferences.executable) if addon else ""
    found = []
    if chosen:
        found.append((chosen, "the add-on's preference"))
    on_path = shutil.which("trisplit")
    if on_path:
        found.append((on_path, "PATH"))
    return chosen, found


def _not_found_message(chosen, tried):
    looked = []
    if chosen:
        looked.append("the add-on's preference '%s'" % chosen)
    looked.append("'trisplit' on PATH (%s)" % os.environ.get("PATH", ""))
    message = "trisplit not found: looked at " + " and ".join(looked)
    if tried:
        message += "; " + "; ".join(tried)
    return message + (
        "; install trisplit or set its path in Edit > Preferences > Add-ons >"
        " Import RenderMan RIB > trisplit program"
    )


def _glb_contents(path):
    """(triangles, cameras, lights) a GLB's nodes hold; None when it is no GLB."""
    try:
        with open(path, "rb") as f:
            head = f.read(20)
            if len(head) < 20:
                return None
            magic, version, _length, chunk_length, chunk_type = struct.unpack("<4sIIII", head)
            if magic != b"glTF" or version != 2 or chunk_type != 0x4E4F534A:
                return None
            gltf = json.loads(f.read(chunk_length).decode("utf-8"))
    except (OSError, ValueError, UnicodeDecodeError):
        return None
    accessors = gltf.get("accessors", [])
    meshes = gltf.get("meshes", [])

    def mesh_triangles(mesh):
        total = 0
        for primitive in mesh.get("primitives", []):
            if primitive.get("mode", 4) != 4:
                continue
            index = primitive.get("indices", primitive.get("attributes", {}).get("POSITION"))
            if isinstance(index, int) and 0 <= index < len(accessors):
                total += accessors[index].get("count", 0) // 3
        return total

    triangles = cameras = lights = 0
    for node in gltf.get("nodes", []):
        mesh = node.get("mesh")
        if isinstance(mesh, int) and 0 <= mesh < len(meshes):
            triangles += mesh_triangles(meshes[mesh])
        if "camera" in node:
            cameras += 1
        if "light" in node.get("extensions", {}).get("KHR_lights_punctual", {}):
            lights += 1
    return triangles, cameras, lights


def _gltf_importer_ready():
    # Debian's Blender 3.4 importer still asks numpy for the alias numpy 1.24
    # removed; the alias stood for Python's bool.
    import warnings

    import numpy

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        missing = not hasattr(numpy, "bool")
    if missing:
        numpy.bool = bool


def _format_of(obj):
    """The camera object's Format (X, Y, pixel aspect), or None."""
    value = obj.get("format")
    if isinstance(value, str):
        try:
            value = json.loads(value)
        except ValueError:
            return None
    try:
        x, y, aspect = (float(v) for v in value)
    except (TypeError, ValueError):
        return None
    if x < 1 or y < 1 or not aspect > 0:
        return None
    return int(round(x)), int(round(y)), aspect


def _set_resolution(scene, fmt):
    x, y, aspect = fmt
    render = scene.render
    render.resolution_x = x
    render.resolution_y = y
    # Blender's pixel aspect is two factors of at least 1: the wider side.
    if aspect >= 1:
        render.pixel_aspect_x, render.pixel_aspect_y = aspect, 1.0
    else:
        render.pixel_aspect_x, render.pixel_aspect_y = 1.0, 1.0 / aspect


class ImportRIB(Operator, ImportHelper):
    """Import a RenderMan RIB scene, converted to triangles by trisplit"""

    bl_idname = "import_scene.rib"
    bl_label = "Import RenderMan RIB"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".rib"
    filter_glob: StringProperty(default="*.rib;*.rib.gz", options={"HIDDEN"})

    detail: IntProperty(
        name="Detail",
        description="Grid size of the scene's surfaces (trisplit's --detail)",
        min=1,
        max=1024,
        default=16,
    )
    frame: IntProperty(
        name="Frame",
        description="The frame to convert; 0 for the last (trisplit's --frame)",
        min=0,
        default=0,
    )
    max_triangles: IntProperty(
        name="Max Triangles",
        description="Make at most this many triangles; 0 for no limit (trisplit's --max-triangles)",
        min=0,
        default=MAX_TRIANGLES_DEFAULT,
    )
    set_camera: BoolProperty(
        name="Set Camera",
        description="Make the scene's camera the active camera",
        default=True,
    )
    set_resolution: BoolProperty(
        name="Set Resolution",
        description="Take the render resolution and pixel aspect from the scene's Format",
        default=True,
    )

    def _arguments(self, program, output):
        args = [program, "--parse", "-f", "--detail", str(self.detail)]
        if self.frame > 0:
            args += ["--frame", str(self.frame)]
        args += ["--max-triangles", str(self.max_triangles), "--", self.filepath, output]
        return args

    def _run(self, context, args, stderr):
        """Runs trisplit with Blender's progress shown; its status."""
        window_manager = context.window_manager
        window_manager.progress_begin(0, 100)
        try:
            process = subprocess.Popen(
                args,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=stderr,
                creationflags=getattr(subprocess, "CREATE_NO_WINDOW", 0),
            )
            # How far trisplit has got is not known: the indicator goes round.
            start = time.monotonic()
            while True:
                try:
                    return process.wait(timeout=0.1)
                except subprocess.TimeoutExpired:
                    window_manager.progress_update(int((time.monotonic() - start) * 10) % 100)
                except BaseException:
                    process.kill()
                    process.wait()
                    raise
        finally:
            window_manager.progress_end()

    def _convert(self, context, folder):
        """Runs trisplit into folder; the GLB's path, or None after an error report."""
        chosen, candidates = _candidates(context)
        base = os.path.basename(self.filepath)
        for suffix in (".gz", ".rib"):
            if base.lower().endswith(suffix):
                base = base[: -len(suffix)]
        output = os.path.join(folder, (base or "scene") + ".glb")
        messages_path = os.path.join(folder, "messages.txt")
        tried = []
        status = None
        for program, origin in candidates:
            with open(messages_path, "wb") as messages:
                try:
                    status = self._run(context, self._arguments(program, output), messages)
                except OSError as error:
                    tried.append("'%s' (%s) did not run: %s" % (program, origin, error.strerror or error))
                    continue
            if tried:
                self.report({"WARNING"}, "; ".join(tried) + "; ran '%s' from %s" % (program, origin))
            break
        else:
            self.report({"ERROR"}, _not_found_message(chosen, tried))
            return None

        with open(messages_path, "rb") as messages:
            lines = messages.read().decode("utf-8", "replace").splitlines()
        lines = [line for line in lines if line.strip()]
        notes = [line for line in lines if line.startswith("trisplit: note:")]
        fatal = [line for line in lines if line.startswith("trisplit: fatal error:")]
        problems = [line for line in lines if line not in notes and line not in fatal]

        contents = _glb_contents(output) if os.path.exists(output) else None
        failed = fatal or status not in (0, 1) or contents is None or not any(contents)
        if failed:
            if lines:
                failure = (fatal or lines)[0]
            elif contents is None:
                failure = "'%s' wrote no GLB (exit status %s)" % (program, status)
            else:
                failure = "trisplit found no triangles, camera or lights in '%s'" % self.filepath
        elif contents[0] == 0 and NO_TRIANGLES not in notes:
            notes.append(NO_TRIANGLES)
        # A line a report: Blender cuts long reports short.
        for line in problems:
            if not failed or line != failure:
                self.report({"WARNING"}, line)
        for line in notes:
            if not failed or line != failure:
                self.report({"INFO"}, line)
        if failed:
            # Last, where the status bar shows it.
            self.report({"ERROR"}, failure)
            return None
        return output

    def _import(self, context, path):
        _gltf_importer_ready()
        before = set(bpy.data.objects)
        try:
            result = bpy.ops.import_scene.gltf(filepath=path)
        except RuntimeError as error:
            reason = str(error).strip()
            if reason.startswith("Error: "):
                reason = reason[len("Error: ") :]
            self.report({"ERROR"}, "Blender's glTF importer failed: %s" % reason)
            return False
        if "FINISHED" not in result:
            self.report({"ERROR"}, "Blender's glTF importer did not finish")
            return False
        new = [obj for obj in bpy.data.objects if obj not in before]
        camera = next(
            (obj for obj in new if obj.type == "CAMERA" and "format" in obj),
            next((obj for obj in new if obj.type == "CAMERA"), None),
        )
        scene = context.scene
        if camera is not None and self.set_camera:
            scene.camera = camera
        if camera is not None and self.set_resolution:
            fmt = _format_of(camera)
            if fmt is not None:
                _set_resolution(scene, fmt)
        return True

    def execute(self, context):
        self.filepath = bpy.path.abspath(self.filepath)
        folder = tempfile.mkdtemp(prefix="trisplit-")
        try:
            output = self._convert(context, folder)
            if output is None or not self._import(context, output):
                return {"CANCELLED"}
            return {"FINISHED"}
        finally:
            try:
                shutil.rmtree(folder)
            except OSError as error:
                self.report({"WARNING"}, "could not remove '%s': %s" % (folder, error))

    def draw(self, _context):
        layout = self.layout
        layout.use_property_split = True
        layout.use_property_decorate = False
        for name in ("detail", "frame", "max_triangles", "set_camera", "set_resolution"):
            layout.prop(self, name)


def menu_import(self, _context):
    self.layout.operator(ImportRIB.bl_idname, text="RenderMan RIB (.rib, .rib.gz)")


classes = (TrisplitPreferences, ImportRIB)


def register():
    for cls in classes:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    for cls in reversed(classes):
        bpy.utils.unregister_class(cls)
