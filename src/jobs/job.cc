// A job's output: the bounded in-memory tail, its log file, and the reads
// that deliver each byte once.
#include "jobs/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"

namespace quillmar::jobs {

std::string JobKey(std::string_view session, std::string_view id) {
  std::string key(base::TrimSpace(session));
  key.push_back('\0');
  key.append(base::TrimSpace(id));
  return key;
}

std::string AppendTail(std::string_view tail, std::string_view more, size_t max) {
  if (max == 0) return {};
  if (more.size() >= max) return std::string(more.substr(more.size() - max));
  std::string out;
  if (tail.size() + more.size() > max) {
    out.assign(tail.substr(tail.size() - (max - more.size())));
  } else {
    out.assign(tail);
  }
  out.append(more);
  return out;
}

std::string Job::SessionId() const {
  base::MutexLock lock(mu_);
  return session_id_;
}

Status Job::CurrentStatus() const {
  base::MutexLock lock(mu_);
  return status_;
}

void Job::AppendOutputLocked(std::string_view bytes) {
  tail_ = AppendTail(tail_, bytes, kTailBytes);
  total_written_ += static_cast<int64_t>(bytes.size());
}

void Job::NoteArtifactErrLocked(std::string_view text) {
  if (base::TrimSpace(text).empty()) return;
  if (artifact_err_.empty()) {
    artifact_err_ = std::string(text);
  } else {
    artifact_err_ += "; ";
    artifact_err_ += text;
  }
  artifact_complete_ = false;
}

void Job::WriteLogLocked(std::string_view data) {
  auto written =
      fileutil::WriteFully(fileutil::DefaultFileOps(), artifact_file_.Get(), data, artifact_path_);
  // The latest write problem replaces an earlier one.
  if (!written) artifact_err_ = written.error().Message();
}

base::Result<void> Job::CloseLogLocked() {
  // The metadata written next calls the log complete; its bytes must be on
  // disk before that record can be.
  if (fileutil::DefaultFileOps().Fsync(artifact_file_.Get()) != 0) {
    base::Error err = base::OsErrorFrom("fsync", artifact_path_);
    artifact_file_.Reset();
    return base::Fail(std::move(err));
  }
  return artifact_file_.Close(artifact_path_);
}

std::string Job::ReadSinceOffsetLocked() {
  if (!artifact_path_.empty()) return ReadArtifactSinceOffsetLocked();
  // The tail holds the last bytes of the output stream; offsets count the
  // whole stream, so reads go on delivering new bytes once the tail is full.
  // Bytes that dropped out of the tail before they were read are lost.
  const int64_t tail_start = total_written_ - static_cast<int64_t>(tail_.size());
  if (read_offset_ >= total_written_) return {};
  const int64_t from = std::max(read_offset_, tail_start);
  std::string out = tail_.substr(static_cast<size_t>(from - tail_start));
  // The final output arrived whole through the tail: it is delivered.
  if (result_end_ > 0 && !result_.empty() &&
      from <= result_end_ - static_cast<int64_t>(result_.size())) {
    result_read_ = true;
  }
  read_offset_ = total_written_;
  return out;
}

std::string Job::ReadAllLocked() {
  if (!result_.empty()) return result_;
  if (!artifact_path_.empty()) return ReadArtifactAllLocked();
  return tail_;
}

std::string Job::ReadArtifactSinceOffsetLocked() {
  auto note = [this](const base::Error& err) REQUIRES(mu_) {
    if (artifact_err_.empty()) artifact_err_ = err.Message();
    return std::string();
  };
  base::UniqueFd fd(::open(artifact_path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return note(base::OsErrorFrom("open", artifact_path_));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return note(base::OsErrorFrom("stat", artifact_path_));
  if (st.st_size < read_offset_) {
    read_offset_ = st.st_size;
    return {};
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size - read_offset_));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd.Get(), out.data() + done, out.size() - done,
                              read_offset_ + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return note(base::OsErrorFrom("read", artifact_path_));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  read_offset_ += static_cast<int64_t>(done);
  return out;
}

std::string Job::ReadArtifactAllLocked() {
  base::UniqueFd fd(::open(artifact_path_.c_str(), O_RDONLY | O_CLOEXEC));
  base::Error err;
  std::string out;
  if (!fd.Valid()) {
    err = base::OsErrorFrom("open", artifact_path_);
  } else {
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = base::OsErrorFrom("read", artifact_path_);
        out.clear();
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (err && artifact_err_.empty()) artifact_err_ = err.Message();
  return out;
}

std::string Job::ReadNewOutputLocked() {
  std::string out = ReadSinceOffsetLocked();
  if (out.empty() && status_ != kStatusRunning && !result_.empty() && !result_read_) {
    out = result_;
    result_read_ = true;
  }
  if (!artifact_err_.empty()) {
    if (!out.empty()) out += "\n";
    out += "job artifact incomplete: " + artifact_err_;
  }
  return out;
}

std::string Job::ReadFullOutputLocked() {
  std::string out = ReadAllLocked();
  if (!artifact_err_.empty()) {
    if (!out.empty()) out += "\n";
    out += "job artifact incomplete: " + artifact_err_;
  }
  return out;
}

}  // namespace quillmar::jobs
