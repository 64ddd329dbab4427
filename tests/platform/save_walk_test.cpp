// The path walk: links judged by who made them and where they lead, entries swapped under
// the name, a step another user could have set up refused with the entry named, and who
// may have placed a file's names deciding between writing it in place and replacing it.
#include "tests/platform/save_fixtures.h"

namespace {

using namespace savetests;

constexpr uid_t kOtherUser = 4242;  // a user who is neither the saver nor a folder's owner

// A link through a folder that all users may write in (sticky, as /tmp) is followed only
// where the kernel would follow it for the user saving: when the saver or the folder's owner
// made it. Elsewhere another user's link is not followed either: it would lead the save from
// his entry into the saver's files (the files here are the saver's). A link not followed gets one reason
// naming it, and nothing is written anywhere. Another user's file in such a folder is not
// written over either; the saver's own file and the folder owner's are.
TEST(ReplacingFileTest, ALinkInASharedFolderIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the links and files of other users";
  enum class Maker { Saver, FolderOwner, Other };
  const char* makerNames[] = {"the saver", "the folder's owner", "another user"};
  std::string unrun;
  for (const uid_t saver : {kNobody, uid_t{0}})
    for (const bool shared : {true, false})
      for (const Maker maker : {Maker::Saver, Maker::FolderOwner, Maker::Other})
        for (const bool existing : {true, false}) {
          const std::string row = std::string(shared ? "sticky shared folder" : "ordinary folder") + ", link by " +
                                  makerNames[static_cast<int>(maker)] + ", to " +
                                  (existing ? "an existing file" : "a missing file") + ", saved by " +
                                  (saver == 0 ? "root" : "nobody");
          SCOPED_TRACE(row);
          const std::string dir = testsupport::tempDir();
          // The folder of the links, root's; the folder of the files the links name, the saver's.
          const std::string links = dir + "/links", own = dir + "/own";
          fs::create_directories(links);
          fs::create_directories(own);
          ::chmod(links.c_str(), shared ? 01777 : 0755);
          ::chown(own.c_str(), saver, saver);
          const std::string target = own + (existing ? "/model.ply" : "/new.ply");
          if (existing) makeOwnedFile(target, kOld, saver, 0644);
          const std::string link = links + "/model.ply";
          fs::create_symlink(target, link);
          const uid_t owner = maker == Maker::Saver ? saver : maker == Maker::FolderOwner ? 0 : kOtherUser;
          ::lchown(link.c_str(), owner, owner);
          // Another user's link leads the save nowhere of the saver's or root's, in any folder.
          const bool followed = maker != Maker::Other;

          const Saved saved = saveAsUser(saver, link, kNew);
          if (saved.error == kCannotRunHere) {
            unrun += "\n  " + row + ": the saver could not be made";
            continue;
          }
          EXPECT_EQ(fs::read_symlink(link), target);
          EXPECT_EQ(testsupport::folderNames(links), std::vector<std::string>{"model.ply"});
          if (followed) {
            EXPECT_EQ(saved.error, 0) << saved.text;
            EXPECT_EQ(testsupport::readTestFile(target), kNew);
          } else {
            EXPECT_EQ(saved.error, platform::kWriteLinkNotFollowed);
            EXPECT_NE(saved.text.find(platform::shownPath(link)), std::string::npos) << saved.text;
            EXPECT_NE(saved.text.find("another user"), std::string::npos) << saved.text;
            EXPECT_NE(saved.text.find("not followed"), std::string::npos) << saved.text;
            if (existing) {
              EXPECT_EQ(testsupport::readTestFile(target), kOld);
            } else {
              EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            }
          }
          EXPECT_EQ(testsupport::folderNames(own),
                    existing || followed ? std::vector<std::string>{fs::path(target).filename().string()}
                                         : std::vector<std::string>{});
        }

  // Files (not links) in the shared folder: written over only where the saver or the
  // folder's owner owns them.
  struct FileRow {
    const char* name;
    uid_t saver, fileOwner;
    bool written;
  } fileRows[] = {
      {"the saver's own file", kNobody, kNobody, true},
      {"the folder owner's file the saver may write (written in place)", kNobody, 0, true},
      {"another user's file the saver may write", kNobody, kOtherUser, false},
      {"another user's file, saved by root", 0, kOtherUser, false},
  };
  for (const FileRow& r : fileRows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    ::chmod(dir.c_str(), 01777);
    const std::string path = dir + "/model.ply";
    makeOwnedFile(path, kOld, r.fileOwner, 0666);
    const struct stat before = statOf(path);
    const Saved saved = saveAsUser(r.saver, path, kNew);
    if (saved.error == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name + ": the saver could not be made";
      continue;
    }
    if (r.written) {
      EXPECT_EQ(saved.error, 0) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(path), kNew);
      EXPECT_EQ(statOf(path).st_uid, r.fileOwner);
    } else {
      EXPECT_EQ(saved.error, platform::kWriteOthersFileRefused);
      EXPECT_NE(saved.text.find(platform::shownPath(path)), std::string::npos) << saved.text;
      EXPECT_NE(saved.text.find("another user"), std::string::npos) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(path), kOld);
      EXPECT_EQ(statOf(path).st_ino, before.st_ino);
    }
    EXPECT_EQ(testsupport::folderNames(dir), std::vector<std::string>{"model.ply"});
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// Another user swaps entries under the name a save goes to, as fast as he can, in a folder
// all users share (sticky, as /tmp): his socket, his pipe and his link to a file in a folder
// only root may read; and in place of a folder of the path, his folder and his link to that
// closed folder in turn. Or he exchanges two of his folders (RENAME_EXCHANGE), one holding
// his link to root's file, the other nothing, while root saves into one. Each is put there by
// a rename, so the name always exists. A thousand saves by root (who may write anywhere) are
// each refused or go to the name itself: the file the links name and its folder stay as
// they were, and no save waits for a pipe's reader.
TEST(ReplacingFileTest, EntriesAnotherUserSwapsUnderTheNameNeverGetAnotherFileWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as root while the user nobody swaps entries";
  struct Row {
    const char* name;
    // In the child, as the user nobody, in the row's folders: the set-up, then one swap
    // (the k-th) at a time.
    std::function<bool(const std::string& shared, const std::string& victim)> prepare;
    std::function<void(const std::string& shared, const std::string& victim, unsigned k)> swap;
    std::function<std::string(const std::string& shared, int i)> path;  // the i-th save's
  } rows[] = {
      {"his socket, pipe and link under the name; his folder and his link to the closed folder",
       [](const std::string& shared, const std::string& victim) {
         const std::string closed = fs::path(victim).parent_path().string();
         return ::mkdir((shared + "/proj").c_str(), 0755) == 0 &&
                ::symlink(closed.c_str(), (shared + "/proj.other").c_str()) == 0 && makeSocket(shared + "/model.ply");
       },
       [](const std::string& shared, const std::string& victim, unsigned k) {
         const std::string name = shared + "/model.ply", next = shared + "/model.ply.next";
         ::unlink(next.c_str());
         const bool made = k % 3 == 0   ? makeSocket(next)
                           : k % 3 == 1 ? ::mkfifo(next.c_str(), 0666) == 0
                                        : ::symlink(victim.c_str(), next.c_str()) == 0;
         if (made) ::rename(next.c_str(), name.c_str());
         ::renameat2(AT_FDCWD, (shared + "/proj").c_str(), AT_FDCWD, (shared + "/proj.other").c_str(),
                     RENAME_EXCHANGE);
       },
       [](const std::string& shared, int i) { return shared + (i % 2 ? "/model.ply" : "/proj/model.ply"); }},
      {"two of his folders exchanged, one holding his link to root's file",
       [](const std::string& shared, const std::string& victim) {
         return ::mkdir((shared + "/dA").c_str(), 0755) == 0 && ::mkdir((shared + "/dB").c_str(), 0755) == 0 &&
                ::symlink(victim.c_str(), (shared + "/dB/x.ply").c_str()) == 0;
       },
       [](const std::string& shared, const std::string&, unsigned) {
         ::renameat2(AT_FDCWD, (shared + "/dA").c_str(), AT_FDCWD, (shared + "/dB").c_str(), RENAME_EXCHANGE);
       },
       [](const std::string& shared, int) { return shared + "/dA/x.ply"; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string shared = dir + "/shared", closed = dir + "/closed", victim = closed + "/model.ply";
    fs::create_directories(shared);
    fs::create_directories(closed);
    ::chmod(shared.c_str(), 01777);
    ::chmod(closed.c_str(), 0700);
    writeAll(victim, kOld);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      ::close(ready[0]);
      if (!becomeUser(kNobody) || !r.prepare(shared, victim)) ::_exit(kCannotRunHere);
      (void)::write(ready[1], "r", 1);
      for (unsigned k = 0;; ++k) r.swap(shared, victim, k);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    std::map<int, int> reasons;
    if (started)
      for (int i = 0; i < 1000; ++i) {
        platform::clearLastWriteError();
        ++reasons[platform::writeWholeFile(r.path(shared, i), kNew) ? 0 : platform::lastWriteError()];
      }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(started) << "the user nobody could not be made to swap entries here";
    EXPECT_EQ(testsupport::readTestFile(victim), kOld);
    EXPECT_EQ(testsupport::folderNames(closed), std::vector<std::string>{"model.ply"});
    // Refused, or saved into the name (a folder of the user nobody's).
    for (const auto& [reason, count] : reasons)
      EXPECT_TRUE(reason == 0 || reason == platform::kWriteLinkNotFollowed ||
                  reason == platform::kWriteOthersFileRefused || reason == platform::kWriteTargetChanged ||
                  reason == platform::kWriteUnsafeStep || reason == platform::kWriteFolderChanged)
          << count << " saves: " << platform::writeErrorText(reason);
  }
}

// A link among the folders of the path is judged as the last name's is: in a folder all
// users share, another user's link to a folder is not followed, and nothing is written in
// the folder it names; the saver's is followed. A reason quotes the link's text with its
// control bytes written out, cut to a length a person reads.
TEST(ReplacingFileTest, ALinkToAFolderIsJudgedAsAnyLinkAndItsTextIsQuotedShort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the links of other users";
  std::string longText;
  while (longText.size() < 3000) longText += "folder\n\x1b[2J/";
  struct Row {
    const char* name;
    std::string link;  // in the shared folder
    std::string text;
    uid_t owner;
    std::string saved;  // the path saved to, below the shared folder
    bool followed;
  } rows[] = {
      {"another user's link to a folder", "proj", "", kOtherUser, "proj/model.ply", false},
      {"the saver's link to a folder", "proj", "", kNobody, "proj/model.ply", true},
      {"another user's link of 3,000 bytes with line breaks and escapes", "model.ply", longText, kOtherUser,
       "model.ply", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string shared = dir + "/shared", own = dir + "/own";
    fs::create_directories(shared);
    fs::create_directories(own);
    ::chmod(shared.c_str(), 01777);
    ::chown(own.c_str(), kNobody, kNobody);
    const std::string link = shared + "/" + r.link;
    ASSERT_EQ(::symlink((r.text.empty() ? own : r.text).c_str(), link.c_str()), 0);
    ::lchown(link.c_str(), r.owner, r.owner);
    const Saved saved = saveAsUser(kNobody, shared + "/" + r.saved, kNew);
    ASSERT_NE(saved.error, kCannotRunHere);
    if (r.followed) {
      EXPECT_EQ(saved.error, 0) << saved.text;
      EXPECT_EQ(testsupport::readTestFile(own + "/model.ply"), kNew);
      continue;
    }
    EXPECT_EQ(saved.error, platform::kWriteLinkNotFollowed);
    EXPECT_NE(saved.text.find(platform::shownPath(link)), std::string::npos) << saved.text;
    EXPECT_EQ(testsupport::folderNames(own), std::vector<std::string>{});
    EXPECT_EQ(saved.text.find('\n'), std::string::npos) << saved.text;
    EXPECT_EQ(saved.text.find('\x1b'), std::string::npos) << saved.text;
    // Cut where it quotes the link's text; the paths of the test's folder are shown whole.
    EXPECT_LT(saved.text.size(), 400u + 2 * link.size()) << saved.text;
    if (!r.text.empty()) {
      EXPECT_NE(saved.text.find("folder\\x0A\\x1B[2J/"), std::string::npos) << saved.text;
    }
  }
}

// A step another user could have set up to lead a save into the saver's or root's files is
// refused, with one reason naming the entry, and nothing is written anywhere: his link to
// an entry of the saver's or root's, any link he made in a folder all users may write in,
// sticky or not, and the saver's file in his folder where it would be written into. His
// own files in his folder are his to be saved into. In his folder and in a folder all users
// may write in, a file of the saver's or root's with other names (a hard link he may have
// made) is replaced, never written into, whatever fs.protected_hardlinks says (the test
// makes the link as root, which the switch never stops). Links of /proc are opened by
// the kernel, not followed by their text; a link text ending in '/' and a path longer than
// the system takes are answered as the kernel answers them.
TEST(ReplacingFileTest, AStepAnotherUserCouldHaveSetUpIsRefusedNamingTheEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the folders and links of other users";
  struct Row {
    const char* name;
    uid_t saver;
    // Makes the row's entries below the folder and returns the path to save.
    std::function<std::string(const std::string& dir)> make;
    int error;            // 0: saved
    const char* shown;    // below the folder: the entry the reason names ("" for none)
    const char* words;    // in the reason
    const char* savedTo;  // below the folder: where the new contents go when saved
  };
  // Every row's folder holds closed/model.ply, root's, in a folder only root may read; the
  // shared folder (sticky, all may write) and a drop folder (0777, not sticky).
  auto hisLink = [](const std::string& text, const std::string& at, uid_t owner = kOtherUser) {
    fs::create_symlink(text, at);
    ::lchown(at.c_str(), owner, owner);
  };
  auto hisFolder = [](const std::string& at, uid_t owner = kOtherUser) {
    fs::create_directories(at);
    ::chmod(at.c_str(), 0755);
    ::chown(at.c_str(), owner, owner);
  };
  const Row rows[] = {
      {"his folder in a shared folder, his link in it to root's file", 0,
       [&](const std::string& d) {
         hisFolder(d + "/shared/dB");
         hisLink(d + "/closed/model.ply", d + "/shared/dB/x.ply");
         return d + "/shared/dB/x.ply";
       },
       platform::kWriteLinkNotFollowed, "/shared/dB/x.ply", "not followed", nullptr},
      {"his relative link up and into root's folder", 0,
       [&](const std::string& d) {
         hisFolder(d + "/shared/dB");
         hisLink("../../closed/model.ply", d + "/shared/dB/x.ply");
         return d + "/shared/dB/x.ply";
       },
       platform::kWriteLinkNotFollowed, "/shared/dB/x.ply", "another user", nullptr},
      {"his link in a drop folder (0777, not sticky) to root's file", 0,
       [&](const std::string& d) {
         hisLink(d + "/closed/model.ply", d + "/drop/x.ply");
         return d + "/drop/x.ply";
       },
       platform::kWriteLinkNotFollowed, "/drop/x.ply", "all users may write in", nullptr},
      {"his link in a drop folder to his own file", 0,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         makeOwnedFile(d + "/his/y.ply", kOld, kOtherUser, 0644);
         hisLink(d + "/his/y.ply", d + "/drop/y.ply");
         return d + "/drop/y.ply";
       },
       platform::kWriteLinkNotFollowed, "/drop/y.ply", "all users may write in", nullptr},
      {"root's file linked into his folder (replaced, not written into)", 0,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         ::link((d + "/closed/model.ply").c_str(), (d + "/his/model.ply").c_str());
         return d + "/his/model.ply";
       },
       0, "", "", "/his/model.ply"},
      {"the saver's file in his folder", kNobody,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         makeOwnedFile(d + "/his/mine.ply", kOld, kNobody, 0644);
         return d + "/his/mine.ply";
       },
       platform::kWriteUnsafeStep, "/his/mine.ply", "belongs to you", nullptr},
      {"his own file in his folder, saved by root", 0,
       [&](const std::string& d) {
         hisFolder(d + "/his");
         makeOwnedFile(d + "/his/his.ply", kOld, kOtherUser, 0644);
         return d + "/his/his.ply";
       },
       0, "", "", "/his/his.ply"},
      {"the saver's link in his own folder to his own file", kNobody,
       [&](const std::string& d) {
         hisFolder(d + "/mine", kNobody);
         makeOwnedFile(d + "/mine/model.ply", kOld, kNobody, 0644);
         hisLink("model.ply", d + "/mine/link.ply", kNobody);
         return d + "/mine/link.ply";
       },
       0, "", "", "/mine/model.ply"},
      {"root's file with a second name in the sticky shared folder (replaced, not written into)", 0,
       [&](const std::string& d) {
         ::link((d + "/closed/model.ply").c_str(), (d + "/shared/hl.ply").c_str());
         return d + "/shared/hl.ply";
       },
       0, "", "", "/shared/hl.ply"},
      {"root's file with a second name in the drop folder (replaced, not written into)", 0,
       [&](const std::string& d) {
         ::link((d + "/closed/model.ply").c_str(), (d + "/drop/hl.ply").c_str());
         return d + "/drop/hl.ply";
       },
       0, "", "", "/drop/hl.ply"},
      {"/proc/self/fd/N of a removed file", 0,
       [&](const std::string& d) {
         writeAll(d + "/shared/gone.ply", kOld);
         const int fd = ::open((d + "/shared/gone.ply").c_str(), O_RDONLY);  // kept by the child
         ::unlink((d + "/shared/gone.ply").c_str());
         return "/proc/self/fd/" + std::to_string(fd);
       },
       platform::kWriteProcessLink, "", "removed", nullptr},
      {"/proc/self/cwd/model.ply: the folder the kernel opens", kNobody,
       [&](const std::string& d) {
         hisFolder(d + "/mine", kNobody);
         return ::chdir((d + "/mine").c_str()) == 0 ? std::string("/proc/self/cwd/new.ply") : std::string();
       },
       0, "", "", "/mine/new.ply"},
      {"a link whose text ends in '/', to a missing name", 0,
       [&](const std::string& d) {
         fs::create_symlink("closed/missing.ply/", d + "/slash.ply");
         return d + "/slash.ply";
       },
       EISDIR, "/slash.ply", "ends in '/'", nullptr},
      {"a link whose text ends in '/', to a file", 0,
       [&](const std::string& d) {
         fs::create_symlink("closed/model.ply/", d + "/slash.ply");
         return d + "/slash.ply";
       },
       ENOTDIR, "/closed/model.ply", "is a file", nullptr},
      {"a path longer than the system takes", 0,
       [&](const std::string& d) {
         std::string path = d + "/closed";
         while (path.size() < PATH_MAX + 10) path += "/.";
         return path + "/long.ply";
       },
       ENAMETOOLONG, "/closed/./.", "longer than the system takes", nullptr},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string closed = dir + "/closed", victim = closed + "/model.ply";
    fs::create_directories(closed);
    fs::create_directories(dir + "/shared");
    fs::create_directories(dir + "/drop");
    ::chmod(closed.c_str(), 0700);
    ::chmod((dir + "/shared").c_str(), 01777);
    ::chmod((dir + "/drop").c_str(), 0777);
    makeOwnedFile(victim, kOld, 0, 0600);
    // The row's entries are made in the child, which may keep a descriptor or a current
    // folder of its own for the path.
    const std::string findings = findingsOfChild([&] {
      const std::string path = r.make(dir);
      if (path.empty() || !becomeUser(r.saver)) return std::to_string(kCannotRunHere) + "\n";
      platform::clearLastWriteError();
      if (platform::writeWholeFile(path, kNew)) return std::string("0\n");
      const int error = platform::lastWriteError();
      return std::to_string(error) + "\n" + platform::writeErrorText(error);
    });
    const std::size_t end = findings.find('\n');
    if (end == std::string::npos || std::stoi(findings.substr(0, end)) == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name;
      continue;
    }
    const int error = std::stoi(findings.substr(0, end));
    const std::string text = findings.substr(end + 1);
    EXPECT_EQ(error, r.error) << text;
    EXPECT_EQ(testsupport::readTestFile(victim), kOld);
    EXPECT_EQ(testsupport::folderNames(closed), std::vector<std::string>{"model.ply"}) << "a file was made there";
    if (r.error != 0) {
      if (*r.shown) {
        // As every path is shown; one past the system's limit is cut in its middle, and its
        // start is what is looked for.
        std::string shown = platform::shownPath(dir + r.shown);
        if (r.error == ENAMETOOLONG) shown = shown.substr(0, shown.find(" ... "));
        EXPECT_NE(text.find(shown), std::string::npos) << text;
      }
      EXPECT_NE(text.find(r.words), std::string::npos) << text;
    }
    if (r.savedTo) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.savedTo), kNew);
    }
    // Nothing named after a removed file ("NAME (deleted)"), nothing beside the entries.
    for (const char* folder : {"/shared", "/drop"})
      for (const std::string& name : testsupport::folderNames(dir + folder))
        EXPECT_EQ(name.find("deleted"), std::string::npos) << name;
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

