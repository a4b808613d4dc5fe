/*
 * Runs, keeps and replays the requests that stand for other requests. Each request enters through
 * dispatch, which stores it in an open inline archive, checks it dry and keeps it in an open
 * object definition, or runs it. Kept requests come back along two paths: replay hands a
 * definition's requests straight to the runner, while read_archive_named sends an archive's
 * through dispatch again, so an archive can itself open definitions and archives. Both paths spend
 * the one budget in within_budget, which bounds the total work however they nest.
 */
#include "rib/expansion.hpp"

#include <algorithm>
#include <charconv>

namespace trisplit::rib {

namespace {

constexpr int kMaxArchiveDepth = 100;  // archives reading archives

// Requests a definition keeps for its instances.
bool keep_in_definition(const Request& r) {
  // ArchiveBegin takes effect while the definition is being read, and dispatch then diverts the
  // archive's body and its ArchiveEnd into the recording. Kept here, it would open a recording at
  // replay that nothing in the definition closes.
  return r.name != "Declare" && r.name != "ArchiveBegin";
}

// An object handle: a number (by value) or a string.
bool handle(Problems& problems, const Request& r, std::string& key) {
  // The first letter of the key keeps the two kinds of handle apart: the number 1 gives "n1", the
  // string "1" gives "s1".
  if (r.args.empty()) {
    problems.problem(r, r.name + " needs a handle");
    return false;
  }
  const Arg& a = r.args[0];
  if (a.kind == Arg::Kind::string || (a.kind == Arg::Kind::strings && a.count == 1)) {
    key = "s" + std::string(r.str(a.first));
    return true;
  }
  if (a.kind == Arg::Kind::number || (a.kind == Arg::Kind::numbers && a.count == 1)) {
    char buf[32];
    const double v = r.num(a.first);
    // Negative zero compares equal to zero and is replaced by it, so both give "n0" and not "n-0".
    // The shortest form of a double fits well within 32 characters.
    const auto res = std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v);
    key = "n" + std::string(buf, res.ptr);
    return true;
  }
  problems.problem(r, r.name + " needs a handle");
  return false;
}

std::string describe_handle(const std::string& key) {
  return key[0] == 's' ? "\"" + key.substr(1) + "\"" : key.substr(1);
}

}  // namespace

void Expansion::dispatch(const Request& r) {
  if (out_.stopped()) return;  // nothing more can be written
  if (archiving_ != nullptr) {
    if (r.name == "ArchiveBegin") {
      ++archive_nesting_;
    } else if (r.name == "ArchiveEnd") {
      // With an ArchiveBegin inside the archive, the first ArchiveEnd finds a nesting of 1, lowers
      // it to 0 and is kept as content; the second finds 0 and closes the recording.
      if (archive_nesting_ == 0) {
        archives_[archiving_name_] = std::move(archiving_);
        archiving_ = nullptr;
        return;
      }
      --archive_nesting_;
    }
    archiving_->requests.push_back(r);
    return;
  }
  if (defining_ != nullptr && r.name != "ObjectEnd") {
    // The request runs with output dry to find its problems, and is kept only if the count did not
    // grow, so replay does not repeat a request already reported. ObjectEnd bypasses this to reach
    // object_end.
    const std::size_t before = problems_.count();
    const bool was_dry = out_.dry;
    out_.dry = true;
    runner_.run(r);
    out_.dry = was_dry;
    if (problems_.count() == before && keep_in_definition(r)) defining_->requests.push_back(r);
    return;
  }
  run_tracking_frames(r);
}

bool Expansion::within_budget(const Request& r) {
  // Counts before comparing: with a budget of 5 the fifth request runs and the sixth is refused.
  // The flag limits the report to the first refusal.
  if (++expanded_ <= limits_.budget) return true;
  if (!over_budget_) {
    over_budget_ = true;
    problems_.stop(r, "archives and instances expand to more than " +
                          std::to_string(limits_.budget) + " requests; the rest are skipped");
  }
  return false;
}

