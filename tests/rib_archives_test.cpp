// Archive files through the whole RIB reader: the search path that Option
// "searchpath" sets (folders taken from the scene's, & and @, the
// environment, frames), archives read as members of zip files (made here
// with libzip), and files read only up to the size they had when opened.
// Every case is laid out in a fresh temporary folder and fed whole, byte by
// byte and in random splits.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rib/reader.hpp"
#include "rib_expect.hpp"
#include "source.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using rib_expect::expect_messages;
using rib_expect::Msg;
using rib_expect::Result;
using trisplit::Outcome;

// ---- the files of a case ----------------------------------------------------------

// One triangle at height z, and the line it gives.
std::string tri(int z) {
  // `z` marks the file a triangle came from: the cases give different files different heights, so
  // the numbers in the output tell which file was read.
  const std::string s = std::to_string(z);
  return "Polygon \"P\" [0 0 " + s + " 1 0 " + s + " 0 1 " + s + "]\n";
}
// Must stay in step with `tri`: the same nine numbers, then the label expected when no colour is
// set, and CR LF. `tri(4)` in a scene is expected to come out as "0 0 4 1 0 4 0 1 4 T1_1_1".
std::string line(int z) {
  const std::string s = std::to_string(z);
  return "0 0 " + s + " 1 0 " + s + " 0 1 " + s + " T1_1_1\r\n";
}
// Keeps the order given, and repeats count: `lines({1, 6, 1, 3})` expects the file of height 1 to
// be read twice, with another in between.
std::string lines(std::initializer_list<int> zs) {
  std::string out;
  for (const int z : zs) out += line(z);
  return out;
}

// Compresses in one call. In the window argument, 15 is the largest window and the added 16 asks
// zlib for a gzip header and trailer instead of its own. It returns a string, so it checks with
// EXPECT: the ASSERT macros only work in functions returning void.
std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound can only be asked for after `deflateInit2`, as it depends on those settings. With
  // that much room a single `Z_FINISH` call reaches the end of the stream; the spare bytes are cut
  // off below by `total_out`.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// How libzip keeps the member's bytes in the zip. A case that damages a member by searching for
// its text needs `plain`, since deflated text can't be found in the file.
enum class Stored { plain, deflated };

// `bytes` is what a reader gets after the zip's own decompression. A member that is itself gzip is
// therefore compressed before it is put here, and by default deflated once more.
struct Member {
  std::string name;
  std::string bytes;
  Stored how = Stored::deflated;
};

struct ZipFile {
  // Relative, and it may name folders that don't exist yet: `write_zip` creates them.
  std::string path;  // in the case's folder
  std::vector<Member> members;
  // Changes the zip's bytes once written: damage.
  std::function<void(std::string&)> damage;
};

// A failed ASSERT leaves only this function, so the caller goes on, with the test already marked
// as failed.
void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << "can't write " << path;
}

// Binary mode matters: `write_zip` reads a whole zip through here, changes it and writes it back.
// A file that can't be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the zip in three steps: register each member, let `zip_close` write the file, then apply
// the damage to the finished bytes. Damage has to come last because nothing is complete on disk
// before the close.
void write_zip(const std::string& path, const ZipFile& layout) {
  fs::create_directories(fs::path(path).parent_path());
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << "zip_open " << error;
  for (const Member& m : layout.members) {
    // The final 0 tells libzip not to free the buffer. It doesn't copy it either, so
    // `layout.members` must stay alive and unchanged until `zip_close` has read the data.
    zip_source_t* source = zip_source_buffer(zip, m.bytes.data(), m.bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    const zip_int32_t method = m.how == Stored::plain ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0), 0);
  }
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
  // An empty function means the zip is left as libzip wrote it.
  if (layout.damage) {
    std::string bytes = read_file(path);
    layout.damage(bytes);
    write_file(path, bytes);
  }
}

// Each test's folder is named for this file.
class TempDir : public trisplit_test::TempDir {
 public:
  TempDir() : trisplit_test::TempDir("rib-archives-test") {}
};
using trisplit_test::InDirectory;

