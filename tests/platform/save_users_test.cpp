// Who else may be in a folder's group: the user database's answer where it can give one,
// "others" where it cannot; and the sources of nsswitch.conf that list every entry.
#include "platform/save_users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::saving::GroupEntry;
using platform::saving::UserEntry;

constexpr uid_t kBob = 1002, kAlice = 1001, kCarol = 1003;
constexpr gid_t kBobs = 1002, kProject = 1500;

// A database the row lays out: its users and groups, whether its sources list them all, and
// whether each walk ends by an error (after the entries given).
class TableDatabase final : public platform::saving::UserDatabase {
 public:
  bool complete = true;
  bool usersFail = false, groupsFail = false;
  std::vector<UserEntry> userList;
  std::vector<GroupEntry> groupList;
  bool listsEveryEntry() const override { return complete; }
  bool users(std::vector<UserEntry>& out) const override {
    out = userList;
    return !usersFail;
  }
  bool groups(gid_t gid, std::vector<GroupEntry>& out) const override {
    out.clear();
    for (const GroupEntry& entry : groupList)
      if (entry.gid == gid) out.push_back(entry);
    return !groupsFail;
  }
};

// Root, bob (the saver, of his private group), alice (of hers), and their project group.
TableDatabase debianLayout() {
  TableDatabase database;
  database.userList = {{"root", 0, 0}, {"alice", kAlice, kAlice}, {"bob", kBob, kBobs}};
  database.groupList = {{"root", 0, {}}, {"alice", kAlice, {}}, {"bob", kBobs, {}}, {"project", kProject, {"alice", "bob"}}};
  return database;
}

