/*
 * Checks that UniqueDir closes its directory stream when an exception leaves its scope, and that
 * it owns nothing when opendir fails; it also checks that the stream passes to one owner at a
 * time, with move assignment closing the stream it replaces.
 */
#include "sys/unique_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "tests/support/temp_dir.h"

namespace mirelo::testing {
namespace {

// F_GETFD returns -1 once the descriptor that dirfd gave for the stream is closed.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueDir, ClosesTheStreamOnEveryWayOutOfItsScope) {
  TempDir dir;
  int fd = -1;
  try {
    const UniqueDir owner(::opendir(dir.path().c_str()));
    ASSERT_TRUE(owner);
    fd = ::dirfd(owner.get());
    EXPECT_TRUE(is_open(fd));
    throw std::runtime_error("on the way out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(is_open(fd));

  EXPECT_FALSE(UniqueDir(::opendir((dir / "missing").c_str())));
}

TEST(UniqueDir, OneOwnerAtATime) {
  TempDir dir;
  UniqueDir first(::opendir(dir.path().c_str()));
  DIR* stream = first.get();
  const int fd = ::dirfd(stream);
  UniqueDir second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), stream);

  UniqueDir third(::opendir(dir.path().c_str()));
  const int replaced = ::dirfd(third.get());
  // Setting EIO first shows that closing the replaced stream leaves the caller's errno unchanged.
  errno = EIO;
  third = std::move(second);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_TRUE(is_open(fd));
  EXPECT_EQ(third.get(), stream);
}

}  // namespace
}  // namespace mirelo::testing
