#include "scene/camera.hpp"

#include <cmath>

namespace trisplit {

bool camera_in_world(const double (&world_to_camera)[16], double (&axes)[3][3], double (&eye)[3]) {
  // Points are rows, p' = p M: the directions are the rows of the inverse of
  // the linear part, and the eye is where p L + t = 0.
  const double* m = world_to_camera;
  const double l[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
  const double det = l[0][0] * (l[1][1] * l[2][2] - l[1][2] * l[2][1]) -
                     l[0][1] * (l[1][0] * l[2][2] - l[1][2] * l[2][0]) +
                     l[0][2] * (l[1][0] * l[2][1] - l[1][1] * l[2][0]);
  if (det == 0 || !std::isfinite(det)) return false;
  double inv[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The cofactor of l[j][i], over the determinant.
      const int r0 = (j + 1) % 3;
      const int r1 = (j + 2) % 3;
      const int c0 = (i + 1) % 3;
      const int c1 = (i + 2) % 3;
      inv[i][j] = (l[r0][c0] * l[r1][c1] - l[r0][c1] * l[r1][c0]) / det;
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) axes[i][j] = inv[i][j];
  }
  for (int j = 0; j < 3; ++j) {
    eye[j] = -(m[12] * inv[0][j] + m[13] * inv[1][j] + m[14] * inv[2][j]);
  }
  return true;
}

}  // namespace trisplit
