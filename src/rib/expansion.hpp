// Expansion: requests that run other requests. Object definitions and their
// instances, inline archives and archive files, the budget that keeps them
// from multiplying without end, and telling files apart.
#ifndef TRISPLIT_RIB_EXPANSION_HPP
#define TRISPLIT_RIB_EXPANSION_HPP

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rib/archives.hpp"
#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/surfaces.hpp"

namespace trisplit::rib {

struct Definition {
  std::uint64_t serial = 0;  // tells definitions apart, whatever their handles
  std::vector<Request> requests;
  // The surface attributes in force where the object is defined: its patches
  // keep them, whatever is in force where it is instanced.
  Basis ubasis;
  Basis vbasis;
  std::shared_ptr<const TrimLoops> trim;
};

// An inline archive's requests, kept to be read later.
struct Recording {
  std::vector<Request> requests;
};

struct ExpansionLimits {
  // Whether ReadArchive may open files.
  bool read_files = true;
  // Whether an open archive is the file this run writes.
  std::function<bool(std::FILE*)> is_output;
  // Requests archives and object instances may run in all.
  std::uint64_t budget = 0;
};

class Expansion {
 public:
  Expansion(ExpansionLimits limits, RequestAssembler& requests, GraphicsState& state, Emitter& out,
            Problems& problems, Runner& runner)
      : limits_(std::move(limits)),
        requests_(requests),
        state_(state),
        out_(out),
        problems_(problems),
        runner_(runner),
        files_(limits_.read_files, limits_.is_output, requests, out, problems) {}

  // Recording comes first: inside an inline archive nothing runs, inside an
  // object definition requests are checked, then kept.
  void dispatch(const Request& r);
  // Counts one request run from an archive or an instance; false, after one
  // problem, once the budget is spent.
  bool within_budget(const Request& r);
  // Not inside an object definition, or a problem.
  bool outside_definition(const Request& r);

  void object_begin(const Request& r);
  void object_end(const Request& r);
  void object_instance(const Request& r);
  void archive_begin(const Request& r);
  void archive_end(const Request& r);
  void read_archive(const Request& r);
  // Reads the archive `name` for request `r` as ReadArchive does (a delayed
  // archive's procedural, say): the same lookup, rules and problems.
  void read_archive_named(const Request& r, std::string_view name);
  // Option: the archives' search path.
  void option(const Request& r);

  // The scene has ended: a definition or an inline archive left open is a
  // problem.
  void finish();

 private:
  void read_archive_file(const Request& r, const std::string& name);
  void replay(const Definition& def);
  // Runs `r`, telling the archive files of a frame it opened or closed.
  void run_tracking_frames(const Request& r);

  ExpansionLimits limits_;
  RequestAssembler& requests_;
  GraphicsState& state_;
  Emitter& out_;
  Problems& problems_;
  Runner& runner_;

  std::map<std::string, std::shared_ptr<const Definition>> objects_;
  std::map<std::string, std::shared_ptr<const Recording>> archives_;

  // Recording: an object definition (requests checked and kept) or an inline
  // archive (requests kept, not run).
  std::shared_ptr<Definition> defining_;
  Origin defining_at_;
  std::string defining_handle_;
  std::shared_ptr<Recording> archiving_;
  std::string archiving_name_;
  Origin archiving_at_;
  int archive_nesting_ = 0;  // ArchiveBegin inside the archive being recorded

  int replaying_ = 0;  // instances being replayed, outermost first
  std::uint64_t definitions_ = 0;
  std::uint64_t instances_ = 0;
  // Requests run from archives and instances so far.
  std::uint64_t expanded_ = 0;
  bool over_budget_ = false;

  std::vector<std::string> inline_reading_;  // inline archives being read, outermost first
  ArchiveFiles files_;
};

}  // namespace trisplit::rib

#endif
