// Files written whole: a failure part way leaves the previous file as it was. Every layer that
// saves a workspace, a transfer file or a session file writes through these.
#pragma once
#include <cstddef>
#include <string>

namespace kalo {

// Writes a file so that a failure never loses the previous one: the bytes go to a new
// temporary file beside the target (created exclusively, mode 0600 unless `mode` says more),
// are flushed to disk, and the temporary file is renamed over the target. 0 or the errno.
int WriteFileAtomic(const std::string& path, const void* data, size_t len, unsigned mode = 0644);

// The temporary's name beside the target: stem.pid.attempt followed by suffix. An empty stem
// hides it as a dot file named after the target; a caller that sweeps up or lists its own
// temporaries names them the way it recognises them.
struct TemporaryNaming {
  std::string stem;
  std::string suffix = ".tmp";
};

// The same, written piece by piece: the pieces stream to the temporary file and only Commit puts
// it in place. A writer dropped without a commit (an error, an interrupt) removes its temporary
// file, so the target keeps its previous contents.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path, unsigned mode = 0644, const TemporaryNaming& naming = {});
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  // After the first failure the writer only remembers it.
  void Write(const void* data, size_t len);
  // 0 or the errno of the first failure (the temporary file is then gone).
  int Commit();

 private:
  std::string path_, dir_, tmp_;
  int fd_ = -1;
  int err_ = 0;
};

}  // namespace kalo