// Sets environment variables (unset: no value) for a while, and back.
class Environment {
 public:
  // Saves each old value before setting the new one, and copies it into a string, because the
  // pointer from `getenv` may not survive a later `setenv`. A name should be listed once: values
  // are put back in list order, so a second entry would restore what the first one had set.
  explicit Environment(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      set(name, value);
    }
  }
  // A variable that didn't exist before is removed again, not left empty.
  ~Environment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  // A copy would put the old values back a second time, perhaps over newer ones.
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  // No value and an empty value differ: the first removes the variable, the second sets it to an
  // empty string. The 1 lets `setenv` replace a value already there.
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- the cases ------------------------------------------------------------------------

// Each case lays out its files and zips in a fresh folder, whose "scenes/s.rib"
// is the scene, run from its "cwd" folder. In the texts, the environment and
// the messages, {tmp} stands for the case's folder.
struct Case {
  // Becomes part of the test's name through `case_name`, so it may hold only letters, digits and
  // underscores and must be unique within its table.
  const char* name;
  // Path in the case's folder, then text. A path ending in '/' makes an empty folder and its text
  // is ignored; the path must not be empty.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<ZipFile> zips;
  std::string scene;
  std::string out;
  // Also decides the expected outcome: with no message here the run must end as `done`, otherwise
  // as `problems`.
  std::vector<Msg> messages;
  // Last and with a default, so that the cases which need no environment can leave it out.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

// GoogleTest finds this by its name and prints a failing case by it; otherwise it would dump the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Splits the expectation in two: the place goes in the head, the telling words stand apart. {tmp}
// is replaced only in the head, so `words` can't contain the case's folder.
Msg in_file(const std::string& file, const std::string& line_col, const std::string& words) {
  return {"trisplit: {tmp}/" + file + ":" + line_col + ": ", words};
}
Msg at(const std::string& line_col, const std::string& words) {
  return in_file("scenes/s.rib", line_col, words);
}
// Puts the whole text in the head. This is the form for a message that names a path, since {tmp}
// is replaced there: see "missing_member".
Msg exactly_at(const std::string& line_col, const std::string& text) {
  return {"trisplit: {tmp}/scenes/s.rib:" + line_col + ": " + text, ""};
}

// Steps over the text just put in, so a replacement that itself contains `from` isn't replaced
// again and the loop ends. `from` must not be empty: it would be found at every position, for
// ever.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Lays out the files, sets the environment and working directory, runs the scene in every split,
// then compares. The three guards are destroyed in reverse order, `cwd`, `environment`, `tmp`, so
// the folder outlives whatever depends on it.
Result run_case(const Case& c, const trisplit::RibOptions& options = {}) {
  TempDir tmp;
  fs::create_directories(tmp / "scenes");
  fs::create_directories(tmp / "cwd");
  for (const auto& [path, text] : c.files) {
    if (path.back() == '/') {
      fs::create_directories(tmp / path);
    } else {
      write_file(tmp / path, replace_all(text, "{tmp}", tmp.path()));
    }
  }
  // Zips are written as they stand: {tmp} is replaced in the plain files, the scene, the
  // environment's values and the message heads, but not in a member's bytes or in the expected
  // output.
  for (const ZipFile& z : c.zips) write_zip(tmp / z.path, z);
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const auto& [name, value] : c.env) {
    env.emplace_back(name,
                     value ? std::optional<std::string>(replace_all(*value, "{tmp}", tmp.path()))
                           : std::nullopt);
  }
  Environment environment(env);
  InDirectory cwd(tmp / "cwd");
  const std::string scene = replace_all(c.scene, "{tmp}", tmp.path());
  // The files are laid out once and shared by all the splits. The lambda runs the reader afresh
  // for each list of cuts.
  const Result run =
      rib_expect::run_every_way_with(scene, 4, 20240611, [&](const std::vector<std::size_t>& cuts) {
        // The scene is passed as text, and `run_case` itself writes no "scenes/s.rib". The path
        // serves as the scene's name, the one that `at` and `exactly_at` expect in messages.
        return rib_expect::run_reader(scene, options, tmp / "scenes/s.rib", cuts);
      });
  std::vector<Msg> want = c.messages;
  for (Msg& m : want) m.head = replace_all(m.head, "{tmp}", tmp.path());
  EXPECT_EQ(run.out, c.out);
  expect_messages(run.messages, want);
  EXPECT_EQ(run.outcome, c.messages.empty() ? Outcome::done : Outcome::problems);
  return run;
}

