/*
 * Keeps surface looks and object names in the graphics state, and turns that state into the look a
 * primitive hands on. Surface and Bxdf requests both end in shade, which reads the parameters by
 * the names each shader uses. Shadings and names are built as new shared objects and swapped in,
 * not edited, so a copy of the attributes that holds the old pointer keeps the old look. look_of
 * reads the result and brings its numbers into 0 to 1.
 */
#include "rib/looks.hpp"

#include <cmath>
#include <memory>

namespace trisplit::rib {

namespace {

double clamp01(double v) {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

}  // namespace

// The new shading gets the next serial even when it equals the one before, so two Surface requests
// never share a number. `from` is the index of the first parameter name in the request.
void Looks::shade(const Request& r, std::string_view shader, std::size_t from) {
  auto s = std::make_shared<Shading>();
  s->serial = ++shadings_;
  s->shader.assign(shader);
  ps_.clear();
  // A parameter list the reader cannot take leaves the shader's defaults.
  if (!declared_.params(r, from, ps_)) ps_.clear();
  // The first parameter of that name decides: when its value does not fit, later ones of the same
  // name are not tried.
  const auto numbers = [&](std::string_view name, std::size_t n, double* out) {
    for (const Param& p : ps_) {
      if (p.name != name) continue;
      const Arg& a = *p.value;
      if ((a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) || a.count < n) {
        return false;
      }
      for (std::size_t k = 0; k < n; ++k) {
        out[k] = r.num(a.first + k);
        if (!std::isfinite(out[k])) return false;
      }
      return true;
    }
    return false;
  };
  const auto colour = [&](std::string_view name, double(&out)[3]) { return numbers(name, 3, out); };
  const auto number = [&](std::string_view name, double& out) { return numbers(name, 1, &out); };

  // Each shader's own name for its colour and its roughness, with the
  // renderers' defaults where the scene gives none.
  if (shader == "PxrDisney") {
    s->has_colour = colour("baseColor", s->colour);
    s->roughness = 0.25;
    number("metallic", s->metallic);
    number("roughness", s->roughness);
    colour("emitColor", s->emission);
  } else if (shader == "PxrDiffuse") {
    s->has_colour = colour("diffuseColor", s->colour);
  } else if (shader == "PxrSurface") {
    s->has_colour = colour("diffuseColor", s->colour);
    double gain = 1;
    // The gain scales only a colour the scene gives: 0.8 with a gain of 0.5 becomes 0.4. It may
    // exceed 1 here, since look_of clamps.
    if (s->has_colour && number("diffuseGain", gain)) {
      for (double& c : s->colour) c *= gain;
    }
    s->roughness = 0.2;
    number("specularRoughness", s->roughness);
  } else if (shader == "PxrConstant" || shader == "constant") {
    s->unlit = true;
    s->has_colour = colour("emitColor", s->colour);
  } else if (shader == "PxrLightEmission") {
    double glow[3] = {1, 1, 1};
    // The names are tried in this order until one is usable; with none of them given the glow is
    // white.
    if (!colour("lightColor", glow) && !colour("color", glow)) colour("emitColor", glow);
    for (int k = 0; k < 3; ++k) s->emission[k] = glow[k];
  } else if (shader == "plastic" || shader == "metal" || shader == "shinymetal") {
    s->metallic = shader == "plastic" ? 0 : 1;
    s->roughness = 0.1;
    number("roughness", s->roughness);
  }
  state_.attr.shading = std::move(s);
}

void Looks::surface(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  shade(r, name, 1);
}

void Looks::bxdf(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  // Bxdf "name" "handle" parameters...: the handle is a string that a
  // parameter name does not follow as its value.
  std::size_t from = 1;
  // In "PxrDisney" "h" "baseColor" [1 0 0] a string follows "h", so "h" is the handle and
  // parameters start at 2. In "PxrDisney" "baseColor" [1 0 0] numbers follow, so they start at 1.
  if (r.args.size() >= 2 && r.args[1].kind == Arg::Kind::string &&
      (r.args.size() == 2 || r.args[2].kind == Arg::Kind::string)) {
    from = 2;
  }
  shade(r, name, from);
}

void Looks::opacity(const Request& r) {
  double v[3];
  if (!numbers(problems_, r, 3, v)) return;
  for (int k = 0; k < 3; ++k) state_.attr.opacity[k] = v[k];
}

void Looks::sides(const Request& r) {
  double n = 0;
  if (!number_at(problems_, r, 0, n)) return;
  if (n != 1 && n != 2) {
    problems_.problem(r, "Sides takes 1 or 2, not " + std::string(r.num_text(r.args[0].first)));
    return;
  }
  state_.attr.two_sided = n == 2;
}

void Looks::attribute(const Request& r) {
  std::string_view category;
  if (!string_arg(problems_, r, 0, category)) return;
  if (category != "identifier") return;
  ps_.clear();
  if (!declared_.params(r, 1, ps_)) return;
  for (const Param& p : ps_) {
    if (p.name != "name") continue;
    const Arg& a = *p.value;
    if (a.kind != Arg::Kind::string && !(a.kind == Arg::Kind::strings && a.count >= 1)) {
      problems_.problem(r, "Attribute \"identifier\" \"name\" needs a string");
      return;
    }
    // The block the name stands in: the innermost that keeps attributes
    // (a transformation block keeps only the transformation).
    std::size_t depth = 0;
    for (const Block& b : state_.blocks) depth += b.kind != BlockKind::transform;
    const std::shared_ptr<const ObjectName>& now = state_.attr.object;
    auto named = std::make_shared<ObjectName>();
    named->name.assign(r.str(a.first));
    named->depth = depth;
    // The depth tells a renaming from a nested name: a name set at depth 1 and another at depth 2
    // make a child with a new id, while a second name at depth 2 keeps the id and changes only the
    // text.
    if (now != nullptr && now->depth == depth) {
      // Named again in the same block: the same object.
      named->id = now->id;
      named->parent = now->parent;
    } else {
      named->id = ++names_;
      named->parent = now;
    }
    state_.attr.object = std::move(named);
  }
}

scene::Look look_of(const Attributes& attr, const double (&rgb)[3], bool varies, const double* os) {
  scene::Look look;
  const Shading* s = attr.shading.get();
  if (s != nullptr) {
    look.shader = s->shader;
    look.metallic = clamp01(s->metallic);
    look.roughness = clamp01(s->roughness);
    look.unlit = s->unlit;
    for (int k = 0; k < 3; ++k) look.emission[k] = clamp01(s->emission[k]);
  }
  // The shader's own colour wins over colours that vary over the primitive, and those win over the
  // single colour `rgb`.
  if (s != nullptr && s->has_colour) {
    for (int k = 0; k < 3; ++k) look.colour[k] = clamp01(s->colour[k]);
  } else if (varies) {
    look.varies = true;
  } else {
    for (int k = 0; k < 3; ++k) look.colour[k] = clamp01(rgb[k]);
  }
  // The formats take one alpha, so the three opacities are averaged: 1, 0.5 and 0 give 0.5.
  const double* o = os != nullptr ? os : attr.opacity;
  look.alpha = clamp01((o[0] + o[1] + o[2]) / 3);
  look.double_sided = attr.two_sided;
  return look;
}

}  // namespace trisplit::rib
