#include "rib/archives.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#if TRISPLIT_ZIP
#include <zip.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "rib/lexer.hpp"

namespace trisplit::rib {

namespace fs = std::filesystem;

namespace {

// Zip files kept open, so that a scene reading many members of one zip reads
// its directory once.
constexpr std::size_t kOpenZips = 4;

// The smallest zip file: its end record alone.
constexpr std::uintmax_t kSmallestZip = 22;

bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The folders of a search path's text, as written. Windows also takes ';' and
// keeps a drive's colon ("C:/models").
std::vector<std::string_view> split_path(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const char c = text[i];
#ifdef _WIN32
      if (c == ':' && i == start + 1 && std::isalpha(static_cast<unsigned char>(text[start])) &&
          i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '\\')) {
        continue;
      }
      if (c != ':' && c != ';') continue;
#else
      if (c != ':') continue;
#endif
    }
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// A folder with ${NAME} and $NAME replaced by the environment's values; false
// when one of them is not set. A '$' that starts no name stays as it is.
bool expand(std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out.push_back(text[i++]);
      continue;
    }
    const bool braced = i + 1 < text.size() && text[i + 1] == '{';
    const std::size_t from = i + (braced ? 2 : 1);
    std::size_t to = from;
    if (to < text.size() && name_start(text[to])) {
      while (to < text.size() && name_char(text[to])) ++to;
    }
    if (to == from || (braced && (to == text.size() || text[to] != '}'))) {
      out.push_back(text[i++]);
      continue;
    }
    const std::string variable(text.substr(from, to - from));
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return false;
    out += value;
    i = braced ? to + 1 : to;
  }
  return true;
}

// The folder relative names in `file` are taken from. For a member of a zip
// file that is its folder inside the zip, "x.zip!" at the top: the zip file
// is read as a folder.
std::string folder_of(const std::string& file) {
  const std::size_t mark = zip_mark(file);
  if (mark == std::string::npos) return fs::path(file).parent_path().string();
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos || slash < mark ? file.substr(0, mark + 1)
                                                    : file.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '!' && zip_mark(folder) == folder.size() - 1) return folder + name;
  return (fs::path(folder) / fs::path(name)).string();
}

const char* reason(int error) {
  return std::strerror(error != 0 ? error : ENOENT);
}

}  // namespace

std::size_t zip_mark(std::string_view name) {
  for (std::size_t at = name.find('!'); at != std::string_view::npos; at = name.find('!', at + 1)) {
    if (at < 4) continue;
    const std::string_view ext = name.substr(at - 4, 4);
    if (ext[0] == '.' && std::tolower(static_cast<unsigned char>(ext[1])) == 'z' &&
        std::tolower(static_cast<unsigned char>(ext[2])) == 'i' &&
        std::tolower(static_cast<unsigned char>(ext[3])) == 'p') {
      return at;
    }
  }
  return std::string_view::npos;
}

SearchFolders search_folders(std::string_view text, const SearchFolders& before,
                             const std::string& base, std::size_t max, bool& cut) {
  SearchFolders out;
  cut = false;
  auto add = [&](const SearchFolder& f) {
    if (std::find(out.begin(), out.end(), f) != out.end()) return;
    if (out.size() == max) {
      cut = true;
      return;
    }
    out.push_back(f);
  };
  std::string folder;
  for (const std::string_view part : split_path(text)) {
    if (part.empty()) continue;
    if (part == "&" || part == "@") {
      for (const SearchFolder& f : before) add(f);
      continue;
    }
    if (!expand(part, folder) || folder.empty()) continue;
    if (!base.empty() && fs::path(folder).is_relative()) folder = join(base, folder);
    add({false, folder});
  }
  return out;
}

// ---- zip files ------------------------------------------------------------------

#if TRISPLIT_ZIP

bool zip_available() {
  return true;
}

