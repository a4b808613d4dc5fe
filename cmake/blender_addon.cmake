# Zips the Blender add-on for Blender's Preferences > Add-ons > Install, with
# trisplit's version in its bl_info:
#   cmake -DSOURCE=dir -DVERSION=x.y.z -DWORK=dir -DZIP=file -P blender_addon.cmake
set(marker "\"version\": (0, 0, 0),")
string(REPLACE "." ", " version_tuple "${VERSION}")
file(REMOVE_RECURSE "${WORK}")
file(GLOB files RELATIVE "${SOURCE}" "${SOURCE}/*.py")
foreach(name IN LISTS files)
  file(READ "${SOURCE}/${name}" text)
  if(name STREQUAL "__init__.py")
    string(FIND "${text}" "${marker}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${SOURCE}/__init__.py: no '${marker}' in bl_info to put the version in")
    endif()
    string(REPLACE "${marker}" "\"version\": (${version_tuple})," text "${text}")
  endif()
  file(WRITE "${WORK}/io_import_rib/${name}" "${text}")
endforeach()
file(REMOVE "${ZIP}")
# A fixed time stamp: the same sources give the same zip.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "--mtime=2020-01-01 00:00:00 UTC" io_import_rib
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "can't write '${ZIP}'")
endif()