bool Expansion::outside_definition(const Request& r) {
  if (defining_ == nullptr) return true;
  problems_.problem(r, r.name + " inside an object definition");
  return false;
}

// ---- objects ------------------------------------------------------------------

void Expansion::object_begin(const Request& r) {
  if (defining_ != nullptr) {
    problems_.problem(r, "ObjectBegin inside an object definition");
    return;
  }
  std::string key;
  // The handle is settled before the block is pushed, so a bad one leaves neither a block nor a
  // half-open definition.
  if (!handle(problems_, r, key)) return;
  state_.push_block(r, BlockKind::object);
  defining_ = std::make_shared<Definition>();
  // Defining a handle again gives a new serial, so the mesh key follows the definition and not the
  // handle.
  defining_->serial = ++definitions_;
  defining_->ubasis = state_.attr.ubasis;
  defining_->vbasis = state_.attr.vbasis;
  defining_->trim = state_.attr.trim;
  defining_handle_ = key;
  defining_at_ = {r.file, r.at};
}

void Expansion::object_end(const Request& r) {
  if (defining_ == nullptr || !state_.pop_block(r, BlockKind::object)) {
    if (defining_ == nullptr) problems_.problem(r, "ObjectEnd without ObjectBegin");
    return;
  }
  // The definition changed nothing of the live state.
  state_.restore();
  objects_[defining_handle_] = std::move(defining_);
  defining_ = nullptr;
}

void Expansion::object_instance(const Request& r) {
  std::string key;
  if (!handle(problems_, r, key)) return;
  const auto it = objects_.find(key);
  if (it == objects_.end()) {
    problems_.problem(r, "unknown object " + describe_handle(key));
    return;
  }
  if (out_.dry) {
    // An instance inside a definition could multiply the scene without bound.
    problems_.problem(r, "ObjectInstance inside an object definition");
    return;
  }
  // Holds its own reference: an archive read during the replay may define the same handle again
  // and replace the map entry.
  const std::shared_ptr<const Definition> def = it->second;
  // The node an instance makes in a mesh format is named after its handle.
  const std::string name = key[0] == 's' ? key.substr(1) : "object " + key.substr(1);
  Attributes& attr = state_.attr;
  scene::Transform to_world;
  std::copy(attr.ctm.m, attr.ctm.m + 16, to_world.m);
  if (out_.shares_instances() && scene::splits_into_trs(to_world)) {
    // One mesh for every instance that inherits the same: the definition in
    // its own coordinates, which each instance's node places.
    const std::string mesh = out_.mesh_key(def->serial);
    // The first instance builds the mesh; later ones that find it run no requests and spend no
    // budget.
    if (!out_.has_mesh(mesh)) {
      // The whole attribute set is saved, since replay also overwrites both bases and the trim
      // curves. The transform for the instance was copied out before the identity replaces it.
      const Attributes saved = attr;
      state_.set_ctm(Matrix::identity());
      attr.object = nullptr;
      out_.begin_mesh(mesh);
      replay(*def);
      out_.end_mesh();
      attr = saved;
    }
    out_.instance(mesh, name, to_world);
    return;
  }
  // Expanded into world space, in an object named after the instance.
  const Attributes saved = attr;
  auto named = std::make_shared<ObjectName>();
  named->id = ++instances_;
  named->name = name;
  named->parent = attr.object;
  named->depth = ~std::size_t{0};  // no block names it
  attr.object = std::move(named);
  replay(*def);
  attr = saved;
}

// Runs a definition's requests under the state in force, with its own
// surface attributes.
void Expansion::replay(const Definition& def) {
  Attributes& attr = state_.attr;
  // Blocks the definition leaves open are cut back to this depth at the end; the attributes are
  // put back by the caller.
  const std::size_t depth = state_.blocks.size();
  attr.ubasis = def.ubasis;
  attr.vbasis = def.vbasis;
  attr.trim = def.trim;
  const bool was_defining = defining_ != nullptr;
  ++replaying_;
  for (const Request& q : def.requests) {
    if (!within_budget(q) || out_.stopped()) break;
    runner_.run(q);
  }
  --replaying_;
  // Left set, defining_ would make dispatch take the requests after the instance as part of that
  // definition.
  if (!was_defining && defining_ != nullptr) {
    // An archive read by the instance opened a definition and left it open.
    problems_.problem_at(*defining_at_.file, defining_at_.at, "ObjectBegin without ObjectEnd");
    defining_ = nullptr;
  }
  state_.blocks.shrink_to(depth);
}

