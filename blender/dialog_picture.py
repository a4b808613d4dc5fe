# Draws README's picture of the import dialog, doc/blender-import.png: Blender
# in a window on a virtual display, the add-on installed from its zip, File >
# Import > RenderMan RIB opened on a folder of scenes, and Blender's screenshot.
#
#   mkdir -p /tmp/scenes && cp examples/*.rib /tmp/scenes && gzip -k /tmp/scenes/cubes.parse.rib
#   xvfb-run -a -s "-screen 0 1280x800x24" blender --factory-startup -p 0 0 1000 620 \
#     --python blender/dialog_picture.py -- build/io_import_rib.zip build/trisplit \
#     /tmp/scenes/house.rib doc/blender-import.png
#
# (Debian: xvfb, xauth; BLENDER_USER_SCRIPTS and BLENDER_USER_CONFIG set to a
# folder of its own keep the add-on out of your own Blender.)

import sys

import bpy

zip_path, trisplit, scene, picture = sys.argv[sys.argv.index("--") + 1 :]
bpy.ops.preferences.addon_install(filepath=zip_path)
bpy.ops.preferences.addon_enable(module="io_import_rib")
bpy.context.preferences.addons["io_import_rib"].preferences.executable = trisplit
# The file browser in the main window, where the screenshot sees it.
bpy.context.preferences.view.filebrowser_display_type = "SCREEN"


def window_context():
    window = bpy.context.window_manager.windows[0]
    area = max(window.screen.areas, key=lambda a: a.width * a.height)
    return {"window": window, "screen": window.screen, "area": area}


def open_dialog():
    with bpy.context.temp_override(**window_context()):
        bpy.ops.import_scene.rib("INVOKE_DEFAULT", filepath=scene)
    bpy.app.timers.register(shoot, first_interval=2.0)


def shoot():
    with bpy.context.temp_override(**window_context()):
        bpy.ops.screen.screenshot(filepath=picture)
    bpy.app.timers.register(quit_blender, first_interval=0.5)


def quit_blender():
    bpy.ops.wm.quit_blender()


bpy.app.timers.register(open_dialog, first_interval=2.0)
