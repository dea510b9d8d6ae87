/*
 * Checks process and thread ids, the choice of the temporary directory, and the marker files that
 * show whether an instance is running. A marker counts as alive while an InstanceMarker holds it,
 * not because its file exists, so a file left behind by a killed process can be told from a live
 * one. The tests take markers with Create or TakeDefunct, ask IsInstanceAlive about the same path,
 * and then let them go by release, by leaving the scope or by killing the holder.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace {

TEST(ProcessTest, IdentitiesAreThoseOfThisProcess) {
  EXPECT_EQ(platform::ProcessId(), static_cast<uint32_t>(::getpid()));
  EXPECT_NE(platform::ThreadId(), 0u);
  EXPECT_EQ(platform::ThreadId(), platform::ThreadId());
}

// An absolute value is used and ends in exactly one slash, added only when it is missing; "/"
// therefore stays "/". Relative, empty and unset values fall back to "/tmp/".
TEST(ProcessTest, TemporaryDirectoryComesFromAnAbsoluteTmpdir) {
  struct Case {
    const char* tmpdir;  // null: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/var/tmp/user", "/var/tmp/user/"},
      {"/var/tmp/user/", "/var/tmp/user/"},
      {"/", "/"},
      {"relative/dir", "/tmp/"},
      {"", "/tmp/"},
      {nullptr, "/tmp/"},
  };
  for (const Case& c : cases) {
    qrl_test::ScopedEnvironment environment;
    if (c.tmpdir != nullptr) {
      environment.Set("TMPDIR", c.tmpdir);
    } else {
      environment.Unset("TMPDIR");
    }
    EXPECT_EQ(platform::TemporaryDirectory(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(ProcessTest, MarkerIsHeldUntilReleasedAndThenRemoved) {
  qrl_test::TempDir dir;
  std::string path = dir.Path("QRL2CliExt_77.lock");
  EXPECT_FALSE(platform::IsInstanceAlive(path));  // no file: no instance
  {
    // The inner scope ends the marker's life: the checks after it rely on the destructor to remove
    // the file.
    platform::InstanceMarker marker = platform::InstanceMarker::Create(path);
    ASSERT_TRUE(marker.IsHeld());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner may read or write the marker.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // This rules out a lock owned by the process as a whole, such as a POSIX record lock, which
    // does not conflict with a query from its own holder.
    EXPECT_TRUE(platform::IsInstanceAlive(path));  // also seen from this process
    // A held marker must survive the attempt, as the checks below still find it alive.
    EXPECT_FALSE(platform::RemoveDefunctInstanceMarker(path));
    platform::InstanceMarker moved = std::move(marker);
    EXPECT_FALSE(marker.IsHeld());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(platform::IsInstanceAlive(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(platform::IsInstanceAlive(path));
}

TEST(ProcessTest, AFreeLeftoverMarkerIsReusedOrRemoved) {
  qrl_test::TempDir dir;
  std::string path = dir.WriteFile("QRL2CliExt_5.lock", "");
  EXPECT_FALSE(platform::IsInstanceAlive(path));
  // An existing file is no obstacle as long as nobody holds it.
  platform::InstanceMarker marker = platform::InstanceMarker::Create(path);
  ASSERT_TRUE(marker.IsHeld());
  EXPECT_TRUE(platform::IsInstanceAlive(path));
  marker.Release();
  EXPECT_FALSE(marker.IsHeld());

  // A new free file, so that the removal below has something to delete.
  dir.WriteFile("QRL2CliExt_5.lock", "");
  EXPECT_TRUE(platform::RemoveDefunctInstanceMarker(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // True means that no marker is left, so a missing file counts as success.
  EXPECT_TRUE(platform::RemoveDefunctInstanceMarker(path));  // nothing left
}

// The marker of a gone instance is taken in one attempt (made when it is
// missing) and removed at release; a live one, or a link, is not taken.
TEST(ProcessTest, DefunctMarkerIsTakenOnlyWhenFree) {
  qrl_test::TempDir dir;
  const std::string leftover = dir.WriteFile("QRL2CliExt_5.lock", "");
  const std::string missing = dir.Path("QRL2CliExt_6.lock");
  // Both paths must end alike: the existing file is taken over, the missing one is created.
  for (const std::string& path : {leftover, missing}) {
    SCOPED_TRACE(path);
    platform::InstanceMarker taken = platform::InstanceMarker::TakeDefunct(path);
    ASSERT_TRUE(taken.IsHeld());
    EXPECT_TRUE(platform::IsInstanceAlive(path));  // nobody claims it meanwhile
    taken.Release();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The loop has removed this file again, so Create starts without one.
  platform::InstanceMarker live = platform::InstanceMarker::Create(missing);
  ASSERT_TRUE(live.IsHeld());
  EXPECT_FALSE(platform::InstanceMarker::TakeDefunct(missing).IsHeld());
  // The failed attempt must leave the live marker's file in place.
  EXPECT_TRUE(std::filesystem::exists(missing));
  const std::string target = dir.WriteFile("target", "keep");
  std::filesystem::create_symlink(target, dir.Path("QRL2CliExt_9.lock"));
  EXPECT_FALSE(platform::InstanceMarker::TakeDefunct(dir.Path("QRL2CliExt_9.lock")).IsHeld());
  // Neither taking nor refusing the link may change the file it points to.
  EXPECT_EQ(qrl_test::ReadFile(target), "keep");
}

TEST(ProcessTest, MarkerNeverFollowsALink) {
  qrl_test::TempDir dir;
  std::string target = dir.WriteFile("target", "keep");
  std::string path = dir.Path("QRL2CliExt_9.lock");
  std::filesystem::create_symlink(target, path);
  // The target exists and is free, so only the link itself can be the reason for the refusal.
  EXPECT_FALSE(platform::InstanceMarker::Create(path).IsHeld());
  EXPECT_FALSE(platform::IsInstanceAlive(path));
  EXPECT_EQ(qrl_test::ReadFile(target), "keep");
}

// The marker of another process: alive while it runs, gone once it is
// killed, with no chance to clean up.
TEST(ProcessTest, MarkerOfAKilledProcessIsNoLongerAlive) {
  qrl_test::TempDir dir;
  std::string path = dir.Path("QRL2CliExt_child.lock");
  // The pipe lets the parent wait until the child has tried to take the marker; without it the
  // checks could run too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // The child holds the marker from here until it is killed.
    platform::InstanceMarker marker = platform::InstanceMarker::Create(path);
    char held = marker.IsHeld() ? 'y' : 'n';
    // On failure the child leaves with _exit, so that it does not return into the test runner or
    // run destructors for the directory it shares with the parent.
    if (::write(ready[1], &held, 1) != 1) ::_exit(2);
    // pause returns after a handled signal, hence the loop. The child never leaves it, so the
    // marker's destructor does not run.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // A failed ASSERT returns from the test at once; this destructor then kills and reaps the child,
  // which would otherwise wait forever.
  struct KillOnEarlyReturn {
    pid_t pid;
    ~KillOnEarlyReturn() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  char held = 0;
  // The parent has closed its own write end, so a child that dies early makes read return 0
  // instead of blocking.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(held, 'y');
  EXPECT_TRUE(platform::IsInstanceAlive(path));
  EXPECT_FALSE(platform::RemoveDefunctInstanceMarker(path));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Waiting makes sure that the child has ended, and its hold on the marker with it, before the
  // state is checked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child is already reaped and its id may be reused, so the destructor must not signal it.
  reaper.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::exists(path));  // left behind...
  EXPECT_FALSE(platform::IsInstanceAlive(path));  // ...but no longer alive
  EXPECT_TRUE(platform::RemoveDefunctInstanceMarker(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
