/*
 * Writes each Sink call to a temporary file as a tag byte followed by its values; replay() later
 * reads that stream from the start and makes the same calls, in the same order, on another sink.
 * Writing goes through put(), which creates the file on first use, and reading goes through get().
 * Records carry no overall length, so the order and size of the values written for a tag must
 * match what replay() reads for it. The first error is kept in error_: from then on recording does
 * nothing and replay() returns false.
 */
#include "scene/recording.hpp"

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace trisplit::scene {

namespace {

// Each call is a tag byte, then its values.
enum Tag : unsigned char {
  // The letters only have to differ from one another, as replay() switches on them; note the pairs
  // that differ in case alone, 'L' for a look and 'l' for a light.
  kBeginObject = 'O',
  kEndObject = 'o',
  kLook = 'L',
  kPrimitive = 'P',
  kTriangle = 'T',
  kForget = 'F',
  kBeginMesh = 'M',
  kEndMesh = 'm',
  kInstance = 'I',
  kCamera = 'C',
  kLight = 'l',
};

// A corner's values follow a byte that says which it has.
enum Has : unsigned char { kXyz = 1, kNormal = 2, kSt = 4, kRgb = 8 };

// The parts of a Look and a Light besides their strings, copied as bytes.
struct LookValues {
  // The arrays must keep the element type and length of those in Look, since they are filled and
  // read back by memcpy with the size taken from here.
  double colour[3];
  double alpha, metallic, roughness;
  double emission[3];
  bool varies, unlit, double_sided;
};
struct LightValues {
  Light::Kind kind;
  double position[3], direction[3], colour[3];
  double intensity, inner_cone, outer_cone;
};

// Both are written and read as raw bytes, which a member such as a std::string would break: its
// pointer would be stored, not its characters.
static_assert(std::is_trivially_copyable_v<Camera>);
static_assert(std::is_trivially_copyable_v<Transform>);

}  // namespace

// Closing a file made by tmpfile() also deletes it.
Recording::~Recording() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string Recording::reason() const {
  return "temporary file: " + std::string(std::strerror(error_ != 0 ? error_ : EIO));
}

// Every write passes here, so the callers need no checks of their own: after an error each further
// call returns at once.
void Recording::put(const void* data, std::size_t size) {
  if (error_ != 0) return;
  if (file_ == nullptr) {
    // The C library need not set errno when it fails. Clearing it keeps an old value from being
    // reported, and EIO stands in where none was set, so that error_ is never 0 after a failure.
    errno = 0;
    file_ = std::tmpfile();
    if (file_ == nullptr) {
      error_ = errno != 0 ? errno : EIO;
      return;
    }
  }
  used_ = true;
  errno = 0;
  // A size of 0 is skipped because an empty string_view may have a null data().
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
}

void Recording::put_text(std::string_view text) {
  // The length goes first, as 32 bits, so a text may hold any byte: "plastic" takes 4 bytes for
  // the 7 and then its 7 characters.
  const auto size = static_cast<std::uint32_t>(text.size());
  put(&size, sizeof size);
  put(text.data(), text.size());
}

void Recording::put_corner(const Corner& c) {
  put(&c.id, sizeof c.id);
  put_text(c.text);
  // A corner with a point and a colour gets 1 | 8 = 9, followed by 3 + 3 floats. Absent values
  // take no room.
  const unsigned char has = static_cast<unsigned char>(
      (c.xyz != nullptr ? kXyz : 0) | (c.normal != nullptr ? kNormal : 0) |
      (c.st != nullptr ? kSt : 0) | (c.rgb != nullptr ? kRgb : 0));
  put(&has, 1);
  if (c.xyz != nullptr) put(c.xyz, 3 * sizeof(float));
  if (c.normal != nullptr) put(c.normal, 3 * sizeof(float));
  if (c.st != nullptr) put(c.st, 2 * sizeof(float));
  if (c.rgb != nullptr) put(c.rgb, 3 * sizeof(float));
}

void Recording::begin_object(std::string_view name) {
  const Tag tag = kBeginObject;
  put(&tag, 1);
  put_text(name);
}

void Recording::end_object() {
  const Tag tag = kEndObject;
  put(&tag, 1);
}

void Recording::look(const Look& look) {
  const Tag tag = kLook;
  put(&tag, 1);
  put_text(look.shader);
  LookValues v{};
  std::memcpy(v.colour, look.colour, sizeof v.colour);
  std::memcpy(v.emission, look.emission, sizeof v.emission);
  v.alpha = look.alpha;
  v.metallic = look.metallic;
  v.roughness = look.roughness;
  v.varies = look.varies;
  v.unlit = look.unlit;
  v.double_sided = look.double_sided;
  put(&v, sizeof v);
}

void Recording::primitive() {
  const Tag tag = kPrimitive;
  put(&tag, 1);
}

void Recording::triangle(const Corner& a, const Corner& b, const Corner& c,
                         std::string_view label) {
  const Tag tag = kTriangle;
  put(&tag, 1);
  put_corner(a);
  put_corner(b);
  put_corner(c);
  put_text(label);
}

void Recording::forget(std::uint32_t first, std::uint32_t count) {
  const Tag tag = kForget;
  put(&tag, 1);
  const std::uint32_t v[2] = {first, count};
  put(v, sizeof v);
}

void Recording::begin_mesh(std::string_view key) {
  const Tag tag = kBeginMesh;
  put(&tag, 1);
  put_text(key);
}

void Recording::end_mesh() {
  const Tag tag = kEndMesh;
  put(&tag, 1);
}

void Recording::instance(std::string_view key, std::string_view name, const Transform& to_world) {
  const Tag tag = kInstance;
  put(&tag, 1);
  put_text(key);
  put_text(name);
  put(&to_world, sizeof to_world);
}

void Recording::camera(const Camera& camera) {
  const Tag tag = kCamera;
  put(&tag, 1);
  put(&camera, sizeof camera);
}

void Recording::light(const Light& light) {
  const Tag tag = kLight;
  put(&tag, 1);
  put_text(light.name);
  LightValues v{};
  v.kind = light.kind;
  std::memcpy(v.position, light.position, sizeof v.position);
  std::memcpy(v.direction, light.direction, sizeof v.direction);
  std::memcpy(v.colour, light.colour, sizeof v.colour);
  v.intensity = light.intensity;
  v.inner_cone = light.inner_cone;
  v.outer_cone = light.outer_cone;
  put(&v, sizeof v);
}

// A short read is a failure, so a record cut off in the middle is told from the end of the stream.
bool Recording::get(void* data, std::size_t size) {
  return size == 0 || std::fread(data, 1, size, file_) == size;
}

bool Recording::get_text(std::string& text) {
  std::uint32_t size = 0;
  if (!get(&size, sizeof size)) return false;
  text.resize(size);
  return get(text.data(), size);
}

// Fills `c` with pointers into `values`, null for what the corner lacks, so `values` must outlive
// it. The characters go to `text`; pointing c.text at them is left to the caller.
bool Recording::get_corner(Corner& c, std::string& text, float (&values)[11]) {
  unsigned char has = 0;
  if (!get(&c.id, sizeof c.id) || !get_text(text) || !get(&has, 1)) return false;
  c.xyz = c.normal = c.st = c.rgb = nullptr;
  // Each kind has a fixed place in `values`: point 0 to 2, normal 3 to 5, texture coordinates 6
  // and 7, colour 8 to 10. With `has` 9, only 0 to 2 and 8 to 10 are read.
  const auto take = [&](unsigned char bit, std::size_t at, std::size_t n, const float*& to) {
    if ((has & bit) == 0) return true;
    to = values + at;
    return get(values + at, n * sizeof(float));
  };
  return take(kXyz, 0, 3, c.xyz) && take(kNormal, 3, 3, c.normal) && take(kSt, 6, 2, c.st) &&
         take(kRgb, 8, 3, c.rgb);
}

bool Recording::replay(Sink& out) {
  if (error_ != 0) return false;
  if (!used_) return true;
  used_ = false;
  errno = 0;
  // A stream last written to must be flushed or repositioned before it is read.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  std::string texts[4];
  std::string name;
  float values[3][11];
  bool ok = true;
  // EOF in place of a tag is the normal end. A failure of `out` also stops the loop, but is not
  // put in error_, which is for the file alone.
  for (int tag; ok && (tag = std::fgetc(file_)) != EOF && !out.failed();) {
    switch (tag) {
      case kBeginObject:
        ok = get_text(name);
        if (ok) out.begin_object(name);
        break;
      case kEndObject:
        out.end_object();
        break;
      case kLook: {
        Look look;
        LookValues v{};
        ok = get_text(look.shader) && get(&v, sizeof v);
        if (!ok) break;
        std::memcpy(look.colour, v.colour, sizeof v.colour);
        std::memcpy(look.emission, v.emission, sizeof v.emission);
        look.alpha = v.alpha;
        look.metallic = v.metallic;
        look.roughness = v.roughness;
        look.varies = v.varies;
        look.unlit = v.unlit;
        look.double_sided = v.double_sided;
        out.look(look);
        break;
      }
      case kPrimitive:
        out.primitive();
        break;
      case kTriangle: {
        Corner c[3];
        for (int k = 0; ok && k < 3; ++k) ok = get_corner(c[k], texts[k], values[k]);
        ok = ok && get_text(texts[3]);
        if (!ok) break;
        // The views and float pointers hold only until the next triangle record reuses the
        // buffers, so a sink must copy what it keeps.
        for (int k = 0; k < 3; ++k) c[k].text = texts[k];
        out.triangle(c[0], c[1], c[2], texts[3]);
        break;
      }
      case kForget: {
        std::uint32_t v[2];
        ok = get(v, sizeof v);
        if (ok) out.forget(v[0], v[1]);
        break;
      }
      case kBeginMesh:
        ok = get_text(name);
        if (ok) out.begin_mesh(name);
        break;
      case kEndMesh:
        out.end_mesh();
        break;
      case kInstance: {
        Transform t;
        ok = get_text(texts[0]) && get_text(name) && get(&t, sizeof t);
        if (ok) out.instance(texts[0], name, t);
        break;
      }
      case kCamera: {
        Camera camera;
        ok = get(&camera, sizeof camera);
        if (ok) out.camera(camera);
        break;
      }
      case kLight: {
        Light light;
        LightValues v{};
        ok = get_text(light.name) && get(&v, sizeof v);
        if (!ok) break;
        light.kind = v.kind;
        std::memcpy(light.position, v.position, sizeof v.position);
        std::memcpy(light.direction, v.direction, sizeof v.direction);
        std::memcpy(light.colour, v.colour, sizeof v.colour);
        light.intensity = v.intensity;
        light.inner_cone = v.inner_cone;
        light.outer_cone = v.outer_cone;
        out.light(light);
        break;
      }
      // An unknown tag means the place in the stream is lost, and without record lengths it can't
      // be found again.
      default:
        ok = false;
        break;
    }
  }
  // fgetc() returns EOF for a read error too; ferror() tells the two apart.
  if (!ok || std::ferror(file_)) {
    error_ = EIO;
    return false;
  }
  // Empty again for what comes next.
  std::fclose(file_);
  // Null makes the next put() start a new file and keeps the destructor from closing this one
  // twice.
  file_ = nullptr;
  return true;
}

}  // namespace trisplit::scene
