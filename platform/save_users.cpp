// Who else may be in a folder's group, asked of the user database as far as it can answer:
// every entry of the group's number, every user whose first group it is, and where the
// database cannot list them all (a directory's source, an error part way), "others".
#include "platform/save_users.h"

#include "platform/file_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

// The largest buffer an entry is read into: an entry longer than this ends the walk as an
// error (its buffer starts at 16 KB and doubles while the entry does not fit).
constexpr std::size_t kLargestEntryBytes = std::size_t(1) << 24;
// The most of nsswitch.conf that is read: a larger one is not known whole.
constexpr std::size_t kLargestConfBytes = std::size_t(1) << 24;

// Walks the entries by the call given (getpwent_r, getgrent_r), the buffer grown for an
// entry that does not fit (the C library gives the same entry again): false where the walk
// ended by anything but its end.
template <class Entry, class Next, class Take>
bool walkEntries(Next next, Take take) {
  std::vector<char> buffer(16384);
  for (;;) {
    Entry entry;
    Entry* found = nullptr;
    const int error = next(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      if (buffer.size() >= kLargestEntryBytes) return false;
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT && !found) return true;  // the end
    if (error != 0 || !found) return false;
    take(*found);
  }
}

// The walks share the C library's place in the database: one at a time.
std::mutex gWalking;

class SystemUserDatabase final : public UserDatabase {
 public:
  bool listsEveryEntry() const override {
    // A missing file is an empty one (the C library's defaults); one there but not to be
    // read whole leaves the sources unknown.
    std::string conf, reason;
    if (!readOwnFile("/etc/nsswitch.conf", kLargestConfBytes, conf, &reason) && !reason.empty()) return false;
    if (conf.size() >= kLargestConfBytes) return false;
    // A login's groups come from initgroups' sources where it names its own.
    return sourcesListEveryEntry(nameServiceSources(conf, "passwd")) &&
           sourcesListEveryEntry(nameServiceSources(conf, "group")) &&
           sourcesListEveryEntry(nameServiceSources(conf, "initgroups"));
  }
  bool users(std::vector<UserEntry>& out) const override {
    const std::lock_guard<std::mutex> lock(gWalking);
    ::setpwent();
    const bool whole = walkEntries<struct passwd>(::getpwent_r, [&](const struct passwd& user) {
      out.push_back({user.pw_name ? user.pw_name : "", user.pw_uid, user.pw_gid});
    });
    ::endpwent();
    return whole;
  }
  bool groups(gid_t gid, std::vector<GroupEntry>& out) const override {
    const std::lock_guard<std::mutex> lock(gWalking);
    ::setgrent();
    // The members of the number's entries alone are copied: a large database's other
    // groups' lists are most of its bytes.
    const bool whole = walkEntries<struct group>(::getgrent_r, [&](const struct group& group) {
      if (group.gr_gid != gid) return;
      GroupEntry entry{group.gr_name ? group.gr_name : "", group.gr_gid, {}};
      for (char** member = group.gr_mem; member && *member; ++member) entry.members.emplace_back(*member);
      out.push_back(std::move(entry));
    });
    ::endgrent();
    return whole;
  }
};

}  // namespace

const UserDatabase& systemUserDatabase() {
  static const SystemUserDatabase database;
  return database;
}

namespace {

// What the C library counts as a space in nsswitch.conf (isspace of the C locale; no other
// byte is one in the locales it ships).
bool isConfSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The databases glibc 2.36 knows. A line naming another is skipped whole; a line naming
// one of these whose actions it cannot read makes it drop the whole file.
const char* const kKnownDatabases[] = {"aliases",       "ethers",       "group",     "group_compat", "gshadow",
                                       "hosts",         "initgroups",   "netgroup",  "networks",     "passwd",
                                       "passwd_compat", "protocols",    "publickey", "rpc",          "services",
                                       "shadow",        "shadow_compat"};

// Whether the `length` bytes at `word` are `name`, letter case aside (as the actions are read).
bool sameWordIgnoringCase(const char* word, std::size_t length, const char* name) {
  if (length != std::strlen(name)) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < length; ++i)
    if (lower(word[i]) != lower(name[i])) return false;
  return true;
}

