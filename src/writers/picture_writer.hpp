// The PNG picture as a mesh format: the triangles a reader hands over are
// drawn as they come, by the scene's camera when the reader knows one, else
// from the view fitted to them.
#ifndef TRISPLIT_WRITERS_PICTURE_WRITER_HPP
#define TRISPLIT_WRITERS_PICTURE_WRITER_HPP

#include <memory>

#include "writers/mesh.hpp"

namespace trisplit {

// A picture writer into `out`. `width` and `height` (each 1 to
// kMaxPictureSide, or both 0) replace the size the camera asks for, and the
// fitted view's 640 x 480.
//
// The picture is begun at the first triangle, by the camera handed over last
// (fitted when there is none), and written at finish(). Frames: drop() goes
// back to the picture, and to the camera, as they were at hold(); when the
// picture was not begun yet, it is begun again at the next triangle, by the
// camera in force then, so that the frame written gives the camera and a
// frame left out never does.
std::unique_ptr<MeshWriter> make_picture_writer(FileSink& out, WriterProblems problems, int width,
                                                int height);

}  // namespace trisplit

#endif
