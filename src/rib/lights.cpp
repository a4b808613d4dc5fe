/*
 * Turns one light request into a scene light: the shader's name picks the kind, the parameters
 * replace the defaults, and the transformation in force puts position and direction in world
 * space. The light reaches the emitter only in the last step, so a request given up on the way
 * sends none. A shader outside the few handled here is passed on by name alone.
 */
#include "rib/lights.hpp"

#include <cmath>

namespace trisplit::rib {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;

}  // namespace

void Lights::light(const Request& r) {
  std::string_view shader;
  if (!string_arg(problems_, r, 0, shader)) return;
  if (!out_.carries_lights()) return;
  scene::Light l;
  // The handle names the light's node: a number as "light N", a string as
  // it is.
  if (r.args.size() >= 2 && r.args[1].kind == Arg::Kind::string) {
    l.name.assign(r.str(r.args[1].first));
  } else if (r.args.size() >= 2 &&
             (r.args[1].kind == Arg::Kind::number ||
              (r.args[1].kind == Arg::Kind::numbers && r.args[1].count == 1))) {
    l.name = "light " + std::string(r.num_text(r.args[1].first));
  } else {
    l.name.assign(shader);
  }
  if (shader == "pointlight" || shader == "PxrSphereLight") {
    l.kind = scene::Light::Kind::point;
  } else if (shader == "spotlight") {
    l.kind = scene::Light::Kind::spot;
  } else if (shader == "distantlight") {
    l.kind = scene::Light::Kind::directional;
  } else {
    out_.light_not_carried(std::string(shader));
    return;
  }
  ps_.clear();
  if (r.args.size() > 2 && !declared_.params(r, 2, ps_)) return;
  const auto numbers = [&](std::initializer_list<std::string_view> names, std::size_t n,
                           double* out) {
    // Names are tried in the order given, so "lightcolor" wins over "color" wherever the two stand
    // in the request. A value with too few numbers is passed over and the search goes on.
    for (const std::string_view name : names) {
      for (const Param& p : ps_) {
        if (p.name != name) continue;
        const Arg& a = *p.value;
        if ((a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) || a.count < n) continue;
        bool finite = true;
        for (std::size_t k = 0; k < n; ++k) {
          out[k] = r.num(a.first + k);
          finite = finite && std::isfinite(out[k]);
        }
        if (finite) return true;
      }
    }
    return false;
  };
  // The standard shaders' defaults.
  double from[3] = {0, 0, 0};
  double to[3] = {0, 0, 1};
  double cone = 30 * kDegree;
  double delta = 5 * kDegree;
  // The sphere light stays at the origin of its own space, so the transformation alone places it.
  if (shader != "PxrSphereLight") {
    numbers({"from"}, 3, from);
    numbers({"to"}, 3, to);
  }
  numbers({"intensity"}, 1, &l.intensity);
  numbers({"lightcolor", "lightColor", "color"}, 3, l.colour);
  numbers({"coneangle"}, 1, &cone);
  numbers({"conedeltaangle"}, 1, &delta);
  l.outer_cone = cone;
  // With the defaults this is 30 - 5 = 25 degrees, in radians.
  l.inner_cone = cone - delta;
  // Placed by the transformation in force: points as rows, p' = p M.
  const Matrix& m = state_.attr.ctm;
  const double in[4] = {from[0], from[1], from[2], 1};
  if (!transform(m, in, l.position)) return;
  // A direction is a difference of points, so the matrix's translation row stays out. Its length
  // is not brought to 1.
  for (int j = 0; j < 3; ++j) {
    double d = 0;
    for (int i = 0; i < 3; ++i) d += (to[i] - from[i]) * m.m[i * 4 + j];
    l.direction[j] = d;
  }
  out_.light(l);
}

}  // namespace trisplit::rib