// Bob saves into a folder of the row's group. Where the database can list the group's
// members and the users whose first group it is, and they are bob and root alone, nobody
// else is in it (Debian's private groups); a second entry of the group's number, a member
// or user of another number, a group or member the database does not know, a walk ended
// by an error and a source that does not list its users all answer "others".
TEST(SaveUsersTest, OthersAreInTheGroupWhereverTheDatabaseCannotSayThereAreNone) {
  struct Row {
    const char* name;
    gid_t group;
    void (*layout)(TableDatabase&);
    bool others;
  } rows[] = {
      {"bob's private group", kBobs, [](TableDatabase&) {}, false},
      {"bob's private group listing bob and root", kBobs, [](TableDatabase& d) { d.groupList[2].members = {"bob", "root"}; },
       false},
      {"root's group", 0, [](TableDatabase&) {}, false},
      {"the project group listing alice", kProject, [](TableDatabase&) {}, true},
      {"bob's group listing alice", kBobs, [](TableDatabase& d) { d.groupList[2].members = {"alice"}; }, true},
      {"a second entry of bob's group's number listing alice", kBobs,
       [](TableDatabase& d) { d.groupList.push_back({"bob-too", kBobs, {"alice"}}); }, true},
      {"a second entry of bob's group's number listing bob", kBobs,
       [](TableDatabase& d) { d.groupList.push_back({"bob-too", kBobs, {"bob"}}); }, false},
      {"a second entry of that number before bob's, listing carol", kBobs,
       [](TableDatabase& d) {
         d.userList.push_back({"carol", kCarol, kCarol});
         d.groupList.insert(d.groupList.begin(), {"staff", kBobs, {"carol"}});
       },
       true},
      {"a member the database does not know", kBobs, [](TableDatabase& d) { d.groupList[2].members = {"ghost"}; }, true},
      {"a member named bob twice in the users, once with another number", kBobs,
       [](TableDatabase& d) {
         d.userList.push_back({"bob", kCarol, kCarol});
         d.groupList[2].members = {"bob"};
       },
       true},
      {"alice's first group is bob's", kBobs, [](TableDatabase& d) { d.userList[1].group = kBobs; }, true},
      {"root's first group is bob's", kBobs, [](TableDatabase& d) { d.userList[0].group = kBobs; }, false},
      {"a user after many others whose first group is bob's", kBobs,
       [](TableDatabase& d) {
         for (int i = 0; i < 500; ++i) d.userList.push_back({"u" + std::to_string(i), 20000u + i, 20000u + i});
         d.userList.push_back({"dave", 1004, kBobs});
       },
       true},
      {"a second user of bob's number (an alias) whose first group is bob's", kBobs,
       [](TableDatabase& d) { d.userList.push_back({"bob2", kBob, kBobs}); }, false},
      {"a group the database does not know", 4242, [](TableDatabase&) {}, true},
      {"the users' walk ended by an error", kBobs, [](TableDatabase& d) { d.usersFail = true; }, true},
      {"the groups' walk ended by an error", kBobs, [](TableDatabase& d) { d.groupsFail = true; }, true},
      {"the users' walk ended by an error before any user", kBobs,
       [](TableDatabase& d) {
         d.userList.clear();
         d.usersFail = true;
       },
       true},
      {"a source that does not list its users (a directory)", kBobs, [](TableDatabase& d) { d.complete = false; }, true},
      {"root's group from a source that does not list its users", 0, [](TableDatabase& d) { d.complete = false; }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TableDatabase database = debianLayout();
    r.layout(database);
    EXPECT_EQ(platform::saving::othersInGroup(r.group, kBob, database), r.others);
  }
  // Root saving: only root is trusted.
  EXPECT_TRUE(platform::saving::othersInGroup(kBobs, 0, debianLayout()));
  EXPECT_FALSE(platform::saving::othersInGroup(0, 0, debianLayout()));
}

// The sources nsswitch.conf names for users, groups and a login's groups, read as the C
// library reads the file (each row as glibc 2.36 took it, watched by which modules and files
// getent opened), and whether they list every entry: the files and systemd's own users do;
// sssd's, winbind's, LDAP's and NIS's sources do not (their defaults list no directory users).
TEST(SaveUsersTest, OnlyTheFilesAndSystemdListEveryUser) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string conf;
    std::vector<std::string> passwd, group;
    bool listsAll;
  } rows[] = {
      {"Debian's",
       "passwd:         files systemd\ngroup:          files systemd\nshadow: files\n",
       {"files", "systemd"},
       {"files", "systemd"},
       true},
      {"with an action between the sources",
       "passwd: files [NOTFOUND=return] systemd\ngroup: files [ NOTFOUND = return ] systemd\n",
       {"files", "systemd"},
       {"files", "systemd"},
       true},
      {"with a merge action",
       "passwd: files\ngroup: files [SUCCESS=merge] systemd\n",
       {"files"},
       {"files", "systemd"},
       true},
      {"actions in any letter case, one negated, glued to the sources",
       "passwd: files[!notfound=Return]systemd\ngroup: files [tryagain=continue UNAVAIL=return] systemd\n",
       {"files", "systemd"},
       {"files", "systemd"},
       true},
      {"sssd's", "passwd: files sss\ngroup: files sss\n", {"files", "sss"}, {"files", "sss"}, false},
      {"sssd's for groups alone",
       "passwd: files systemd\ngroup: sss files\n",
       {"files", "systemd"},
       {"sss", "files"},
       false},
      {"sssd's for groups in a second line: the last counts",
       "passwd: files systemd\ngroup: files systemd\ngroup: sss files\n",
       {"files", "systemd"},
       {"sss", "files"},
       false},
      {"the files in a second line after sssd's",
       "passwd: sss\npasswd: files\ngroup: files\n",
       {"files"},
       {"files"},
       true},
      {"a login's groups from sssd", "passwd: files\ngroup: files\ninitgroups: sss\n", {"files"}, {"files"}, false},
      {"winbind's",
       "passwd: compat winbind\ngroup: compat winbind\n",
       {"compat", "winbind"},
       {"compat", "winbind"},
       false},
      {"LDAP's", "passwd: files ldap\ngroup: files ldap\n", {"files", "ldap"}, {"files", "ldap"}, false},
      {"none named: the C library's own", "hosts: files dns\n", {"files"}, {"files"}, true},
      {"no file at all", "", {"files"}, {"files"}, true},
      {"comment lines, tabs and no space after the colon",
       "# passwd: sss\n  #group: sss\npasswd:\tfiles\ngroup:files\n",
       {"files"},
       {"files"},
       true},
      {"a '#' after a source is another source",
       "passwd: files\t# sss later\ngroup: files#sss\n",
       {"files", "#", "sss", "later"},
       {"files#sss"},
       false},
      {"lines without a colon", "passwd files\ngroup sss\n", {"files"}, {"sss"}, false},
      {"a name in capitals or with a '#' names no database",
       "GROUP: sss\ngroup#: sss\nPasswd: sss\n",
       {"files"},
       {"files"},
       true},
      {"a source in capitals is another source", "passwd: files\ngroup: Files\n", {"files"}, {"Files"}, false},
      {"a last line without its newline is not read",
       "passwd: files\ngroup: files\ngroup: sss",
       {"files"},
       {"files"},
       true},
      {"a line ends at a NUL byte", "passwd: files\ngroup: files\0 sss\n"s, {"files"}, {"files"}, true},
      {"line ends with a carriage return", "passwd: files\r\ngroup: files\r\n", {"files"}, {"files"}, true},
      {"a line with its name alone, then the real one",
       "passwd:\npasswd: files nis\ngroup: files\n",
       {"files", "nis"},
       {"files"},
       false},
      {"a last line with its name alone: no source", "passwd: files\ngroup: files\ngroup\n", {"files"}, {}, false},
      {"an action where a source should start ends the list",
       "passwd: files\ngroup: [NOTFOUND=return] files\n",
       {"files"},
       {},
       false},
      {"an action the C library cannot read, on any database's line: no source at all",
       "passwd: files\ngroup: files\nhosts: files [FOUND=return] dns\n",
       {},
       {},
       false},
      {"an action without its bracket's end", "passwd: files\ngroup: files [NOTFOUND=return\n", {}, {}, false},
      {"an empty action", "passwd: files []\ngroup: files\n", {}, {}, false},
      {"a line of a database the C library does not know is not read",
       "passwd: files\ngroup: files\nsudoers: files [x]\n",
       {"files"},
       {"files"},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto passwd = platform::saving::nameServiceSources(r.conf, "passwd");
    const auto group = platform::saving::nameServiceSources(r.conf, "group");
    const auto logins = platform::saving::nameServiceSources(r.conf, "initgroups");
    EXPECT_EQ(passwd, r.passwd);
    EXPECT_EQ(group, r.group);
    EXPECT_EQ(platform::saving::sourcesListEveryEntry(passwd) && platform::saving::sourcesListEveryEntry(group) &&
                  platform::saving::sourcesListEveryEntry(logins),
              r.listsAll);
  }
}

}  // namespace
