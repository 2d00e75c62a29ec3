// Writing a file out to the disk while it is still being written.
//
// A file that is flushed only at its end leaves the whole writing-out for
// that moment: for a large file the flush then takes about as long as the
// transfer itself. Writeback hands each completed window of the file (a
// few MiB) to a thread of its own, which asks the system to start writing
// that window out and then flushes the file (flush_file: all of the file
// written so far, not only that window), so the disk works while the next
// bytes arrive. The writer's thread only notes how far it has written: it
// does not wait for the disk, except when the disk falls so far behind
// that more than a few windows wait to be flushed (which keeps the final
// flush short). The final flush (flush_file) is still what makes the whole
// file durable; this only does most of its work early.
//
// On Linux this uses sync_file_range and flush_file; elsewhere it does
// nothing and the final flush does all the work. sync_file_range is only a
// hint: where the system refuses it (some kernels and emulation layers do
// not have it, some file systems do not take it), the thread stops hinting
// for that file and only flushes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace mirelo {

// Sees every request to start writing out the bytes [from, to) of the open
// file `fd`, just before it is made. Returning 0 lets it go on; an errno
// value makes it fail with that error instead. For tests, which make the
// system refuse the request or fail it; set from a test's own thread,
// called on the writeback thread.
using WriteOutObserver = int (*)(int fd, std::uint64_t from, std::uint64_t to);
void set_write_out_observer(WriteOutObserver observer);

class Writeback {
 public:
  // For the open file `fd` (the file at `path`, named in its flushes),
  // which must stay open until finish() or the destructor has returned. No
  // thread is started before a first window is complete, so a small file
  // costs nothing.
  Writeback(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Stops the thread once its current request has returned, leaving the
  // windows not yet begun: the file is being given up.
  ~Writeback() { stop(false); }
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // The file now holds `end` bytes written from its start. Returns 0, or
  // the errno of a failed request to write the file out or flush it (the
  // file cannot be made durable then).
  int wrote(std::uint64_t end);

  // Stops the thread once every window handed over is written out and
  // flushed (or a request has failed), so that the file's final flush
  // carries only what followed the last window. Returns 0 or the errno of
  // a failed request.
  int finish() { return stop(true); }

  static constexpr std::uint64_t kWindow = 8u << 20;
  // The writer waits while more than this has not yet been flushed.
  static constexpr std::uint64_t kMostPending = 4 * kWindow;

 private:
  int stop(bool finish_windows);
  void run();

  const int fd_;
  const std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Handed to the thread, a whole number of windows; changed only by the
  // writer's thread, under the lock.
  std::uint64_t requested_ = 0;
  // The file is flushed at least this far: the end of the windows handed
  // over when the last flush began (the flush may have carried more).
  std::uint64_t flushed_ = 0;
  int error_ = 0;
  bool stopping_ = false;
  bool finish_windows_ = false;  // when stopping, after the windows handed over
  // Whether the system still takes the write-out hint for this file; only
  // the writeback thread reads and changes it.
  bool hinting_ = true;
  std::thread thread_;
};

}  // namespace mirelo