// ---- archives -----------------------------------------------------------------

void Expansion::archive_begin(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  archiving_ = std::make_shared<Recording>();
  archiving_name_.assign(name);
  archiving_at_ = {r.file, r.at};
  archive_nesting_ = 0;
}

void Expansion::archive_end(const Request& r) {
  // Reached only with no recording open, because dispatch consumes the ArchiveEnd that closes one.
  problems_.problem(r, "ArchiveEnd without ArchiveBegin");
}

void Expansion::read_archive(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  read_archive_named(r, name);
}

void Expansion::read_archive_named(const Request& r, std::string_view name) {
  if (out_.dry) return;  // read when the instance runs
  // Inline archives are looked up before files, so a recorded name hides a file of the same name.
  const auto recorded = archives_.find(std::string(name));
  if (recorded != archives_.end()) {
    const std::string key(name);
    // Catches indirect loops too: if A reads B and B reads A, the list holds A and B when A is
    // asked for again.
    if (std::find(inline_reading_.begin(), inline_reading_.end(), key) != inline_reading_.end()) {
      problems_.problem(r, "archive \"" + key + "\" is already being read");
      return;
    }
    // Open request sources and inline archives share one limit: a sum of 100 passes, 101 is
    // refused.
    if (requests_.depth() + inline_reading_.size() > static_cast<std::size_t>(kMaxArchiveDepth)) {
      problems_.problem(r, "archives nested deeper than " + std::to_string(kMaxArchiveDepth));
      return;
    }
    // The archive may record its own name anew while it is read; this reference keeps the list
    // being looped over alive.
    const std::shared_ptr<const Recording> rec = recorded->second;
    inline_reading_.push_back(key);
    for (const Request& q : rec->requests) {
      if (!within_budget(q)) break;
      dispatch(q);
    }
    inline_reading_.pop_back();
    return;
  }
  read_archive_file(r, std::string(name));
}

void Expansion::read_archive_file(const Request& r, const std::string& name) {
  if (requests_.depth() + inline_reading_.size() > static_cast<std::size_t>(kMaxArchiveDepth)) {
    problems_.problem(r, "archives nested deeper than " + std::to_string(kMaxArchiveDepth));
    return;
  }
  files_.read(r, name);
}

void Expansion::option(const Request& r) {
  if (outside_definition(r)) files_.option(r);
}

void Expansion::run_tracking_frames(const Request& r) {
  // Comparing depths shows whether the request really opened or closed a block. A FrameBegin going
  // from depth 0 to 1 reports 1, and its FrameEnd, starting from 1, reports 1 as well, so the two
  // calls match.
  const std::size_t depth = state_.blocks.size();
  runner_.run(r);
  if (state_.blocks.size() == depth) return;
  if (r.name == "FrameBegin" && state_.blocks.size() == depth + 1 &&
      state_.blocks.back().kind == BlockKind::frame) {
    files_.frame_begun(depth + 1);
  } else if (r.name == "FrameEnd" && state_.blocks.size() + 1 == depth) {
    files_.frame_ended(depth);
  }
}

void Expansion::finish() {
  // Both can be open at once, when an archive begins inside a definition; each is reported where
  // it began, and dropped without being stored.
  if (archiving_ != nullptr) {
    problems_.problem_at(*archiving_at_.file, archiving_at_.at, "ArchiveBegin without ArchiveEnd");
    archiving_ = nullptr;
  }
  if (defining_ != nullptr) {
    problems_.problem_at(*defining_at_.file, defining_at_.at, "ObjectBegin without ObjectEnd");
    defining_ = nullptr;
  }
}

}  // namespace trisplit::rib
