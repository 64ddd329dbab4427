// Who else may be in a group, as the user database can tell it (save_users.cpp): the answer
// a save asks before it writes a file with other names into its folder where it stands, and
// the picture reader's start before it runs a program from a folder its group may write.
// Not part of the platform's interface; the database is behind a seam the tests fill.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {
namespace saving {

struct UserEntry {
  std::string name;
  uid_t uid = 0;
  gid_t group = 0;  // the user's first group
};

struct GroupEntry {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

// The user database: every user and every group entry it lists, and whether those lists
// are all it knows.
class UserDatabase {
 public:
  virtual ~UserDatabase() = default;
  // Whether every source of users and groups lists all its entries when walked.
  virtual bool listsEveryEntry() const = 0;
  // Every user, and every group entry of the number given (a number may have several), in
  // the database's order; false where the walk ended by an error, with the entries read
  // until then. The whole database is walked once for each.
  virtual bool users(std::vector<UserEntry>& out) const = 0;
  virtual bool groups(gid_t gid, std::vector<GroupEntry>& out) const = 0;
};

// The system's database: the C library's walks of users and groups, and nsswitch.conf for
// its sources.
const UserDatabase& systemUserDatabase();

// Whether a user who is neither the saver (`saver`) nor root may be in the group: one
// listed as a member of any entry of its number, or one whose first group it is. Where the
// database cannot say that there is none (a source that lists no users, a walk that ended
// by an error, a group or member it does not know), the answer is yes.
bool othersInGroup(gid_t group, uid_t saver, const UserDatabase& database);
bool othersInGroup(gid_t group);  // the saver is this process's user, the database the system's

// Whether the access ACL of the file or folder open as `fd` (of the status `st`) lets a user
// who is neither this process's user nor root write it: a named user's entry, or a group's
// (the owning group's too) that has the write bit where `othersIn` says another user may be
// in that group. Where it has no ACL, its owning group is judged so. (The saves judge a
// folder's groups by othersInGroup; the picture reader's start, its place's by a stricter
// rule of its own.)
bool aclLetsOthersWrite(int fd, const struct stat& st, const std::function<bool(gid_t)>& othersIn);

// The sources nsswitch.conf's text names for one database ("passwd", "group",
// "initgroups"), without their actions ("[NOTFOUND=return]"), read as the C library (glibc
// 2.36) reads them: the last line of the database counts; its name ends at a space or a
// colon; a '#' starts a comment only at the start of a line (elsewhere it is a service's
// name, as any run of bytes up to a space or '[' is); a last line without its newline is
// not read. The C library's own ("files") where no line names the database; none where it
// takes none (a line with no service, or an action it cannot read anywhere in the file,
// which makes it drop the whole file).
std::vector<std::string> nameServiceSources(const std::string& conf, const std::string& database);
// Whether those sources list every entry they know: the files in /etc, and systemd's own
// users (which it lists). A directory's (sss, winbind, ldap, nis) lists none or a part.
bool sourcesListEveryEntry(const std::vector<std::string>& sources);

}  // namespace saving
}  // namespace platform
