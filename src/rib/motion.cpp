#include "rib/motion.hpp"

#include <utility>

namespace trisplit::rib {

namespace {

// A request that opens or closes a block (AttributeBegin, WorldEnd, another
// MotionBegin, ...) cannot be a time sample: a motion block left open ends
// there, so that a forgotten MotionEnd does not swallow the rest of the scene.
bool opens_or_closes(const std::string& name) {
  const auto ends_with = [&](const char* tail, std::size_t size) {
    return name.size() > size && name.compare(name.size() - size, size, tail) == 0;
  };
  return ends_with("Begin", 5) || ends_with("End", 3);
}

}  // namespace

void MotionBlocks::take(const Request& r, const Run& run) {
  if (!open_) {
    if (r.name == "MotionEnd") {
      problems_.problem(r, "MotionEnd without MotionBegin");
    } else {
      open(r);
    }
    return;
  }
  if (r.name == "MotionEnd") {
    close(run, true);
    return;
  }
  if (opens_or_closes(r.name)) {
    close(run, false);
    problems_.problem(r, r.name + " inside a motion block, which ends there");
    if (r.name == "MotionBegin") {
      open(r);
    } else {
      run(r);
    }
    return;
  }
  if (++count_ == 1) {
    first_ = r;
  } else if (other_.empty() && r.name != first_.name) {
    other_ = r.name;
  }
}

void MotionBlocks::finish(const Run& run) {
  if (!open_) return;
  problems_.problem_at(*begin_.file, begin_.at, "MotionBegin without MotionEnd");
  close(run, false);
}

void MotionBlocks::open(const Request& r) {
  std::size_t next = 0;
  times_ = leading_numbers(r, next).size();
  if (times_ == 0 || next != r.args.size()) {
    // The block still opens: its requests are time samples all the same.
    problems_.problem(r, "MotionBegin needs an array of times");
    times_ = 0;
  }
  open_ = true;
  begin_ = {r.file, r.at};
  count_ = 0;
  other_.clear();
}

void MotionBlocks::close(const Run& run, bool check) {
  open_ = false;
  if (check && !other_.empty()) {
    problems_.problem_at(*begin_.file, begin_.at,
                         "MotionBegin: the motion block holds " + first_.name + " and " + other_ +
                             "; its first request is taken");
  } else if (check && times_ != 0 && count_ != times_) {
    problems_.problem_at(*begin_.file, begin_.at,
                         "MotionBegin: the motion block holds " + std::to_string(count_) +
                             (count_ == 1 ? " request" : " requests") + " for " +
                             std::to_string(times_) + " times" +
                             (count_ == 0 ? "" : "; its first request is taken"));
  }
  if (count_ != 0) {
    // Moved out first: an archive it reads may hold a motion block of its
    // own. And a large sample leaves no large buffers behind.
    const Request sample = std::move(first_);
    first_ = Request();
    run(sample);
  }
}

}  // namespace trisplit::rib