class ArchiveCases : public testing::TestWithParam<Case> {};

TEST_P(ArchiveCases, GiveTheirTrianglesAndProblems) {
  run_case(GetParam());
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---- members of zip files -------------------------------------------------------------

// A zip of three members, each stored one way: deflated, stored, and gzip
// inside (deflated again).
const ZipFile kCache{"scenes/cache.zip",
                     {{"inner/a.rib", tri(1)},
                      {"inner/b.rib", tri(2), Stored::plain},
                      {"inner/c.rib", gzip(tri(3))}},
                     {}};

// Flips a byte of the first stored member's data: its CRC no longer holds.
void flip_stored_byte(std::string& bytes) {
  // Works on the raw zip, so the text is only found in a member stored `plain`. "Polygon" becomes
  // "PXlygon": the length stays the same, so the zip's structure still holds and only the checksum
  // tells the damage.
  const std::size_t at = bytes.find("Polygon");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = 'X';
}

// Many cases put a good triangle after the failing request, to show that reading goes on. In the
// cycle case a.rib gives 1, b.rib gives 2 and is refused a.rib, then a.rib resumes and gives 3. In
// "damaged_member_data" only 2 comes out: nothing of the bad member is kept. "zip_cut_short" loses
// 30 bytes, more than the 22-byte end record by which a zip is opened. The table copies from
// `kCache`, which must therefore be defined above it.
const Case kZipCases[] = {
    {"stored_deflated_and_gzip_members",
     {},
     {kCache},
     "ReadArchive \"cache.zip!inner/a.rib\"\nReadArchive \"cache.zip!inner/b.rib\"\n"
     "ReadArchive \"cache.zip!inner/c.rib\"\n",
     lines({1, 2, 3}),
     {}},
    {"delayed_forms_and_any_letter_case",
     {},
     {{"scenes/CACHE.ZIP", kCache.members, {}}, {"scenes/cache.Zip", kCache.members, {}}},
     "Procedural \"DelayedReadArchive\" [\"CACHE.ZIP!inner/a.rib\"] [0 1 0 1 0 1]\n"
     "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"float[6] bound\" [0 1 0 1 0 1] "
     "\"string filename\" [\"cache.Zip!inner/b.rib\"]\n",
     lines({1, 2}),
     {}},
    {"found_by_the_search_path",
     {},
     {{"models/cache.zip", kCache.members, {}}},
     "Option \"searchpath\" \"archive\" [\"../models\"]\nReadArchive \"cache.zip!inner/b.rib\"\n",
     lines({2}),
     {}},
    {"a_later_folder_s_zip_holds_the_member",
     {},
     {{"scenes/cache.zip", {{"other.rib", tri(9)}}, {}}, {"models/cache.zip", kCache.members, {}}},
     "Option \"searchpath\" \"archive\" [\"&:../models\"]\nReadArchive \"cache.zip!inner/a.rib\"\n",
     lines({1}),
     {}},
    {"absolute_zip_name",
     {},
     {kCache},
     "ReadArchive \"{tmp}/scenes/cache.zip!inner/a.rib\"\n",
     lines({1}),
     {}},
    {"names_inside_a_member_are_looked_for_beside_it_in_the_zip_first",
     // geo.rib names sub.rib (beside it in the zip, not the decoy beside the
     // zip), ../top.rib (the zip's top) and real.rib (in no zip: the
     // working directory, next in the path).
     {{"scenes/sub.rib", tri(9)}, {"cwd/real.rib", tri(4)}},
     {{"scenes/geo.zip",
       {{"inner/geo.rib",
         tri(1) +
             "ReadArchive \"sub.rib\"\nReadArchive \"../top.rib\"\nReadArchive \"real.rib\"\n"},
        {"inner/sub.rib", tri(2)},
        {"top.rib", tri(3)}},
       {}}},
     "ReadArchive \"geo.zip!inner/geo.rib\"\n",
     lines({1, 2, 3, 4}),
     {}},
    {"a_member_reads_another_and_itself_is_a_cycle",
     {},
     {{"scenes/loop.zip",
       {{"a.rib", tri(1) + "ReadArchive \"b.rib\"\n" + tri(3)},
        {"b.rib", tri(2) + "ReadArchive \"a.rib\"\n"}},
       {}}},
     "ReadArchive \"loop.zip!a.rib\"\n",
     lines({1, 2, 3}),
     {{"trisplit: {tmp}/scenes/loop.zip!b.rib:2:1: archive 'a.rib' is already being read", ""}}},
    {"a_problem_inside_a_member_is_told_at_its_line",
     {},
     {{"scenes/cache.zip", {{"bad.rib", tri(1) + "Color 1 1\n" + tri(2)}}, {}}},
     "ReadArchive \"cache.zip!bad.rib\"\n",
     lines({1, 2}),
     {in_file("scenes/cache.zip!bad.rib", "2:1", "3 numbers")}},
    {"missing_member",
     {},
     {kCache},
     "ReadArchive \"cache.zip!inner/none.rib\"\n" + tri(1),
     lines({1}),
     {exactly_at("1:1",
                 "can't open archive 'cache.zip!inner/none.rib': no member "
                 "'inner/none.rib' in '{tmp}/scenes/cache.zip'")}},
    {"a_folder_s_name_is_no_member",
     {},
     {kCache},
     "ReadArchive \"cache.zip!inner/\"\n",
     "",
     {at("1:1", "no member 'inner/'")}},
    {"missing_zip_file",
     {},
     {},
     "ReadArchive \"none.zip!a.rib\"\n" + tri(1),
     lines({1}),
     {exactly_at("1:1", "can't open archive 'none.zip!a.rib': No such file or directory")}},
    {"not_a_zip_file",
     {{"scenes/junk.zip", "this is not a zip file at all, only its name says so"},
      {"scenes/tiny.zip", "PK"},
      {"scenes/dir.zip/", ""}},
     {},
     "ReadArchive \"junk.zip!a.rib\"\nReadArchive \"tiny.zip!a.rib\"\n"
     "ReadArchive \"dir.zip!a.rib\"\n" +
         tri(1),
     lines({1}),
     {exactly_at("1:1",
                 "can't open archive 'junk.zip!a.rib': zip file '{tmp}/scenes/junk.zip': Not a "
                 "zip archive"),
      at("2:1", "Not a zip archive"), at("3:1", "not a regular file")}},
    {"zip_cut_short",
     {},
     {{"scenes/cut.zip", kCache.members, [](std::string& b) { b.resize(b.size() - 30); }}},
     "ReadArchive \"cut.zip!inner/a.rib\"\n" + tri(1),
     lines({1}),
     {at("1:1", "zip archive")}},
    {"damaged_member_data",
     {},
     {{"scenes/crc.zip", {{"a.rib", tri(1), Stored::plain}}, flip_stored_byte}},
     "ReadArchive \"crc.zip!a.rib\"\n" + tri(2),
     lines({2}),
     {in_file("scenes/crc.zip!a.rib", "1:1", "can't read archive: CRC error")}},
};

// Runs the same test body over this table; the prefix keeps its test names apart from those of the
// search path's table.
INSTANTIATE_TEST_SUITE_P(Zip, ArchiveCases, testing::ValuesIn(kZipCases), case_name);

// ---- the search path --------------------------------------------------------------------

// Folders beside the scene's: a/ and b/ both hold x.rib, only a/ holds
// a.rib; the scene's folder holds beside.rib, the working directory x.rib.
const std::vector<std::pair<std::string, std::string>> kFolders = {
    {"a/x.rib", tri(1)},           {"a/a.rib", tri(2)},   {"b/x.rib", tri(3)},
    {"scenes/beside.rib", tri(4)}, {"cwd/x.rib", tri(5)}, {"scenes/sub/x.rib", tri(6)}};

// Gives exactly one line of scene, which the line numbers in the expected messages rely on. `type`
// may carry an inline declaration, as in "string archive".
std::string search(const std::string& path, const char* type = "archive") {
  return "Option \"searchpath\" \"" + std::string(type) + "\" [\"" + path + "\"]\n";
}

// Joins with colons and none in front: for 3 the result is "../f1:../f2:../f3". Numbering from 1
// makes the folder's number its place in the path, so with 70 folders f64 is the last one kept and
// f65 the first left out.
std::string many_folders(int count) {
  std::string path;
  for (int k = 1; k <= count; ++k) path += (k == 1 ? "" : ":") + ("../f" + std::to_string(k));
  return path;
}

// Heights show which folder won. In the ampersand case, "../a" then "@:../b" searches a/ before
// b/, so x.rib gives 1. The next "../b:&" puts b/ ahead of that path: x.rib gives 3, while a.rib,
// only in a/, still gives 2. In "bad_values" each request is refused and the path stays as it was,
// so x.rib comes from the working directory and gives 5. `kFolders` must be defined above this
// table, which copies it.
const Case kSearchCases[] = {
    {"today_s_rule_beside_the_file_then_the_working_directory",
     kFolders,
     {},
     "ReadArchive \"beside.rib\"\nReadArchive \"x.rib\"\n",
     lines({4, 5}),
     {}},
    {"relative_folders_are_taken_from_the_scene_s_folder",
     kFolders,
     {},
     search("../b:../a") + "ReadArchive \"x.rib\"\nReadArchive \"a.rib\"\n" + search("sub:.") +
         "ReadArchive \"x.rib\"\nReadArchive \"beside.rib\"\n",
     lines({3, 2, 6, 4}),
     {}},
    {"a_path_replaces_today_s_rule",
     kFolders,
     {},
     search("../a") + "ReadArchive \"beside.rib\"\n",
     "",
     {exactly_at("2:1", "can't open archive 'beside.rib': No such file or directory")}},
    {"ampersand_and_at_stand_for_the_path_before",
     kFolders,
     {},
     search("../b:&") + "ReadArchive \"x.rib\"\nReadArchive \"beside.rib\"\n" + search("../a") +
         search("@:../b") + "ReadArchive \"x.rib\"\n" + search("../b:&") +
         "ReadArchive \"x.rib\"\nReadArchive \"a.rib\"\n",
     lines({3, 4, 1, 3, 2}),
     {}},
    {"resource_and_archive_are_one_path",
     kFolders,
     {},
     search("../a", "resource") + search("../b:&", "string archive") + "ReadArchive \"x.rib\"\n" +
         "ReadArchive \"a.rib\"\n" + search("&", "string resource") + "ReadArchive \"x.rib\"\n",
     lines({3, 2, 3}),
     {}},
    {"both_in_one_request",
     kFolders,
     {},
     "Option \"searchpath\" \"archive\" \"../a\" \"shader\" \"../b\" \"resource\" \"../b:&\"\n"
     "ReadArchive \"x.rib\"\nReadArchive \"a.rib\"\n",
     lines({3, 2}),
     {}},
    {"absolute_folders_and_the_environment",
     kFolders,
     {},
     search("${TRISPLIT_TEST_UNSET}:$TRISPLIT_TEST_B:${TRISPLIT_TEST_TOP}/a:$:${") +
         "ReadArchive \"x.rib\"\nReadArchive \"a.rib\"\n" + search("$TRISPLIT_TEST_REL") +
         "ReadArchive \"x.rib\"\n",
     lines({3, 2, 1}),
     {},
     {{"TRISPLIT_TEST_UNSET", std::nullopt},
      {"TRISPLIT_TEST_B", "{tmp}/b"},
      {"TRISPLIT_TEST_TOP", "{tmp}"},
      {"TRISPLIT_TEST_REL", "../a"}}},
    {"an_unset_variable_leaves_its_folder_out",
     kFolders,
     {},
     search("$TRISPLIT_TEST_UNSET/b:../a") + "ReadArchive \"x.rib\"\n" +
         search("${TRISPLIT_TEST_UNSET}") + "ReadArchive \"x.rib\"\n",
     lines({1}),
     {at("4:1", "No such file")},
     {{"TRISPLIT_TEST_UNSET", std::nullopt}}},
    {"a_frame_gives_back_the_path_at_its_end",
     kFolders,
     {},
     search("../b") + "FrameBegin 1\n" + search("../a") + "ReadArchive \"x.rib\"\nFrameBegin 2\n" +
         search("sub") + "ReadArchive \"x.rib\"\nFrameEnd\nReadArchive \"x.rib\"\nFrameEnd\n" +
         "ReadArchive \"x.rib\"\n",
     lines({1, 6, 1, 3}),
     {}},
    {"a_path_set_in_an_archive_holds_after_it",
     {{"scenes/set.rib", search("../a")}, {"a/x.rib", tri(1)}},
     {},
     "ReadArchive \"set.rib\"\nReadArchive \"x.rib\"\n",
     lines({1}),
     {}},
    {"other_options_and_search_paths_are_passed_over",
     kFolders,
     {},
     "Option \"limits\" \"bucketsize\" [16 16]\nOption 5\n" + search("../b", "shader") +
         search("../b", "texture") + "ReadArchive \"x.rib\"\n",
     lines({5}),
     {}},
    {"bad_values",
     kFolders,
     {},
     "Option \"searchpath\" \"archive\" 5\nOption \"searchpath\" \"float archive\" [\"../b\"]\n"
     "Option \"searchpath\" \"archive\" [\"../b\" \"../a\"]\nOption \"searchpath\" \"archive\"\n"
     "Option \"searchpath\" 5 \"../b\"\nReadArchive \"x.rib\"\n",
     lines({5}),
     {at("1:1", "one string"), at("2:1", "string"), at("3:1", "one string"),
      at("4:1", "one string"), at("5:1", "pairs")}},
    {"more_folders_than_a_path_holds",
     {{"f64/x.rib", tri(64)}, {"f65/y.rib", tri(65)}},
     {},
     search(many_folders(70)) + "ReadArchive \"x.rib\"\nReadArchive \"y.rib\"\n",
     lines({64}),
     {at("1:1", "more than 64 folders"), at("3:1", "No such file")}},
    {"no_option_in_an_object_definition",
     kFolders,
     {},
     "ObjectBegin 1\n" + search("../b") + "ObjectEnd\nObjectInstance 1\nReadArchive \"x.rib\"\n",
     lines({5}),
     {at("2:1", "object definition")}},
};

INSTANTIATE_TEST_SUITE_P(SearchPath, ArchiveCases, testing::ValuesIn(kSearchCases), case_name);

// ---- sizes --------------------------------------------------------------------------------

TEST(ArchiveSize, ASpecialFileThatNeverEndsIsReadAsEmpty) {
  // /proc/self/pagemap is a regular file of size 0 whose reads go on for
  // hundreds of gigabytes.
  ASSERT_TRUE(fs::exists("/proc/self/pagemap")) << "this test needs Linux's /proc";
  // No message is expected: a file opened at size 0 counts as empty, not as a problem, and the
  // triangle after it still comes out.
  const Case c{"pagemap", {}, {}, "ReadArchive \"/proc/self/pagemap\"\n" + tri(1), lines({1}), {}};
  run_case(c);
}

TEST(ArchiveSize, AFileIsReadUpToTheSizeItWasGiven) {
  TempDir tmp;
  const std::string path = tmp / "grown.rib";
  write_file(path, tri(1) + tri(2));
  // `tri(1)` is 32 bytes long and the file 64, so the limits are 0, 32 and 37: nothing, exactly
  // the first line, and the first line plus "Polyg". The file is opened anew for each limit, so
  // that reading starts at byte 0.
  for (const std::size_t limit : {std::size_t{0}, tri(1).size(), tri(1).size() + 5}) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    trisplit::ByteSource source(file, limit);
    std::string got;
    // An empty block ends the loop whether the limit was reached or a read failed, which is why
    // `failed` is checked afterwards.
    for (std::string_view block = source.next(); !block.empty(); block = source.next()) {
      got.append(block);
    }
    EXPECT_FALSE(source.failed());
    EXPECT_EQ(got, (tri(1) + tri(2)).substr(0, limit));
    std::fclose(file);
  }
}

TEST(ZipArchive, TheOutputIsNotRead) {
  trisplit::RibOptions options;
  // Answers yes for whatever file it is asked about, so the zip itself is taken for the output.
  // The request must then be refused with a message and give no triangle.
  options.is_output = [](std::FILE*) { return true; };
  const Case c{"output", {},
               {kCache}, "ReadArchive \"cache.zip!inner/a.rib\"\n",
               "",       {exactly_at("1:1", "archive 'cache.zip!inner/a.rib' is the output file")}};
  run_case(c, options);
}

}  // namespace
