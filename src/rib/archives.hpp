// Archive files: where a relative archive name is looked for (the search
// path Option "searchpath" sets, which belongs to frames), opening an archive
// as a file or as a member of a zip file, and reading it in place; telling
// files apart, so that an archive that reads itself is found out.
#ifndef TRISPLIT_RIB_ARCHIVES_HPP
#define TRISPLIT_RIB_ARCHIVES_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "source.hpp"

namespace trisplit::rib {

// A file as the system knows it, to find an archive that reads itself.
struct FileId {
  std::uintmax_t dev;
  std::uintmax_t ino;
  std::string path;
  std::string member;  // the member of a zip file, or empty
};

// Opens a regular file for reading; null otherwise, with errno 0 when the
// name is something else (a FIFO would wait for a writer, a device might
// never end).
std::FILE* open_regular(const std::string& path);
std::string canonical_or_same(const std::string& path);
bool same_file(const FileId& a, const FileId& b);

// Whether this build reads the members of zip files (libzip).
bool zip_available();

// Where in `name` a zip file's name ends and its member's begins: the '!' of
// the first ".zip!" (any letter case), or npos.
std::size_t zip_mark(std::string_view name);

// One folder of the search path.
struct SearchFolder {
  bool beside = false;  // the folder of the file that names the archive
  std::string path;     // otherwise; empty: the working directory
  bool operator==(const SearchFolder& o) const { return beside == o.beside && path == o.path; }
};

using SearchFolders = std::vector<SearchFolder>;

// The folders of a search path's text, `before` standing for & and @ and a
// relative folder taken from `base` (empty: the working directory). Folders
// are kept once each, the first `max` of them; `cut` tells whether any were
// left out past that.
SearchFolders search_folders(std::string_view text, const SearchFolders& before,
                             const std::string& base, std::size_t max, bool& cut);

// The archive files a scene reads, the search path that finds them, and the
// zip files they come from.
class ArchiveFiles {
 public:
  // A search path holds at most this many folders: each is tried for every
  // archive named, so a longer one would make small scenes slow.
  static constexpr std::size_t kMaxFolders = 64;

  ArchiveFiles(bool read_files, std::function<bool(std::FILE*)> is_output,
               RequestAssembler& requests, Emitter& out, Problems& problems);
  ~ArchiveFiles();
  ArchiveFiles(const ArchiveFiles&) = delete;
  ArchiveFiles& operator=(const ArchiveFiles&) = delete;

  // Option "searchpath" "archive" (or "resource") sets the search path; other
  // options are passed over.
  void option(const Request& r);
  // A frame has opened, its block `depth` deep, or has closed: the search
  // path is the frame's, as the camera's options are.
  void frame_begun(std::size_t depth);
  void frame_ended(std::size_t depth);

  // Reads the archive file `name` that `r` names, in place.
  void read(const Request& r, const std::string& name);

  const SearchFolders& folders() const { return *folders_; }

 private:
  struct Zip;

  void read_plain(const Request& r, const std::string& name, const std::string& path);
  std::shared_ptr<Zip> open_zip(const Request& r, const std::string& name, const std::string& path);
  void read_member(const Request& r, const std::string& name, Zip& zip, std::uint64_t index,
                   const std::string& member, const std::string& shown);
  // Whether `id` is being read (a problem then); otherwise it is, from now.
  bool start_reading(const Request& r, const std::string& name, FileId id);
  // Hands the archive's bytes to the lexer, as the file `shown`.
  void feed(const std::string& shown, ByteSource& source);

  bool read_files_;
  std::function<bool(std::FILE*)> is_output_;
  RequestAssembler& requests_;
  Emitter& out_;
  Problems& problems_;

  std::shared_ptr<const SearchFolders> folders_;
  // The search path each open frame will give back, with its block's depth.
  std::vector<std::pair<std::size_t, std::shared_ptr<const SearchFolders>>> frame_paths_;

  std::vector<FileId> reading_;             // the archive files being read, outermost first
  std::vector<std::shared_ptr<Zip>> zips_;  // zip files kept open, the last used last
};

}  // namespace trisplit::rib

#endif
