#include "rib/expansion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "rib/lexer.hpp"
#include "source.hpp"

namespace trisplit::rib {

namespace {

constexpr int kMaxArchiveDepth = 100;  // archives reading archives

// Requests a definition keeps for its instances.
bool keep_in_definition(const Request& r) {
  return r.name != "Declare" && r.name != "ArchiveBegin";
}

// An object handle: a number (by value) or a string.
bool handle(Problems& problems, const Request& r, std::string& key) {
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
    const std::size_t before = problems_.count();
    const bool was_dry = out_.dry;
    out_.dry = true;
    runner_.run(r);
    out_.dry = was_dry;
    if (problems_.count() == before && keep_in_definition(r)) defining_->requests.push_back(r);
    return;
  }
  runner_.run(r);
}

bool Expansion::within_budget(const Request& r) {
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
  if (!handle(problems_, r, key)) return;
  state_.push_block(r, BlockKind::object);
  defining_ = std::make_shared<Definition>();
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
  const std::shared_ptr<const Definition> def = it->second;
  Attributes& attr = state_.attr;
  const Attributes saved = attr;
  const std::size_t depth = state_.blocks.size();
  attr.ubasis = def->ubasis;
  attr.vbasis = def->vbasis;
  attr.trim = def->trim;
  const bool was_defining = defining_ != nullptr;
  ++replaying_;
  for (const Request& q : def->requests) {
    if (!within_budget(q) || out_.stopped()) break;
    runner_.run(q);
  }
  --replaying_;
  if (!was_defining && defining_ != nullptr) {
    // An archive read by the instance opened a definition and left it open.
    problems_.problem_at(*defining_at_.file, defining_at_.at, "ObjectBegin without ObjectEnd");
    defining_ = nullptr;
  }
  state_.blocks.resize(std::min(depth, state_.blocks.size()), Block{BlockKind::attribute, {}, {}});
  attr = saved;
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
  problems_.problem(r, "ArchiveEnd without ArchiveBegin");
}

void Expansion::read_archive(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  read_archive_named(r, name);
}

void Expansion::read_archive_named(const Request& r, std::string_view name) {
  if (out_.dry) return;  // read when the instance runs
  const auto recorded = archives_.find(std::string(name));
  if (recorded != archives_.end()) {
    const std::string key(name);
    if (std::find(inline_reading_.begin(), inline_reading_.end(), key) != inline_reading_.end()) {
      problems_.problem(r, "archive \"" + key + "\" is already being read");
      return;
    }
    if (requests_.depth() + inline_reading_.size() > static_cast<std::size_t>(kMaxArchiveDepth)) {
      problems_.problem(r, "archives nested deeper than " + std::to_string(kMaxArchiveDepth));
      return;
    }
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
  if (!limits_.read_files) {
    // Nothing is looked up, so that what is said depends on the bytes alone.
    problems_.problem(r, "can't open archive '" + name + "': files are not read");
    return;
  }
  if (name.find('\0') != std::string::npos) {
    // The system would read the name only up to it: another file.
    problems_.problem(r, "can't open archive '" + name + "': a file name holds no NUL byte");
    return;
  }
  // A relative name is looked up beside the file that names it, then from
  // the working directory.
  namespace fs = std::filesystem;
  std::string path = name;
  const fs::path named(name);
  if (named.is_relative()) {
    const fs::path beside = fs::path(*r.file).parent_path() / named;
    std::error_code ec;
    if (!fs::path(*r.file).parent_path().empty() && fs::exists(beside, ec)) path = beside.string();
  }
  std::FILE* file = open_regular(path);
  if (file == nullptr) {
    if (errno == 0) {
      problems_.problem(r, "archive '" + name + "' is not a regular file");
    } else {
      problems_.problem(r, "can't open archive '" + name + "': " + std::strerror(errno));
    }
    return;
  }
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    problems_.problem(r, "archive '" + name + "' is not a regular file");
    return;
  }
  if (limits_.is_output && limits_.is_output(file)) {
    std::fclose(file);
    problems_.problem(r, "archive '" + name + "' is the output file");
    return;
  }
  const FileId id{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                  canonical_or_same(path)};
  if (reading_.empty()) {
    // The scene itself is being read too, when it is a file.
    struct stat scene {};
    const std::string& scene_name = requests_.scene_name();
#ifndef _WIN32
    // "-" is standard input, which may be a file an archive names.
    const int known =
        scene_name == "-" ? fstat(STDIN_FILENO, &scene) : stat(scene_name.c_str(), &scene);
#else
    const int known = stat(scene_name.c_str(), &scene);
#endif
    if (known == 0 && S_ISREG(scene.st_mode)) {
      reading_.push_back({static_cast<std::uintmax_t>(scene.st_dev),
                          static_cast<std::uintmax_t>(scene.st_ino),
                          canonical_or_same(scene_name)});
    } else {
      reading_.push_back({0, 0, std::string()});
    }
  }
  for (const FileId& open : reading_) {
    if (same_file(open, id)) {
      std::fclose(file);
      problems_.problem(r, "archive '" + name + "' is already being read");
      return;
    }
  }
  reading_.push_back(id);
  requests_.open_file(path);
  Lexer lexer(requests_);
  ByteSource source(file);
  for (std::string_view block = source.next(); !block.empty() && !out_.stopped();
       block = source.next()) {
    lexer.feed(block.data(), block.size());
  }
  if (source.failed()) {
    requests_.stop(lexer.position(), "can't read archive: " + source.reason());
    requests_.abandon_request();
  }
  lexer.finish();
  requests_.close_file();
  reading_.pop_back();
  if (reading_.size() == 1) reading_.clear();  // only the scene is left
  std::fclose(file);
}

void Expansion::finish() {
  if (archiving_ != nullptr) {
    problems_.problem_at(*archiving_at_.file, archiving_at_.at, "ArchiveBegin without ArchiveEnd");
    archiving_ = nullptr;
  }
  if (defining_ != nullptr) {
    problems_.problem_at(*defining_at_.file, defining_at_.at, "ObjectBegin without ObjectEnd");
    defining_ = nullptr;
  }
}

// ---- file identity ------------------------------------------------------------

std::FILE* open_regular(const std::string& path) {
  struct stat st {};
  errno = 0;
  if (stat(path.c_str(), &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = 0;
    return nullptr;
  }
#ifdef _WIN32
  return std::fopen(path.c_str(), "rb");
#else
  // Not waiting, should the name have become a FIFO since.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat now {};
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
    close(fd);
    errno = 0;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
#endif
}

std::string canonical_or_same(const std::string& path) {
  std::error_code ec;
  const auto c = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

bool same_file(const FileId& a, const FileId& b) {
  // Where the system numbers its files, the numbers decide.
  if (a.ino != 0 || b.ino != 0) return a.dev == b.dev && a.ino == b.ino;
  if (a.path.empty() || b.path.empty()) return false;
  return a.path == b.path;
}

}  // namespace trisplit::rib
