/*
 * Checks that UniqueFd holds one descriptor at a time: each test opens /dev/null, hands it to
 * owners and uses fcntl to see whether it is still open after a scope exit, an exception, a move,
 * release, reset or close. A failed open's -1 owns nothing, reset leaves errno as the caller set
 * it, and close reports its result and may be repeated.
 */
#include "sys/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace mirelo::testing {
namespace {

// F_GETFD returns -1 on a descriptor that is not open, so this tells whether an owner has closed
// it.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open /dev/null");
  return fd;
}

TEST(UniqueFd, ClosesOnEveryWayOutOfItsScope) {
  int fd = -1;
  {
    const UniqueFd owner(open_null());
    fd = owner.get();
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));

  try {
    const UniqueFd owner(open_null());
    fd = owner.get();
    throw std::runtime_error("on the way out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(UniqueFd, OneOwnerAtATime) {
  UniqueFd first(open_null());
  const int fd = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), fd);

  // Assigning closes what the target held and takes the other's.
  UniqueFd third(open_null());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(third.get(), fd);
  EXPECT_TRUE(is_open(fd));

  // release gives up ownership without closing, so the test closes the descriptor itself.
  const int released = third.release();
  EXPECT_FALSE(third);
  EXPECT_TRUE(is_open(released));
  EXPECT_EQ(::close(released), 0);
}

TEST(UniqueFd, AFailedOpenOwnsNothing) {
  const UniqueFd none(::open("/no/such/file", O_RDONLY));
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
}

TEST(UniqueFd, ClosingKeepsTheCallersErrnoAndReportsItsOwnResult) {
  UniqueFd owner(open_null());
  const int fd = owner.get();
  errno = ENOSPC;
  owner.reset();
  EXPECT_EQ(errno, ENOSPC) << "closing hid the failure the caller is about to report";
  EXPECT_FALSE(is_open(fd));

  UniqueFd closed(open_null());
  EXPECT_EQ(closed.close(), 0);
  EXPECT_FALSE(closed);
  EXPECT_EQ(closed.close(), 0) << "closing twice is harmless";
}

}  // namespace
}  // namespace mirelo::testing