constexpr uid_t kAlice = 61001, kBob = 61002;  // users the test makes: no entry of the system's is theirs
constexpr gid_t kProject = 61000;              // their shared group

// Makes this process the user, with the user's own group and the shared one (root stays root).
bool becomeMember(uid_t user) {
  if (user == 0) return true;
  const gid_t groups[] = {kProject};
  return ::setgroups(1, groups) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

// A link made by the user, as ln -s would make it.
void linkOf(uid_t user, const std::string& text, const std::string& at) {
  fs::create_symlink(text, at);
  ::lchown(at.c_str(), user, user);
}
void folderOf(uid_t user, gid_t group, const std::string& at, mode_t mode) {
  fs::create_directories(at);
  ::chown(at.c_str(), user, group);
  ::chmod(at.c_str(), mode);
}

// Makes the child's user database the test's own, written in the folder and bind-mounted
// over the system's in a mount namespace of its own: root, alice and bob, each with a
// private group of his name, and their shared group, with the lines given for alice and for
// bob's group, the users and groups given after them, and the name service's sources
// (nsswitch.conf: the files alone unless given).
bool useUserDatabase(const std::string& d, const std::string& alice, const std::string& bobsGroup,
                     const std::string& moreUsers = "", const std::string& moreGroups = "",
                     const std::string& sources = "passwd: files\ngroup: files\n") {
  const std::string passwd = d + "/passwd", group = d + "/group", nsswitch = d + "/nsswitch.conf";
  writeAll(passwd, "root:x:0:0:root:/root:/bin/sh\n" + alice + "\nbob:x:61002:61002::/home/bob:/bin/sh\n" + moreUsers);
  writeAll(group, "root:x:0:\nalice:x:61001:\n" + bobsGroup + "\nproject:x:61000:alice,bob\n" + moreGroups);
  writeAll(nsswitch, sources);
  return ::chmod(passwd.c_str(), 0644) == 0 && ::chmod(group.c_str(), 0644) == 0 &&
         ::chmod(nsswitch.c_str(), 0644) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
}

// What the kernel's own rule for links in sticky shared folders says here.
bool kernelProtectsSymlinks() {
  std::ifstream in("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return in >> value && value != 0;
}

// The rows are run as two users and root the test makes: alice (the other user), bob, and
// root by sudo. Below the row's folder: home/alice, home/bob (0700, holding his secret.ply),
// proj (alice's group folder, 2775, as /srv/proj), drop (0777), shared (1777, as /tmp), closed
// (root's, 0700, holding root's model.ply) and tmp (the savers' temporary folder). Each row
// is saved twice by one saver (the second save finds what the first made) and, in a fresh
// folder, once by cp run as the same user: a save refuses only what another user could
// have steered, and saves the rest as cp saves it (cp alone refuses to write through a link
// to a missing file, and follows any link the kernel follows). The saver's own file and subfolder in
// another user's folder (shared by group, mode or ACL; through his own link, a bind mount,
// a relative path or ".."), root's saves into a user's home and folders, another user's
// link to his own file (absolute or relative, through another link of his) and the
// program's own folder under a kept HOME all save; another user's link to the saver's or
// root's entry (in his folder, a drop folder, a sticky shared folder, through another of his
// links, by ".." out of the folder it leads to) and the saver's file under a name he may
// have made in his folder are refused, and nothing of the saver's or root's is written.
// The saver's hard-linked file gets the new contents under every name where nobody else may
// have placed one (his folder of his private group, 0775 or 2775), and is replaced where
// another user may have, the box saying that its other names keep the old contents.
TEST(ReplacingFileTest, TwoUsersSaveTwiceWhatCpSavesAndNoLinkOfTheOtherLeadsIntoTheirFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users' folders and links and to become them";
  constexpr uid_t kRoot = 0;
  constexpr long kAnyOwner = -1;
  const std::string kNewer(2000, 'm');  // the second save's contents
  const bool protectedLinks = kernelProtectsSymlinks();
  struct Row {
    const char* name;
    uid_t saver;
    // Makes the row's entries below the folder (as root) and returns the path to save ("":
    // the row cannot be set up here).
    std::function<std::string(const std::string& d)> make;
    // In the saver's process before it becomes the saver: a folder to stand in, a mount.
    std::function<bool(const std::string& d)> prepare;
    int error;             // 0: both saves saved
    const char* words;     // in the refusal
    const char* savedTo;   // below the folder: the file holding the new contents
    long owner;            // of that file after the saves
    const char* untouched; // below the folder: a file that keeps its old contents
    bool cpSaves;
    const char* alsoNew = nullptr;  // below the folder: another name of the file saved to
  };
  auto none = [](const std::string&) { return true; };
  // Bob's own folder under his home, of the group given, holding a.ply under a second name b.ply.
  auto linkedInBobsFolder = [](const std::string& d, mode_t mode) {
    folderOf(kBob, kBob, d + "/home/bob/models", mode);
    writeAll(d + "/home/bob/models/a.ply", kOld);
    ::chown((d + "/home/bob/models/a.ply").c_str(), kBob, kBob);
    ::chmod((d + "/home/bob/models/a.ply").c_str(), 0664);
    ::link((d + "/home/bob/models/a.ply").c_str(), (d + "/home/bob/models/b.ply").c_str());
    return d + "/home/bob/models/a.ply";
  };
  const std::string kAliceEntry = "alice:x:61001:61001::/home/alice:/bin/sh";
  auto privateGroups = [=](const std::string& d) { return useUserDatabase(d, kAliceEntry, "bob:x:61002:"); };
  auto plainFile = [](const std::string& at, uid_t owner, gid_t group, mode_t mode) {
    writeAll(at, kOld);
    ::chown(at.c_str(), owner, group);
    ::chmod(at.c_str(), mode);
  };
  const std::vector<Row> rows = {
      // Bob's own files in alice's folders.
      {"bob in alice's group folder (2775)", kBob, [](const std::string& d) { return d + "/proj/bob.ply"; }, none, 0,
       "", "/proj/bob.ply", kBob, nullptr, true},
      {"bob in alice's 0777 folder", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/open", 0777);
         return d + "/open/bob.ply";
       },
       none, 0, "", "/open/bob.ply", kBob, nullptr, true},
      {"bob in alice's 1777 folder", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/sticky", 01777);
         return d + "/sticky/bob.ply";
       },
       none, 0, "", "/sticky/bob.ply", kBob, nullptr, true},
      {"bob in alice's folder shared with him by an ACL", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/acl", 0750);
         const std::string acl =
             aclBytes({{0x01, 7, kNoId}, {0x02, 7, kBob}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 0, kNoId}});
         return ::setxattr((d + "/acl").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0
                    ? d + "/acl/bob.ply"
                    : std::string();
       },
       none, 0, "", "/acl/bob.ply", kBob, nullptr, true},
      {"bob through his own link ~/work to alice's group folder", kBob,
       [](const std::string& d) {
         linkOf(kBob, d + "/proj", d + "/home/bob/work");
         return d + "/home/bob/work/bob.ply";
       },
       none, 0, "", "/proj/bob.ply", kBob, nullptr, true},
      {"bob through a bind mount of alice's group folder in his home", kBob,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/home/bob/mnt", 0755);
         return d + "/home/bob/mnt/bob.ply";
       },
       [](const std::string& d) {
         return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount((d + "/proj").c_str(), (d + "/home/bob/mnt").c_str(), nullptr, MS_BIND, nullptr) == 0;
       },
       0, "", "/proj/bob.ply", kBob, nullptr, true},
      {"bob by a relative path, standing in alice's group folder", kBob,
       [](const std::string&) { return std::string("bob.ply"); },
       [](const std::string& d) { return ::chdir((d + "/proj").c_str()) == 0; }, 0, "", "/proj/bob.ply", kBob,
       nullptr, true},
      {"bob's own subfolder in alice's group folder", kBob,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/proj/bobs", 0755);
         return d + "/proj/bobs/x.ply";
       },
       none, 0, "", "/proj/bobs/x.ply", kBob, nullptr, true},
      {"bob by '..' out of alice's group folder", kBob,
       [](const std::string& d) { return d + "/proj/../proj/bob.ply"; }, none, 0, "", "/proj/bob.ply", kBob,
       nullptr, true},
      {"bob's file with a second name in his home, in alice's group folder (replaced, not written into)", kBob,
       [&](const std::string& d) {
         plainFile(d + "/home/bob/keep.ply", kBob, kBob, 0644);
         ::link((d + "/home/bob/keep.ply").c_str(), (d + "/proj/two.ply").c_str());
         return d + "/proj/two.ply";
       },
       none, 0, "", "/proj/two.ply", kBob, "/home/bob/keep.ply", true},
      // Bob's file with a second name in his own folder, 0775 or 2775 under umask 002: of his
      // private group nobody else may place a name there, and both names get the new
      // contents, as cp gives them; of a group with another member, or with an ACL entry
      // letting another user write, it is replaced and its other name keeps the old ones.
      {"bob's file with a second name in his folder of his private group (0775)", kBob,
       [=](const std::string& d) { return linkedInBobsFolder(d, 0775); }, privateGroups, 0, "",
       "/home/bob/models/a.ply", kBob, nullptr, true, "/home/bob/models/b.ply"},
      {"bob's file with a second name in his folder of his private group (2775)", kBob,
       [=](const std::string& d) { return linkedInBobsFolder(d, 02775); }, privateGroups, 0, "",
       "/home/bob/models/a.ply", kBob, nullptr, true, "/home/bob/models/b.ply"},
      {"bob's file with a second name in his 0775 folder of a group listing alice (replaced)", kBob,
       [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) { return useUserDatabase(d, kAliceEntry, "bob:x:61002:alice"); }, 0, "",
       "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      {"bob's file with a second name in his 0775 folder of a group that is alice's first (replaced)", kBob,
       [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [](const std::string& d) {
         return useUserDatabase(d, "alice:x:61001:61002::/home/alice:/bin/sh", "bob:x:61002:");
       },
       0, "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      // Where the user database cannot say that nobody else is in the group: a second entry
      // of its number, a user after an entry longer than a first buffer, a source that
      // lists no users (sssd's default).
      {"bob's file with a second name in his 0775 folder whose group's number has a second entry listing alice "
       "(replaced)",
       kBob, [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) { return useUserDatabase(d, kAliceEntry, "bob:x:61002:\nbobs:x:61002:alice"); }, 0,
       "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      {"bob's file with a second name in his 0775 folder, dave's first group his after a 20 KB entry (replaced)", kBob,
       [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) {
         return useUserDatabase(d, kAliceEntry, "bob:x:61002:",
                                "big:x:61005:61005:" + std::string(20000, 'x') +
                                    ":/home/big:/bin/sh\ndave:x:61004:61002::/home/dave:/bin/sh\n");
       },
       0, "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      {"bob's file with a second name in his 0775 folder of his private group after a 20 KB entry", kBob,
       [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) {
         return useUserDatabase(d, kAliceEntry, "bob:x:61002:",
                                "big:x:61005:61005:" + std::string(20000, 'x') + ":/home/big:/bin/sh\n");
       },
       0, "", "/home/bob/models/a.ply", kBob, nullptr, true, "/home/bob/models/b.ply"},
      {"bob's file with a second name in his 0775 folder of his private group, users also from sssd (replaced)",
       kBob, [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) {
         return useUserDatabase(d, kAliceEntry, "bob:x:61002:", "", "", "passwd: files sss\ngroup: files sss\n");
       },
       0, "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      {"bob's file with a second name in his 0775 folder of his private group, groups from sssd by a second line "
       "(replaced)",
       kBob, [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) {
         return useUserDatabase(d, kAliceEntry, "bob:x:61002:", "", "",
                                "passwd: files systemd\ngroup: files systemd\ngroup: sss files\n");
       },
       0, "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      // glibc 2.36 has no source for a database whose line names none, and its walk of
      // such a database ends the process (SIGSEGV in getgrent_r): it is not walked.
      {"bob's file with a second name in his 0775 folder of his private group, a group line naming no source "
       "(replaced)",
       kBob, [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) {
         return useUserDatabase(d, kAliceEntry, "bob:x:61002:", "", "", "passwd: files\ngroup:\n");
       },
       0, "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      {"bob's file with a second name in his 0775 folder of his private group, users from the files and systemd",
       kBob, [=](const std::string& d) { return linkedInBobsFolder(d, 0775); },
       [=](const std::string& d) {
         return useUserDatabase(d, kAliceEntry, "bob:x:61002:", "", "",
                                "passwd: files [NOTFOUND=return] systemd\ngroup: files [NOTFOUND=return] systemd\n");
       },
       0, "", "/home/bob/models/a.ply", kBob, nullptr, true, "/home/bob/models/b.ply"},
      {"bob's file with a second name in his private group's folder with an ACL entry for alice (replaced)", kBob,
       [=](const std::string& d) {
         const std::string path = linkedInBobsFolder(d, 0775);
         const std::string acl =
             aclBytes({{0x01, 7, kNoId}, {0x02, 7, kAlice}, {0x04, 7, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}});
         return ::setxattr((d + "/home/bob/models").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0
                    ? path
                    : std::string();
       },
       privateGroups, 0, "", "/home/bob/models/a.ply", kBob, "/home/bob/models/b.ply", true},
      // Root by sudo into bob's folders.
      {"root into bob's home", kRoot, [](const std::string& d) { return d + "/home/bob/x.ply"; }, none, 0, "",
       "/home/bob/x.ply", kRoot, nullptr, true},
      {"root into bob's own file in his home", kRoot,
       [&](const std::string& d) {
         plainFile(d + "/home/bob/mine.ply", kBob, kBob, 0644);
         return d + "/home/bob/mine.ply";
       },
       none, 0, "", "/home/bob/mine.ply", kBob, nullptr, true},
      {"root into bob's folder in the sticky shared folder", kRoot,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/shared/bob", 0700);
         return d + "/shared/bob/x.ply";
       },
       none, 0, "", "/shared/bob/x.ply", kRoot, nullptr, true},
      // Links that lead to their maker's own entries.
      {"alice's absolute link to her own file (664) in her group folder, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, d + "/proj/v3.ply", d + "/proj/latest.ply");
         return d + "/proj/latest.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's relative link to her own file in her group folder, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, "v3.ply", d + "/proj/latest.ply");
         return d + "/proj/latest.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's relative link to her absolute link to her own file, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, d + "/proj/v3.ply", d + "/proj/latest.ply");
         linkOf(kAlice, "latest.ply", d + "/proj/current.ply");
         return d + "/proj/current.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's relative link out of her group folder and back to her own file, saved by bob", kBob,
       [&](const std::string& d) {
         plainFile(d + "/proj/v3.ply", kAlice, kProject, 0664);
         linkOf(kAlice, "../proj/v3.ply", d + "/proj/up.ply");
         return d + "/proj/up.ply";
       },
       none, 0, "", "/proj/v3.ply", kAlice, nullptr, true},
      {"alice's link to her subfolder, and '..' back into her group folder, saved by bob", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kProject, d + "/proj/drafts", 02775);
         linkOf(kAlice, d + "/proj/drafts", d + "/proj/wip");
         return d + "/proj/wip/../bob.ply";
       },
       none, 0, "", "/proj/bob.ply", kBob, nullptr, true},
      {"root through bob's absolute link in his home to his file", kRoot,
       [&](const std::string& d) {
         folderOf(kBob, kBob, d + "/home/bob/data", 0755);
         plainFile(d + "/home/bob/data/m.ply", kBob, kBob, 0644);
         linkOf(kBob, d + "/home/bob/data/m.ply", d + "/home/bob/l.ply");
         return d + "/home/bob/l.ply";
       },
       none, 0, "", "/home/bob/data/m.ply", kBob, nullptr, true},
      {"root through bob's absolute link in his home to a new file in his folder", kRoot,
       [](const std::string& d) {
         folderOf(kBob, kBob, d + "/home/bob/data", 0755);
         linkOf(kBob, d + "/home/bob/data/new.ply", d + "/home/bob/n.ply");
         return d + "/home/bob/n.ply";
       },
       none, 0, "", "/home/bob/data/new.ply", kRoot, nullptr, false},
      // The program's own folder, made by root under bob's HOME (sudo -E).
      {"root with bob's HOME kept: the program's settings in the folder it makes there", kRoot,
       [](const std::string&) { return std::string("C://KELMAR//settings.txt"); },
       [](const std::string& d) {
         ::setenv("HOME", (d + "/home/bob").c_str(), 1);
         ::unsetenv("KELMAR_HOME");
         ::setenv("KELMAR_RESOURCES", (d + "/no-resources").c_str(), 1);
         return platform::ensureInstallRoot();
       },
       0, "", "/home/bob/KELMAR/settings.txt", kRoot, nullptr, true},
      // Root's file under a second name in alice's folder: its other name keeps its contents.
      {"root's file planted under a second name in alice's group folder (replaced, not written into)", kRoot,
       [](const std::string& d) {
         ::link((d + "/closed/model.ply").c_str(), (d + "/proj/planted.ply").c_str());
         return d + "/proj/planted.ply";
       },
       none, 0, "", "/proj/planted.ply", kRoot, "/closed/model.ply", true},
      // What another user could steer.
      {"alice's absolute link in her folder to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "the user 61001", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"alice's relative link in her folder to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, "../home/bob/secret.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "secret.ply", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"alice's link in her folder to a new file in bob's home", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/made.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "would be made in", nullptr, kAnyOwner, "/home/bob/secret.ply",
       false},
      {"alice's link in her folder to root's file, saved by root", kRoot,
       [](const std::string& d) {
         linkOf(kAlice, d + "/closed/model.ply", d + "/proj/evil.ply");
         return d + "/proj/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "which belongs to you (root)", nullptr, kAnyOwner, "/closed/model.ply", true},
      {"alice's link in her folder to root's folder, and a new file in it, saved by root", kRoot,
       [](const std::string& d) {
         linkOf(kAlice, d + "/closed", d + "/proj/etc");
         return d + "/proj/etc/new.ply";
       },
       none, platform::kWriteLinkNotFollowed, "/closed", nullptr, kAnyOwner, "/closed/model.ply", true},
      {"alice's link in a drop folder (0777) to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/drop/evil.ply");
         return d + "/drop/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "all users may write in", nullptr, kAnyOwner, "/home/bob/secret.ply",
       true},
      {"alice's link in the sticky shared folder to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/shared/evil.ply");
         return d + "/shared/evil.ply";
       },
       none, platform::kWriteLinkNotFollowed, "all users may write in", nullptr, kAnyOwner, "/home/bob/secret.ply",
       !protectedLinks},
      {"alice's link to her link to bob's file", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/bob/secret.ply", d + "/proj/inner.ply");
         linkOf(kAlice, "inner.ply", d + "/proj/outer.ply");
         return d + "/proj/outer.ply";
       },
       none, platform::kWriteLinkNotFollowed, "/proj/inner.ply", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"alice's link to her own folder, and '..' out of it into bob's home", kBob,
       [](const std::string& d) {
         linkOf(kAlice, d + "/home/alice", d + "/proj/mine");
         return d + "/proj/mine/../bob/secret.ply";
       },
       none, platform::kWriteLinkNotFollowed, "goes up", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
      {"bob's file under a second name in alice's folder he may not make files in", kBob,
       [](const std::string& d) {
         folderOf(kAlice, kAlice, d + "/hers", 0755);
         ::link((d + "/home/bob/secret.ply").c_str(), (d + "/hers/planted.ply").c_str());
         return d + "/hers/planted.ply";
       },
       none, platform::kWriteUnsafeStep, "belongs to you", nullptr, kAnyOwner, "/home/bob/secret.ply", true},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row's folder, set up for the saves, and a fresh one for cp.
    auto setUp = [&](std::string& path) {
      const std::string d = testsupport::tempDir();
      folderOf(kRoot, kRoot, d + "/home", 0755);
      folderOf(kAlice, kAlice, d + "/home/alice", 0755);
      folderOf(kBob, kBob, d + "/home/bob", 0700);
      plainFile(d + "/home/bob/secret.ply", kBob, kBob, 0644);
      folderOf(kAlice, kProject, d + "/proj", 02775);
      folderOf(kRoot, kRoot, d + "/drop", 0777);
      folderOf(kRoot, kRoot, d + "/shared", 01777);
      folderOf(kRoot, kRoot, d + "/tmp", 01777);
      folderOf(kRoot, kRoot, d + "/closed", 0700);
      plainFile(d + "/closed/model.ply", kRoot, kRoot, 0600);
      writeAll(d + "/new.ply", kNew);
      ::chmod((d + "/new.ply").c_str(), 0644);
      path = r.make(d);
      return d;
    };
    std::string path;
    const std::string dir = setUp(path);
    if (path.empty()) {
      unrun += std::string("\n  ") + r.name + ": could not be set up";
      continue;
    }
    const std::string findings = findingsOfChild([&] {
      if (!r.prepare(dir)) return std::string("-");
      ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
      if (!becomeMember(r.saver)) return std::string("-");
      const std::string saved = path.rfind("C://", 0) == 0 ? platform::installPath(path) : path;
      std::string report;
      for (const std::string* contents : {&kNew, &kNewer}) {
        platform::clearLastWriteError();
        const int error = platform::writeWholeFile(saved, *contents) ? 0 : platform::lastWriteError();
        report += std::to_string(error) + "\n" + (error ? platform::writeErrorText(error) : platform::lastSaveNote()) +
                  "\n";
      }
      return report;
    });
    if (findings.empty() || findings == "-") {
      unrun += std::string("\n  ") + r.name + ": the saver could not be made";
      continue;
    }
    std::istringstream lines(findings);
    for (const char* which : {"first save", "second save"}) {
      SCOPED_TRACE(which);
      std::string error, text;
      std::getline(lines, error);
      std::getline(lines, text);
      EXPECT_EQ(std::stoi(error), r.error) << text;
      if (r.error) {
        EXPECT_NE(text.find(r.words), std::string::npos) << text;
      } else if (r.untouched && which == std::string("first save")) {
        // A file replaced, its other name keeping the old contents: the user is told (the
        // second save finds a file of one name).
        EXPECT_NE(text.find("has other names (hard links), and they keep the old contents"), std::string::npos)
            << text;
      } else {
        EXPECT_EQ(text, "");
      }
    }
    if (r.savedTo) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.savedTo), kNewer);
      if (r.owner != kAnyOwner) {
        EXPECT_EQ(statOf(dir + r.savedTo).st_uid, static_cast<uid_t>(r.owner));
      }
    }
    if (r.untouched) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.untouched), kOld);
    }
    if (r.alsoNew) {
      EXPECT_EQ(testsupport::readTestFile(dir + r.alsoNew), kNewer);
      EXPECT_EQ(statOf(dir + r.alsoNew).st_ino, statOf(dir + r.savedTo).st_ino);
    }
    EXPECT_FALSE(fs::exists(dir + "/home/bob/made.ply"));
    EXPECT_EQ(testsupport::folderNames(dir + "/closed"), std::vector<std::string>{"model.ply"});

    // cp as the same user, in a fresh folder.
    std::string cpPath;
    const std::string cpDir = setUp(cpPath);
    const int cpStatus = statusOfChild([&] {
      if (!r.prepare(cpDir)) return kCannotRunHere;
      if (!becomeMember(r.saver)) return kCannotRunHere;
      const std::string target = cpPath.rfind("C://", 0) == 0 ? platform::installPath(cpPath) : cpPath;
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDERR_FILENO);
      ::execl("/bin/cp", "cp", (cpDir + "/new.ply").c_str(), target.c_str(), static_cast<char*>(nullptr));
      return kCannotRunHere;
    });
    if (WIFEXITED(cpStatus) && WEXITSTATUS(cpStatus) == kCannotRunHere) {
      unrun += std::string("\n  ") + r.name + ": cp could not be run";
      continue;
    }
    EXPECT_EQ(WIFEXITED(cpStatus) && WEXITSTATUS(cpStatus) == 0, r.cpSaves) << "cp";
    if (r.cpSaves && r.savedTo) {
      EXPECT_EQ(testsupport::readTestFile(cpDir + r.savedTo), kNew) << "cp";
    }
    if (r.cpSaves && r.alsoNew) {
      EXPECT_EQ(testsupport::readTestFile(cpDir + r.alsoNew), kNew) << "cp";
    }
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

