/*
 * Tests write_all, which takes a descriptor and bytes and returns 0 or an errno value. The first
 * test builds an 8 MiB stream in which each byte depends on its offset. A forked child reads it
 * slowly and checks every byte, while the parent writes through a pipe and a 1 ms timer raises
 * SIGALRM, cutting writes short or interrupting them. The child's exit status says whether bytes
 * differed or went missing. The second test writes to a read-only descriptor.
 */
#include "sys/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys/unique_fd.h"

namespace mirelo::testing {
namespace {

// Raised in the SIGALRM handler; it is read once the timer is off, to prove that the writes were
// interrupted at all.
volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

// Byte i of the test stream.
char byte_at(size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xFF); }

TEST(WriteAll, ShortAndInterruptedWritesLoseNothing) {
  // 8 << 20 is 8,388,608 bytes, far more than a pipe buffers, so the writer blocks again and
  // again.
  constexpr size_t kSize = 8 << 20;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = byte_at(i);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);

  // A slow reader in a child process checks every byte; the pipe stays
  // full, so the writer blocks and the timer's signal (not restarted) cuts
  // its writes short or interrupts them.
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // The child drops its copy of the write end; otherwise read would never see end of file.
    write_end.reset();
    char buffer[16384];
    size_t seen = 0;
    for (;;) {
      const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // 0 is end of file and any other error also stops; the size check below tells a short stream
      // apart.
      if (got <= 0) break;
      for (ssize_t k = 0; k < got; ++k, ++seen) {
        if (buffer[k] != byte_at(seen)) ::_exit(1);
      }
      ::usleep(100);
    }
    ::_exit(seen == kSize ? 0 : 2);
  }
  read_end.reset();

  // sa_flags stays 0, so SA_RESTART is off and a blocked write returns early instead of resuming.
  struct sigaction action {};
  action.sa_handler = count_alarm;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  // {0, 1000} is 1000 microseconds, for both the first expiry and the interval.
  const itimerval every_ms{{0, 1000}, {0, 1000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

  const int error = write_all(write_end.get(), bytes);

  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  // Closing the write end gives the reader end of file; waiting before this would hang both
  // processes.
  write_end.reset();
  int status = 0;
  while (::waitpid(reader, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(error, 0) << std::strerror(error);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a byte differs, 2: bytes are missing";
  EXPECT_GT(alarms, 0) << "the writes were never interrupted";
}

TEST(WriteAll, AFailedWriteGivesItsError) {
  const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only);
  EXPECT_EQ(write_all(read_only.get(), "x"), EBADF);
  EXPECT_EQ(write_all(read_only.get(), ""), 0) << "nothing to write is no failure";
}

}  // namespace
}  // namespace mirelo::testing