struct ArchiveFiles::Zip {
  zip_t* archive = nullptr;
  std::uintmax_t dev = 0;
  std::uintmax_t ino = 0;
  std::string canonical;
  Zip() = default;
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  ~Zip() {
    // Closes the file too; nothing was changed, so nothing is written.
    if (archive != nullptr) zip_discard(archive);
  }
};

namespace {

// A member's bytes, inflated by libzip, which checks its CRC at the end.
class MemberInput final : public RawInput {
 public:
  explicit MemberInput(zip_file_t* file) : file_(file) {}
  std::ptrdiff_t read(char* data, std::size_t size, std::string& why) override {
    const zip_int64_t n = zip_fread(file_, data, size);
    if (n < 0) why = zip_error_strerror(zip_file_get_error(file_));
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  zip_file_t* file_;
};

// A member's index by its name as written, else by the name with "." and
// ".." steps and doubled slashes taken out (names in a zip have none); a
// name ending in '/' is a folder's.
zip_int64_t locate(zip_t* archive, const std::string& member, std::string& found) {
  if (member.empty() || member.back() == '/') return -1;
  zip_int64_t index = zip_name_locate(archive, member.c_str(), 0);
  found = member;
  if (index < 0) {
    const std::string normal = fs::path(member).lexically_normal().generic_string();
    if (normal != member && !normal.empty() && normal.back() != '/') {
      index = zip_name_locate(archive, normal.c_str(), 0);
      found = normal;
    }
  }
  return index;
}

}  // namespace

std::shared_ptr<ArchiveFiles::Zip> ArchiveFiles::open_zip(const Request& r, const std::string& name,
                                                          const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    for (auto it = zips_.begin(); it != zips_.end(); ++it) {
      if ((*it)->dev == static_cast<std::uintmax_t>(st.st_dev) &&
          (*it)->ino == static_cast<std::uintmax_t>(st.st_ino)) {
        std::shared_ptr<Zip> zip = *it;
        zips_.erase(it);
        zips_.push_back(zip);
        return zip;
      }
    }
  }
  const std::string cant = "can't open archive '" + name + "': ";
  std::FILE* file = open_regular(path);
  if (file == nullptr) {
    problems_.problem(r, cant + (errno == 0 ? "zip file '" + path + "' is not a regular file"
                                            : std::string(std::strerror(errno))));
    return nullptr;
  }
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    problems_.problem(r, cant + "zip file '" + path + "' is not a regular file");
    return nullptr;
  }
  if (is_output_ && is_output_(file)) {
    std::fclose(file);
    problems_.problem(r, "archive '" + name + "' is the output file");
    return nullptr;
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size < kSmallestZip) {
    // libzip would take a length of 0 for "to the end", and a special file
    // that says 0 may never end.
    std::fclose(file);
    problems_.problem(r, cant + "zip file '" + path + "': Not a zip archive");
    return nullptr;
  }
  zip_error_t error;
  zip_error_init(&error);
  // Only the bytes the file held when opened, as for any archive.
  zip_source_t* source = zip_source_filep_create(file, 0, static_cast<zip_int64_t>(size), &error);
  if (source == nullptr) {
    std::fclose(file);
    problems_.problem(r, cant + "zip file '" + path + "': " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);  // closes the file
    problems_.problem(r, cant + "zip file '" + path + "': " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return nullptr;
  }
  zip_error_fini(&error);
  auto zip = std::make_shared<Zip>();
  zip->archive = archive;
  zip->dev = static_cast<std::uintmax_t>(st.st_dev);
  zip->ino = static_cast<std::uintmax_t>(st.st_ino);
  zip->canonical = canonical_or_same(path);
  zips_.push_back(zip);
  if (zips_.size() > kOpenZips) zips_.erase(zips_.begin());
  return zip;
}