// A link of /proc to a process's folder is opened by the kernel, never followed by its text:
// /proc/PID/root of root's process in a mount namespace of its own leads to that
// namespace's file, not to the one its text names here. And it is that process's link:
// /proc/PID/cwd of a process of the user nobody standing in root's folder does not lead
// root's save there.
TEST(ReplacingFileTest, AProcessFolderLinkIsOpenedByTheKernelAndJudgedAsItsProcesssLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as the user nobody and mount in a namespace";
  struct Row {
    const char* name;
    const char* link;  // below /proc/PID/, followed by the test's folder when it ends in '/'
    bool hisProcess;
    int error;
    const char* thereAfter;  // the process's own file, as it reads it
  } rows[] = {
      {"root's process in a mount namespace of its own: /proc/PID/root", "root", false, 0, "new"},
      {"a process of the user nobody standing in root's folder: /proc/PID/cwd", "cwd", true,
       platform::kWriteLinkNotFollowed, "old"},
  };
  std::string unrun;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = testsupport::tempDir();
    const std::string ns = dir + "/ns", here = ns + "/model.ply";
    fs::create_directories(ns);
    writeAll(here, kOld);
    // The process of the user nobody reads the file there, whatever the umask.
    ASSERT_EQ(::chmod(ns.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(here.c_str(), 0644), 0);
    int ready[2], ask[2], answer[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(ask), 0);
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t process = ::fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
      bool made = ::chdir(ns.c_str()) == 0;
      if (r.hisProcess) {
        // Dumpable, as a user's program is: its /proc entries are its user's.
        made = made && becomeUser(kNobody) && ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
      } else {
        made = made && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("ns", ns.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (made) writeAll(here, kOld);
      }
      (void)::write(ready[1], made ? "r" : "n", 1);
      char c;
      (void)::read(ask[0], &c, 1);
      const std::string contents = testsupport::readTestFile(here);
      const std::string report = contents == kNew ? "new" : contents == kOld ? "old" : "other";
      (void)::write(answer[1], report.data(), report.size());
      ::_exit(0);
    }
    // The child's write ends closed here: a child that ends without its word is seen at once.
    ::close(ready[1]);
    ::close(answer[1]);
    char c = 0;
    const bool started = ::read(ready[0], &c, 1) == 1 && c == 'r';
    const std::string link = "/proc/" + std::to_string(process) + "/" + r.link;
    platform::clearLastWriteError();
    const bool saved =
        started && platform::writeWholeFile(link + (std::string(r.link) == "root" ? here : "/model.ply"), kNew);
    const int error = platform::lastWriteError();
    (void)::write(ask[1], "?", 1);
    std::string there(8, '\0');
    const ssize_t n = ::read(answer[0], there.data(), there.size());
    there.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    waitForChild(process);
    for (int fd : {ready[0], ask[0], ask[1], answer[0]}) ::close(fd);
    if (!started) {
      unrun += std::string("\n  ") + r.name;
      continue;
    }
    EXPECT_EQ(saved ? 0 : error, r.error) << platform::writeErrorText(error);
    EXPECT_EQ(there, r.thereAfter);
    // This namespace's file of the name stays, with nothing beside it.
    EXPECT_EQ(testsupport::readTestFile(here), kOld);
    EXPECT_EQ(testsupport::folderNames(ns), std::vector<std::string>{"model.ply"});
  }
  if (!unrun.empty()) GTEST_SKIP() << "the other rows passed; not run here:" << unrun;
}

}  // namespace
