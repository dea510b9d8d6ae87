// The work directory: its name and mode, the instance marker, the defunct
// scan over what earlier instances (and other users) left in the temporary
// folder, and the cleanup after a process killed with SIGKILL.
#include "resources/work_directory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/process.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/fake_accessor.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kOurPid = 4242;  // the process id the tests' instances pretend to have

TEST(WorkDirectory, NamedAfterTheProcessWithAMarkerBesideIt) {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  const std::string tmp = temp.Path() + "/";
  {
    // The inner block ends the instance's life before the checks after it, which look at what the
    // destructor leaves behind.
    WorkDirectory work(&output, tmp, 1234);
    EXPECT_EQ(WorkDirectory::InstanceName(1234), "QRL2CliExt_1234");
    EXPECT_EQ(work.Path(), tmp + "QRL2CliExt_1234/");
    EXPECT_TRUE(work.IsUsable());
    EXPECT_TRUE(fs::is_directory(tmp + "QRL2CliExt_1234"));
    // The mask drops bits such as sticky or set-group-id, leaving the nine access bits. They must
    // equal 0700: full access for the owner, none for anyone else.
    EXPECT_EQ(fs::status(tmp + "QRL2CliExt_1234").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(platform::IsInstanceAlive(tmp + "QRL2CliExt_1234.lock"));
  }
  // An empty folder means that the destructor took away both the directory and the marker beside
  // it.
  EXPECT_TRUE(fs::is_empty(temp.path()));
  EXPECT_EQ(output.text, "");
  // The largest 32-bit id must print as an unsigned number; a signed conversion would give -1.
  EXPECT_EQ(WorkDirectory::InstanceName(4294967295u), "QRL2CliExt_4294967295");
}

// Another process holding the marker of our name (here a second instance in
// this process, as one with our id in another pid namespace would) owns the
// name: the next free name is taken silently, and nothing of the other
// instance is touched, neither at start nor at the end.
TEST(WorkDirectory, ANameWhoseMarkerIsHeldElsewhereIsNotOurs) {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  const std::string tmp = temp.Path() + "/";
  // Held by pointer so that it can be ended at a chosen moment, after the second and third
  // instances have come and gone.
  auto first = std::make_unique<WorkDirectory>(&output, tmp, kOurPid);
  ASSERT_EQ(first->Name(), "QRL2CliExt_4242");
  temp.WriteFile("QRL2CliExt_4242/copy.ncs", "first's");
  // A leftover of a dead instance under the second name is cleaned and
  // reused like our own.
  temp.WriteFile("QRL2CliExt_4242_1/stale.ncs", "old");
  {
    WorkDirectory second(&output, tmp, kOurPid);
    EXPECT_EQ(second.Name(), "QRL2CliExt_4242_1");
    EXPECT_EQ(second.Path(), tmp + "QRL2CliExt_4242_1/");
    EXPECT_TRUE(second.IsUsable());
    EXPECT_TRUE(fs::is_empty(second.Path()));
    EXPECT_TRUE(platform::IsInstanceAlive(tmp + "QRL2CliExt_4242_1.lock"));
    // Both the plain name and _1 are held by now, so the search goes on to _2. The suffix counts
    // up until a name can be taken.
    WorkDirectory third(&output, tmp, kOurPid);
    EXPECT_EQ(third.Path(), tmp + "QRL2CliExt_4242_2/");
    EXPECT_EQ(qrl_test::ReadFile(temp.Path("QRL2CliExt_4242/copy.ncs")), "first's");
  }
  EXPECT_EQ(output.text, "");
  EXPECT_EQ(qrl_test::ReadFile(temp.Path("QRL2CliExt_4242/copy.ncs")), "first's");
  // Each instance removes its own directory and marker only. The first one's copy, checked just
  // above, is still there after the other two have ended.
  EXPECT_FALSE(fs::exists(temp.Path("QRL2CliExt_4242_1")));
  EXPECT_FALSE(fs::exists(temp.Path("QRL2CliExt_4242_2.lock")));
  // With the planted file gone, what remains is the first instance's own directory and marker, and
  // its destructor must remove both.
  fs::remove(temp.Path("QRL2CliExt_4242/copy.ncs"));
  first.reset();
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// A link put at our marker's path (by anyone who can write the temporary
// folder) is neither followed nor taken for a marker: the next name is.
TEST(WorkDirectory, ALinkAtOurMarkersPathMakesUsTakeTheNextName) {
  qrl_test::TempDir temp;
  const std::string victim = temp.WriteFile("victim", "keep");
  // The link leads to a real file, so opening the marker through it would touch the victim. The
  // content check below would show a write or a truncation.
  fs::create_symlink(victim, temp.Path("QRL2CliExt_4242.lock"));
  qrl_test::CaptureOutput output;
  {
    WorkDirectory work(&output, temp.Path() + "/", kOurPid);
    // Directory and marker change names together: the directory name QRL2CliExt_4242 was free, but
    // without its marker it is not used.
    EXPECT_EQ(work.Name(), "QRL2CliExt_4242_1");
    EXPECT_TRUE(work.IsUsable());
  }
  EXPECT_EQ(qrl_test::ReadFile(victim), "keep");
  // The link is not ours, so it has to survive the instance's end as well as its start.
  EXPECT_TRUE(fs::is_symlink(temp.Path("QRL2CliExt_4242.lock")));
  EXPECT_FALSE(fs::exists(temp.Path("QRL2CliExt_4242_1")));
  EXPECT_EQ(output.text, "");
}

// A second manager in one process copies into a directory of its own; the
// first's copy survives the second's whole life.
TEST(WorkDirectory, TwoManagersNeverShareADirectory) {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  auto archive = std::make_shared<qrl_test::FakeAccessor>();
  // Resource type 2010 is the one whose copies end in .ncs, as the expected paths in later tests
  // show.
  archive->Add("payload", ResType{2010}, "x");
  // Neither manager is given a process id, so both start from the same name and the second has to
  // move on to another.
  ResourceManager first(&output, temp.Path() + "/");
  first.AddEncapsulatedProvider(archive);
  first.BuildResourceIndex();
  const std::string kept = first.Demand("payload", ResType{2010});
  {
    ResourceManager second(&output, temp.Path() + "/");
    auto other = std::make_shared<qrl_test::FakeAccessor>();
    other->Add("payload", ResType{2010}, "y");
    second.AddEncapsulatedProvider(other);
    second.BuildResourceIndex();
    const std::string path = second.Demand("payload", ResType{2010});
    // Both archives hold a resource of the same name and type but with different contents. In a
    // shared directory the second copy would land on the first one's path.
    EXPECT_NE(path, kept);
    EXPECT_EQ(qrl_test::ReadFile(path), "y");
    second.Release(path);
  }
  // Read after the second manager is gone, so its clean-up is covered too, not just its copying.
  EXPECT_EQ(qrl_test::ReadFile(kept), "x");
  EXPECT_EQ(output.text, "");
  first.Release(kept);
}

// A process id can come round again after a crash. The leftover under our own name is emptied
// without the notice that the scan writes for other instances' directories.
TEST(WorkDirectory, LeftoverWithOurOwnIdIsEmptiedAndReused) {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  temp.WriteFile("QRL2CliExt_4242/stale.ncs", "old");
  WorkDirectory work(&output, temp.Path() + "/", kOurPid);
  EXPECT_TRUE(work.IsUsable());
  EXPECT_TRUE(fs::is_directory(work.Path()));
  EXPECT_TRUE(fs::is_empty(work.Path()));
  EXPECT_EQ(output.text, "");
}

// What an earlier instance (or someone else) left in the temporary folder,
// and what the next start does with it.
TEST(WorkDirectory, DefunctScanCases) {
  const std::string kNotice77 = "Cleaning up defunct resource manager instance 'QRL2CliExt_77'...\n";
  struct Case {
    std::string what;
    // Sets up the temporary folder; it must run before the instance is made, as the constructor
    // does the scan.
    std::function<void(const qrl_test::TempDir&)> leave;
    // Runs while the new instance is still alive, so it sees the result of the start and not of
    // the shutdown.
    std::function<void(const qrl_test::TempDir&)> check;
    // The whole expected output, not a part of it; an empty string means that the scan must stay
    // silent.
    std::string notice;
  };
  // Declared before the cases because two of their lambdas capture it by reference: one takes the
  // marker and the other gives it back.
  std::unique_ptr<platform::InstanceMarker> live;  // a marker held while the case runs
  const Case cases[] = {
      {"defunct directory with files and its marker",
       [](const qrl_test::TempDir& t) {
         t.WriteFile("QRL2CliExt_77/a.ncs", "a");
         t.WriteFile("QRL2CliExt_77/b.2da", "b");
         t.WriteFile("QRL2CliExt_77.lock", "");
       },
       [](const qrl_test::TempDir& t) {
         EXPECT_FALSE(fs::exists(t.Path("QRL2CliExt_77")));
         EXPECT_FALSE(fs::exists(t.Path("QRL2CliExt_77.lock")));
       },
       kNotice77},
      {"defunct directory without a marker file",
       [](const qrl_test::TempDir& t) { t.MakeDirectory("QRL2CliExt_77"); },
       [](const qrl_test::TempDir& t) { EXPECT_FALSE(fs::exists(t.Path("QRL2CliExt_77"))); }, kNotice77},
      {"owner still alive",
       [&live](const qrl_test::TempDir& t) {
         t.WriteFile("QRL2CliExt_77/a.ncs", "a");
         // An instance counts as alive because its marker is held, not because a process 77
         // exists: here the test process itself holds it.
         live = std::make_unique<platform::InstanceMarker>(
             platform::InstanceMarker::Create(t.Path("QRL2CliExt_77.lock")));
         // A failed ASSERT in a lambda returns from the lambda only; the test would go on to the
         // scan and the check.
         ASSERT_TRUE(live->IsHeld());
       },
       [&live](const qrl_test::TempDir& t) {
         EXPECT_EQ(qrl_test::ReadFile(t.Path("QRL2CliExt_77/a.ncs")), "a");
         EXPECT_TRUE(fs::exists(t.Path("QRL2CliExt_77.lock")));
         // Given back here so that the marker is released before the case's temporary folder goes
         // away.
         live.reset();
       },
       ""},
      {"non-empty subdirectory stays, and so does the directory",
       [](const qrl_test::TempDir& t) {
         // Files at the top and empty subdirectories are removed. A subdirectory with something in
         // it is kept, so the directory above it cannot go either. The notice is still written, as
         // the clean-up was attempted.
         t.WriteFile("QRL2CliExt_77/top.ncs", "a");
         t.WriteFile("QRL2CliExt_77/sub/inner.ncs", "b");
         t.MakeDirectory("QRL2CliExt_77/empty");
       },
       [](const qrl_test::TempDir& t) {
         EXPECT_FALSE(fs::exists(t.Path("QRL2CliExt_77/top.ncs")));
         EXPECT_FALSE(fs::exists(t.Path("QRL2CliExt_77/empty")));
         EXPECT_EQ(qrl_test::ReadFile(t.Path("QRL2CliExt_77/sub/inner.ncs")), "b");
       },
       kNotice77},
      {"a file with our name and a directory with an extension",
       [](const qrl_test::TempDir& t) {
         // The scan wants a directory whose name has no extension. The first entry is a plain file
         // and the second ends in .old, so both are passed over without a notice.
         t.WriteFile("QRL2CliExt_5", "file");
         t.WriteFile("QRL2CliExt_5.old/x.ncs", "x");
       },
       [](const qrl_test::TempDir& t) {
         EXPECT_EQ(qrl_test::ReadFile(t.Path("QRL2CliExt_5")), "file");
         EXPECT_EQ(qrl_test::ReadFile(t.Path("QRL2CliExt_5.old/x.ncs")), "x");
       },
       ""},
      {"a symbolic link with our name pattern is neither followed nor removed",
       [](const qrl_test::TempDir& t) {
         t.WriteFile("victim/precious.ncs", "keep");
         // A scan that followed the link would empty the victim folder, and one that removed the
         // link would delete an entry that is not its own. Both are checked.
         fs::create_directory_symlink(t.Path("victim"), t.Path("QRL2CliExt_88"));
       },
       [](const qrl_test::TempDir& t) {
         EXPECT_TRUE(fs::is_symlink(t.Path("QRL2CliExt_88")));
         EXPECT_EQ(qrl_test::ReadFile(t.Path("victim/precious.ncs")), "keep");
       },
       ""},
      {"a name with our prefix but other text after it is still ours to scan",
       [](const qrl_test::TempDir& t) { t.WriteFile("QRL2CliExt_abc/x.ncs", "x"); },
       [](const qrl_test::TempDir& t) { EXPECT_FALSE(fs::exists(t.Path("QRL2CliExt_abc"))); },
       "Cleaning up defunct resource manager instance 'QRL2CliExt_abc'...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qrl_test::TempDir temp;
    qrl_test::CaptureOutput output;
    c.leave(temp);
    {
      WorkDirectory work(&output, temp.Path() + "/", kOurPid);
      EXPECT_TRUE(work.IsUsable());
      EXPECT_EQ(output.text, c.notice);
      c.check(temp);
    }
    // Whatever the scan met, the instance's own directory must be gone once it has ended.
    EXPECT_FALSE(fs::exists(temp.Path("QRL2CliExt_4242")));
  }
}

TEST(WorkDirectory, NonEmptyLeftoverIsReportedAgainAtTheNextStart) {
  qrl_test::TempDir temp;
  temp.WriteFile("QRL2CliExt_77/sub/inner.ncs", "b");
  // Each start has its own output object, so the second comparison cannot be satisfied by the
  // first notice. The nested file keeps the directory in place, so the scan finds it again.
  for (int start = 0; start < 2; ++start) {
    qrl_test::CaptureOutput output;
    WorkDirectory work(&output, temp.Path() + "/", kOurPid);
    EXPECT_EQ(output.text, "Cleaning up defunct resource manager instance 'QRL2CliExt_77'...\n");
  }
}

// Changes the owner of the path and everything under it to the numeric id 65534. This needs root
// rights on Linux; false means the caller should skip, not fail.
bool GiveToAnotherUser(const std::string& path) {
  std::string command = "chown -R 65534:65534 '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(WorkDirectory, AnotherUsersDirectoryIsLeftAlone) {
  qrl_test::TempDir temp;
  temp.WriteFile("QRL2CliExt_99/theirs.ncs", "theirs");
  if (!GiveToAnotherUser(temp.Path("QRL2CliExt_99"))) GTEST_SKIP() << "cannot chown here (not root)";
  qrl_test::CaptureOutput output;
  {
    WorkDirectory work(&output, temp.Path() + "/", kOurPid);
    // Another user's directory does not even get the notice: it is passed over and not tried and
    // given up.
    EXPECT_EQ(output.text, "");
  }
  EXPECT_EQ(qrl_test::ReadFile(temp.Path("QRL2CliExt_99/theirs.ncs")), "theirs");
}

// This differs from a marker that cannot be had, where the next name is tried. Here the marker is
// free but the directory's name is taken, and the instance reports itself unusable.
TEST(WorkDirectory, OurNameTakenByALinkOrAnotherUserIsNeverUsed) {
  struct Case {
    std::string what;
    bool link;
  };
  for (const Case& c : {Case{"symbolic link", true}, Case{"another user's directory", false}}) {
    SCOPED_TRACE(c.what);
    qrl_test::TempDir temp;
    temp.WriteFile("victim/keep.ncs", "keep");
    if (c.link) {
      fs::create_directory_symlink(temp.Path("victim"), temp.Path("QRL2CliExt_4242"));
    } else {
      // The victim folder itself is moved to our name and then given away, so the same keep.ncs
      // serves in both cases.
      fs::rename(temp.Path("victim"), temp.Path("QRL2CliExt_4242"));
      // The skip leaves the whole test, not just this case. The link case comes first in the list,
      // so it has been checked by then.
      if (!GiveToAnotherUser(temp.Path("QRL2CliExt_4242"))) GTEST_SKIP() << "cannot chown here (not root)";
    }
    const std::string kept = temp.Path(c.link ? "victim/keep.ncs" : "QRL2CliExt_4242/keep.ncs");
    qrl_test::CaptureOutput output;
    {
      WorkDirectory work(&output, temp.Path() + "/", kOurPid);
      EXPECT_FALSE(work.IsUsable());
      // Checked here for the constructor and again after the block for the destructor, since each
      // has its own clean-up that could reach the file.
      EXPECT_EQ(qrl_test::ReadFile(kept), "keep");
    }
    EXPECT_EQ(qrl_test::ReadFile(kept), "keep");
    EXPECT_TRUE(fs::exists(temp.Path("QRL2CliExt_4242")));
  }
}

TEST(WorkDirectory, ManagerNeverWritesThroughALinkInOurName) {
  qrl_test::TempDir temp;
  temp.MakeDirectory("victim");
  // The manager names its directory after the real process id, so the link has to be placed under
  // that name and not under the pretended one.
  std::string name = WorkDirectory::InstanceName(platform::ProcessId());
  fs::create_directory_symlink(temp.Path("victim"), temp.Path(name));
  qrl_test::CaptureOutput output;
  ResourceManager manager(&output, temp.Path() + "/");
  auto archive = std::make_shared<qrl_test::FakeAccessor>();
  archive->Add("payload", ResType{2010}, "x");
  manager.AddEncapsulatedProvider(archive);
  manager.BuildResourceIndex();
  std::string path = temp.Path() + "/" + name + "/payload.ncs";
  // An unusable work directory makes the demand fail with an error naming the path of the copy.
  // The manager does not fall back to another directory.
  try {
    manager.Demand("payload", ResType{2010});
    ADD_FAILURE() << "demand succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "CreateFile( " + path + " ) failed");
  }
  EXPECT_TRUE(fs::is_empty(temp.Path("victim")));
}

// The manager makes its work directory, and cleans up after defunct
// instances, only when it copies the first resource out: a manager that
// copies nothing touches nothing in the temporary folder.
TEST(WorkDirectory, ManagerMakesItOnlyWhenItFirstCopies) {
  qrl_test::TempDir temp;
  temp.WriteFile("QRL2CliExt_77/left.ncs", "old");
  qrl_test::CaptureOutput output;
  {
    ResourceManager manager(&output, temp.Path() + "/");
    auto archive = std::make_shared<qrl_test::FakeAccessor>();
    archive->Add("payload", ResType{2010}, "x");
    manager.AddEncapsulatedProvider(archive);
    temp.WriteFile("loose/near.ncs", "y");
    manager.AddDirectoryProvider(std::make_shared<DirectoryAccessor>(temp.Path("loose")));
    manager.BuildResourceIndex();
    manager.Release(manager.Demand("near", ResType{2010}));  // a directory file: no copy
    // A failed lookup must not create the directory either: it ends before there is anything to
    // copy.
    EXPECT_THROW(manager.Demand("absent", ResType{2010}), std::runtime_error);
    EXPECT_FALSE(manager.HasWorkDirectory());
    EXPECT_EQ(output.text, "");
    EXPECT_TRUE(fs::exists(temp.Path("QRL2CliExt_77/left.ncs"))) << "no clean-up before the first copy";
    // The path is already known before the directory exists, so asking for it must not create it.
    EXPECT_FALSE(fs::exists(manager.WorkDirectoryPath()));
    EXPECT_FALSE(fs::exists(temp.Path(WorkDirectory::InstanceName(platform::ProcessId()) + ".lock")));

    // The first resource from an archive needs a copy. This one call makes the directory and
    // marker and runs the scan, which is why the notice appears only now.
    std::string path = manager.Demand("payload", ResType{2010});
    EXPECT_EQ(path, manager.WorkDirectoryPath() + "payload.ncs");
    EXPECT_EQ(output.text, "Cleaning up defunct resource manager instance 'QRL2CliExt_77'...\n");
    EXPECT_FALSE(fs::exists(temp.Path("QRL2CliExt_77")));
    EXPECT_TRUE(fs::exists(temp.Path(WorkDirectory::InstanceName(platform::ProcessId()) + ".lock")));
    manager.Release(path);
  }
  // Worked out anew from the process id, as the manager that could give the path has been
  // destroyed.
  std::string name = WorkDirectory::InstanceName(platform::ProcessId());
  EXPECT_FALSE(fs::exists(temp.Path(name)));
  EXPECT_FALSE(fs::exists(temp.Path(name + ".lock")));
}

// The cleanup of a failed copy deletes nothing through a link in our name
// either: a file of the copy's name in the link's target survives.
TEST(WorkDirectory, FailedCopyNeverDeletesThroughALinkInOurName) {
  qrl_test::TempDir temp;
  // The victim's file has exactly the name the copy would have. Removing a partial copy by its
  // path would lead through the link and delete this file.
  temp.WriteFile("victim/payload.ncs", "keep");
  std::string name = WorkDirectory::InstanceName(platform::ProcessId());
  fs::create_directory_symlink(temp.Path("victim"), temp.Path(name));
  qrl_test::CaptureOutput output;
  ResourceManager manager(&output, temp.Path() + "/");
  auto archive = std::make_shared<qrl_test::FakeAccessor>();
  archive->Add("payload", ResType{2010}, "x");
  manager.AddEncapsulatedProvider(archive);
  manager.BuildResourceIndex();
  EXPECT_THROW(manager.Demand("payload", ResType{2010}), std::runtime_error);
  EXPECT_EQ(qrl_test::ReadFile(temp.Path("victim/payload.ncs")), "keep");
}

// Run as a child process by the test below: demand a resource so the work
// directory holds a copy, say which process this is, and die by SIGKILL.
TEST(WorkDirectoryChild, DemandThenDieBySigkill) {
  // Without this guard an ordinary run of all tests would be killed here.
  if (std::getenv("QRL_WORKDIR_CHILD") == nullptr) GTEST_SKIP() << "only run as the child of KilledInstance";
  qrl_test::CaptureOutput output;
  // No temporary folder is passed, so the manager uses its default, which the parent steers
  // through TMPDIR.
  auto* manager = new ResourceManager(&output);  // never destroyed: the process dies holding it
  auto archive = std::make_shared<qrl_test::FakeAccessor>();
  archive->Add("left", ResType{2010}, "left behind");
  manager->AddEncapsulatedProvider(archive);
  manager->BuildResourceIndex();
  // The returned path is not released, so the copy is still in the work directory when the process
  // dies.
  manager->Demand("left", ResType{2010});
  std::printf("child-pid=%u\n", platform::ProcessId());
  // SIGKILL cannot be caught and skips the flushing done at a normal exit. Without this flush the
  // line could be lost in the buffer when the output is not a terminal.
  std::fflush(stdout);
  std::raise(SIGKILL);
}

TEST(WorkDirectory, KilledInstanceIsCleanedUpByTheNextStart) {
  qrl_test::TempDir temp;
  qrl_test::RunRequest request;
  // The link leads to the running test program on Linux, so the child is this same binary,
  // whatever folder it was started from.
  request.program = fs::read_symlink("/proc/self/exe").string();
  request.args = {"--gtest_filter=WorkDirectoryChild.DemandThenDieBySigkill"};
  request.environment = {"TMPDIR=" + temp.Path(), "QRL_WORKDIR_CHILD=1", "PATH=/usr/bin:/bin"};
  qrl_test::RunResult result = qrl_test::RunCommand(request);
  ASSERT_TRUE(result.started);
  // A child that skipped its test would exit normally, so these two checks also show that the
  // environment variable reached it.
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGKILL);
  size_t at = result.out.find("child-pid=");
  ASSERT_NE(at, std::string::npos) << result.out << result.err;
  // "child-pid=" is 10 characters long. If the line "child-pid=512" starts at 0, its newline is at
  // 13, and 13 - 0 - 10 leaves the 3 digits "512".
  std::string pid = result.out.substr(at + 10, result.out.find('\n', at) - at - 10);
  std::string name = "QRL2CliExt_" + pid;
  // These confirm the starting point: the dead child left both its copy and its marker file.
  // Without them the checks below would show nothing.
  ASSERT_EQ(qrl_test::ReadFile(temp.Path(name + "/left.ncs")), "left behind");
  ASSERT_TRUE(fs::exists(temp.Path(name + ".lock")));

  qrl_test::CaptureOutput output;
  {
    // The marker file is still there, but its holder is dead, so the scan takes the instance as
    // defunct. The next instance uses another id, so this is the scan at work and not the reuse of
    // its own name.
    WorkDirectory next(&output, temp.Path() + "/", kOurPid);
    EXPECT_EQ(output.text, "Cleaning up defunct resource manager instance '" + name + "'...\n");
    EXPECT_FALSE(fs::exists(temp.Path(name)));
    EXPECT_FALSE(fs::exists(temp.Path(name + ".lock")));
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
