#include "scene/scene.hpp"

#include <cmath>

namespace trisplit::scene {

Sink::~Sink() = default;

bool Look::operator==(const Look& o) const {
  for (int k = 0; k < 3; ++k) {
    if (colour[k] != o.colour[k] || emission[k] != o.emission[k]) return false;
  }
  return shader == o.shader && varies == o.varies && alpha == o.alpha && metallic == o.metallic &&
         roughness == o.roughness && unlit == o.unlit && double_sided == o.double_sided;
}

bool splits_into_trs(const Transform& t) {
  const double* m = t.m;
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return false;
  // Points are rows: the rows of the linear part are where the axes go, and
  // a scale along the axes keeps them at right angles.
  double length[3];
  for (int i = 0; i < 3; ++i) {
    length[i] =
        std::sqrt(m[4 * i] * m[4 * i] + m[4 * i + 1] * m[4 * i + 1] + m[4 * i + 2] * m[4 * i + 2]);
    if (!(length[i] > 0) || !std::isfinite(length[i])) return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const double d =
          m[4 * i] * m[4 * j] + m[4 * i + 1] * m[4 * j + 1] + m[4 * i + 2] * m[4 * j + 2];
      if (std::fabs(d) > 1e-6 * length[i] * length[j]) return false;
    }
  }
  for (int k = 12; k < 15; ++k) {
    if (!std::isfinite(m[k])) return false;
  }
  return true;
}

}  // namespace trisplit::scene
