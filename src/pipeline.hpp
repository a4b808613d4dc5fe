// Two threads translating one plain scene: they take alternate input blocks,
// and each reads its block, translates it when its turn comes and writes the
// lines that block made when its turn comes. The reader's state passes
// between them in block order, so the output is byte for byte what one thread
// writes; each block's lines stay on the core that made them, which is what
// makes the second core pay.
#ifndef TRISPLIT_PIPELINE_HPP
#define TRISPLIT_PIPELINE_HPP

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "sinks.hpp"
#include "source.hpp"

namespace trisplit {

// How many threads a translation uses when not told: 2 when this process may
// run on at least two processors, else 1 (always 1 on Windows).
int automatic_threads();

class BlockPipeline {
 public:
  // Lines handed to sink() beyond this many bytes within one block are
  // written at once, in their turn, so memory stays flat whatever one block
  // makes.
  static constexpr std::size_t kHeld = std::size_t{3} << 18;

  enum class Result {
    not_started,   // no second thread could be made: nothing was read
    done,          // the scene was fed to its end
    read_failed,   // reading stopped there; the source tells why
    write_failed,  // the output sink tells why
  };

  // Whether `in`, once primed, can be read this way: a plain (not gzip)
  // regular file, on a system with threads.
  static bool suits(const ByteSource& in);

  BlockPipeline(ByteSource& in, FileSink& out);
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // Where the reader hands its lines: kept with the block being translated
  // while run() runs, written straight to the output after it.
  OutputSink& sink();

  // Feeds every block of the scene, in order and one at a time, to `feed`,
  // which returns false once a write failed. `take`, when given, is called
  // with the translating thread's own buffer before the block (`before`
  // true: the reader may fill it in place of its own) and after it, when it
  // must leave there the lines it kept and set their length in `used`; they
  // are written with that block.
  using Feed = std::function<bool(const char* data, std::size_t size)>;
  using Take = std::function<void(std::vector<char>& buffer, std::size_t& used, bool before)>;
  // `written`, when given, is called in block order once all the lines of
  // block k (numbered from 0) have been written, and never after a write
  // failed: what a reader says about a block can wait for it, so that a
  // failed write stops the messages where one thread stops them.
  using Written = std::function<void(std::size_t block)>;
  Result run(const Feed& feed, const Take& take, const Written& written = {});

  // Whether run() found the scene holding at least one byte.
  bool any_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trisplit

#endif