void ArchiveFiles::read_member(const Request& r, const std::string& name, Zip& zip,
                               std::uint64_t index, const std::string& member,
                               const std::string& shown) {
  if (!start_reading(r, name, {zip.dev, zip.ino, zip.canonical, member})) return;
  zip_file_t* file = zip_fopen_index(zip.archive, index, 0);
  if (file == nullptr) {
    problems_.problem(
        r, "can't open archive '" + name + "': " + zip_error_strerror(zip_get_error(zip.archive)));
  } else {
    MemberInput input(file);
    ByteSource source(input);
    feed(shown, source);
    zip_fclose(file);
  }
  reading_.pop_back();
  if (reading_.size() == 1) reading_.clear();  // only the scene is left
}

#else

bool zip_available() {
  return false;
}

struct ArchiveFiles::Zip {};

#endif

// ---- the search path --------------------------------------------------------------

ArchiveFiles::ArchiveFiles(bool read_files, std::function<bool(std::FILE*)> is_output,
                           RequestAssembler& requests, Emitter& out, Problems& problems)
    : read_files_(read_files),
      is_output_(std::move(is_output)),
      requests_(requests),
      out_(out),
      problems_(problems),
      // Beside the file that names the archive, then the working directory.
      folders_(std::make_shared<const SearchFolders>(
          SearchFolders{SearchFolder{true, std::string()}, SearchFolder{false, std::string()}})) {}

ArchiveFiles::~ArchiveFiles() = default;

void ArchiveFiles::option(const Request& r) {
  auto one_string = [&](const Arg& a, std::string_view& text) {
    if (a.kind != Arg::Kind::string && !(a.kind == Arg::Kind::strings && a.count == 1)) {
      return false;
    }
    text = r.str(a.first);
    return true;
  };
  std::string_view option;
  if (r.args.empty() || !one_string(r.args[0], option) || option != "searchpath") return;
  for (std::size_t k = 1; k < r.args.size(); k += 2) {
    std::string_view declared;
    if (r.args[k].kind != Arg::Kind::string) {
      problems_.problem(r, "Option \"searchpath\" needs a name and a value, in pairs");
      return;
    }
    declared = r.str(r.args[k].first);
    const std::vector<std::string_view> w = words(declared);
    // Other kinds of files are not read here.
    if (w.empty() || (w.back() != "archive" && w.back() != "resource")) continue;
    const std::string quoted = "Option \"searchpath\" \"" + std::string(declared) + "\"";
    CsClass cls;
    const bool typed = (w.size() == 2 && w[0] == "string") ||
                       (w.size() == 3 && class_word(w[0], cls) && w[1] == "string");
    if (w.size() > 1 && !typed) {
      problems_.problem(r, quoted + ": the path is a string");
      continue;
    }
    std::string_view text;
    if (k + 1 >= r.args.size() || !one_string(r.args[k + 1], text)) {
      problems_.problem(r, quoted + " needs one string");
      continue;
    }
    bool cut = false;
    folders_ = std::make_shared<const SearchFolders>(
        search_folders(text, *folders_, fs::path(requests_.scene_name()).parent_path().string(),
                       kMaxFolders, cut));
    if (cut) {
      problems_.problem(r, quoted + " names more than " + std::to_string(kMaxFolders) +
                               " folders; the rest are left out");
    }
  }
}

void ArchiveFiles::frame_begun(std::size_t depth) {
  frame_paths_.emplace_back(depth, folders_);
}

void ArchiveFiles::frame_ended(std::size_t depth) {
  // Entries deeper than this frame belong to frames an instance closed.
  while (!frame_paths_.empty() && frame_paths_.back().first > depth) frame_paths_.pop_back();
  if (!frame_paths_.empty() && frame_paths_.back().first == depth) {
    folders_ = frame_paths_.back().second;
    frame_paths_.pop_back();
  }
}

// ---- reading ------------------------------------------------------------------------