// One bracketed list of actions ("[NOTFOUND=return !UNAVAIL=continue]"), `p` just past its
// '[': false where the C library refuses it (an unknown status or action, no '=', no ']').
bool skipActions(const char*& p) {
  while (isConfSpace(*p)) ++p;
  do {
    if (*p == '!') ++p;
    const char* word = p;
    while (*p != '\0' && !isConfSpace(*p) && *p != '=' && *p != ']') ++p;
    const std::size_t length = static_cast<std::size_t>(p - word);
    if (!sameWordIgnoringCase(word, length, "SUCCESS") && !sameWordIgnoringCase(word, length, "UNAVAIL") &&
        !sameWordIgnoringCase(word, length, "NOTFOUND") && !sameWordIgnoringCase(word, length, "TRYAGAIN"))
      return false;
    while (isConfSpace(*p)) ++p;
    if (*p != '=') return false;
    do ++p;
    while (isConfSpace(*p));
    word = p;
    while (*p != '\0' && !isConfSpace(*p) && *p != '=' && *p != ']') ++p;
    const std::size_t actionLength = static_cast<std::size_t>(p - word);
    if (!sameWordIgnoringCase(word, actionLength, "RETURN") &&
        !sameWordIgnoringCase(word, actionLength, "CONTINUE") && !sameWordIgnoringCase(word, actionLength, "MERGE"))
      return false;
    while (isConfSpace(*p)) ++p;
  } while (*p != ']');
  ++p;
  return true;
}

// The services after a database's name, read as the C library reads them: a service is
// any run of bytes up to a space or '[' ('#' and ':' included: a comment is a comment only
// where it starts the line), each may be followed by actions, and a '[' where a service
// would start ends the list. False where the line's actions cannot be read.
bool readServices(const char* p, std::vector<std::string>& services) {
  for (;;) {
    while (isConfSpace(*p)) ++p;
    const char* name = p;
    while (*p != '\0' && !isConfSpace(*p) && *p != '[') ++p;
    if (p == name) return true;
    services.emplace_back(name, p);
    while (isConfSpace(*p)) ++p;
    if (*p == '[') {
      ++p;
      if (!skipActions(p)) return false;
    }
  }
}

using NameServices = std::map<std::string, std::vector<std::string>>;

// Each database's services as nsswitch.conf's text names them, or nothing where the C
// library would drop the file.
std::optional<NameServices> readNameServices(const std::string& conf) {
  NameServices named;
  std::size_t start = 0;
  // Line by line, each with its newline; the C library reads no line that ends the file
  // without one, and a line ends for it at a NUL byte.
  for (std::size_t end; (end = conf.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = conf.substr(start, end + 1 - start);
    const char* p = line.c_str();
    while (isConfSpace(*p)) ++p;
    const char* name = p;
    while (*p != '\0' && !isConfSpace(*p) && *p != ':') ++p;
    if (*p == '\0' || p == name) continue;
    const std::string database(name, p);
    while (*p != '\0' && (isConfSpace(*p) || *p == ':')) ++p;
    if (std::find(std::begin(kKnownDatabases), std::end(kKnownDatabases), database) == std::end(kKnownDatabases))
      continue;
    std::vector<std::string> services;
    if (!readServices(p, services)) return std::nullopt;
    named[database] = std::move(services);  // a later line of the same database wins
  }
  return named;
}

}  // namespace

std::vector<std::string> nameServiceSources(const std::string& conf, const std::string& database) {
  const std::optional<NameServices> named = readNameServices(conf);
  if (!named) return {};  // the C library drops the whole file and has no source at all
  const auto found = named->find(database);
  return found != named->end() ? found->second : std::vector<std::string>{"files"};
}

bool sourcesListEveryEntry(const std::vector<std::string>& sources) {
  return !sources.empty() && std::all_of(sources.begin(), sources.end(), [](const std::string& source) {
    return source == "files" || source == "systemd";
  });
}

bool othersInGroup(gid_t group, uid_t saver, const UserDatabase& database) {
  auto trusted = [&](uid_t uid) { return uid == 0 || uid == saver; };
  // Asked before any walk: glibc 2.36's walk of a database that has no source ("group:"
  // alone) ends the process.
  if (!database.listsEveryEntry()) return true;
  std::vector<UserEntry> users;
  std::vector<GroupEntry> groups;
  if (!database.users(users) || !database.groups(group, groups)) return true;
  if (groups.empty()) return true;  // a group the database does not know
  // The names listed in the group's entries, each marked once a user of that name is met:
  // one pass over the users, not every member against every user.
  std::unordered_map<std::string_view, bool> members;
  for (const GroupEntry& entry : groups)
    for (const std::string& member : entry.members) members.emplace(member, false);
  for (const UserEntry& user : users) {
    const auto member = members.find(user.name);
    if (member != members.end()) member->second = true;
    // A member of another number than the saver's or root's (every entry of its name counts:
    // a second one may have another number), or a user whose first group it is.
    if ((member != members.end() || user.group == group) && !trusted(user.uid)) return true;
  }
  // A member the database does not list may be anyone.
  return std::any_of(members.begin(), members.end(), [](const auto& member) { return !member.second; });
}

bool othersInGroup(gid_t group) { return othersInGroup(group, ::geteuid(), systemUserDatabase()); }

}  // namespace saving
}  // namespace platform