void ArchiveFiles::read(const Request& r, const std::string& name) {
  if (!read_files_) {
    // Nothing is looked up, so that what is said depends on the bytes alone.
    problems_.problem(r, "can't open archive '" + name + "': files are not read");
    return;
  }
  if (name.find('\0') != std::string::npos) {
    // The system would read the name only up to it: another file.
    problems_.problem(r, "can't open archive '" + name + "': a file name holds no NUL byte");
    return;
  }
  if (zip_mark(name) != std::string::npos && !zip_available()) {
    problems_.problem(r,
                      "can't open archive '" + name + "': zip archives are not read in this build");
    return;
  }
  // A relative name is looked for in each folder of the search path in turn.
  std::vector<std::string> candidates;
  if (fs::path(name).is_relative()) {
    // The scene's own name is a file's, whatever it holds.
    const std::string beside = *r.file == requests_.scene_name()
                                   ? fs::path(*r.file).parent_path().string()
                                   : folder_of(*r.file);
    for (const SearchFolder& f : *folders_) {
      std::string c = join(f.beside ? beside : f.path, name);
      if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
        candidates.push_back(std::move(c));
      }
    }
  } else {
    candidates.push_back(name);
  }
  int error = 0;  // why a folder did not have it, when not because it is not there
  std::string missing;
  for (const std::string& c : candidates) {
    const std::size_t mark = zip_mark(c);
    const std::string path = mark == std::string::npos ? c : c.substr(0, mark);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      if (error == 0 && errno != ENOENT && errno != ENOTDIR) error = errno;
      continue;
    }
    if (mark == std::string::npos) {
      read_plain(r, name, path);
      return;
    }
#if TRISPLIT_ZIP
    const std::shared_ptr<Zip> zip = open_zip(r, name, path);
    if (zip == nullptr) return;
    std::string member;
    const zip_int64_t index = locate(zip->archive, c.substr(mark + 1), member);
    if (index < 0) {
      // Another folder's zip file of that name may hold it.
      if (missing.empty()) missing = "no member '" + c.substr(mark + 1) + "' in '" + path + "'";
      continue;
    }
    read_member(r, name, *zip, static_cast<std::uint64_t>(index), member, path + "!" + member);
    return;
#endif
  }
  problems_.problem(
      r, "can't open archive '" + name + "': " + (missing.empty() ? reason(error) : missing));
}

void ArchiveFiles::read_plain(const Request& r, const std::string& name, const std::string& path) {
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
  if (is_output_ && is_output_(file)) {
    std::fclose(file);
    problems_.problem(r, "archive '" + name + "' is the output file");
    return;
  }
  if (!start_reading(
          r, name,
          {static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
           canonical_or_same(path), std::string()})) {
    std::fclose(file);
    return;
  }
  // Up to the size it had when opened: the rest of a file that grows, or of
  // one that reports none, is not read.
  ByteSource source(file, static_cast<std::uint64_t>(st.st_size));
  feed(path, source);
  reading_.pop_back();
  if (reading_.size() == 1) reading_.clear();  // only the scene is left
  std::fclose(file);
}

bool ArchiveFiles::start_reading(const Request& r, const std::string& name, FileId id) {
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
                          static_cast<std::uintmax_t>(scene.st_ino), canonical_or_same(scene_name),
                          std::string()});
    } else {
      reading_.push_back({0, 0, std::string(), std::string()});
    }
  }
  for (const FileId& open : reading_) {
    if (same_file(open, id)) {
      problems_.problem(r, "archive '" + name + "' is already being read");
      if (reading_.size() == 1) reading_.clear();
      return false;
    }
  }
  reading_.push_back(std::move(id));
  return true;
}

void ArchiveFiles::feed(const std::string& shown, ByteSource& source) {
  requests_.open_file(shown);
  Lexer lexer(requests_);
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
  if (a.member != b.member) return false;
  // Where the system numbers its files, the numbers decide.
  if (a.ino != 0 || b.ino != 0) return a.dev == b.dev && a.ino == b.ino;
  if (a.path.empty() || b.path.empty()) return false;
  return a.path == b.path;
}

}  // namespace trisplit::rib
