// Who else may be in a folder's group, asked of the user database as far as it can answer:
// every entry of the group's number, every user whose first group it is, and where the
// database cannot list them all (a directory's source, an error part way), "others".
#include "platform/save_users.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace saving {

namespace {

// The largest buffer an entry is read into: an entry longer than this ends the walk as an
// error (its buffer starts at 16 KB and doubles while the entry does not fit).
constexpr std::size_t kLargestEntryBytes = std::size_t(1) << 24;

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
    std::ifstream file("/etc/nsswitch.conf");
    std::string conf;
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      conf = text.str();
    } else if (errno != ENOENT) {
      return false;  // there, but not to be read: its sources are not known
    }
    return sourcesListEveryEntry(nameServiceSources(conf, "passwd")) &&
           sourcesListEveryEntry(nameServiceSources(conf, "group"));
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
  bool groups(std::vector<GroupEntry>& out) const override {
    const std::lock_guard<std::mutex> lock(gWalking);
    ::setgrent();
    const bool whole = walkEntries<struct group>(::getgrent_r, [&](const struct group& group) {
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

std::vector<std::string> nameServiceSources(const std::string& conf, const std::string& database) {
  std::istringstream lines(conf);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }),
               name.end());
    if (name != database) continue;
    std::vector<std::string> sources;
    std::string rest = line.substr(colon + 1);
    // Actions are in brackets, which may hold spaces: "[ NOTFOUND = return ]".
    bool inAction = false;
    std::string word;
    auto endWord = [&] {
      if (!word.empty()) sources.push_back(word);
      word.clear();
    };
    for (const char c : rest) {
      if (inAction) {
        inAction = c != ']';
      } else if (c == '[') {
        endWord();
        inAction = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        endWord();
      } else {
        word += c;
      }
    }
    endWord();
    if (!sources.empty()) return sources;
  }
  return {"files"};
}

bool sourcesListEveryEntry(const std::vector<std::string>& sources) {
  return !sources.empty() && std::all_of(sources.begin(), sources.end(), [](const std::string& source) {
    return source == "files" || source == "systemd";
  });
}

bool othersInGroup(gid_t group, uid_t saver, const UserDatabase& database) {
  auto trusted = [&](uid_t uid) { return uid == 0 || uid == saver; };
  if (!database.listsEveryEntry()) return true;
  std::vector<UserEntry> users;
  std::vector<GroupEntry> groups;
  if (!database.users(users) || !database.groups(groups)) return true;
  bool known = false;
  for (const GroupEntry& entry : groups) {
    if (entry.gid != group) continue;
    known = true;
    for (const std::string& member : entry.members) {
      // A member is known by name; one the database does not list may be anyone.
      const auto user = std::find_if(users.begin(), users.end(), [&](const UserEntry& u) { return u.name == member; });
      if (user == users.end()) return true;
      // Every entry of that name (a second one may have another number).
      for (auto same = user; same != users.end(); ++same)
        if (same->name == member && !trusted(same->uid)) return true;
    }
  }
  if (!known) return true;
  return std::any_of(users.begin(), users.end(),
                     [&](const UserEntry& user) { return user.group == group && !trusted(user.uid); });
}

bool othersInGroup(gid_t group) { return othersInGroup(group, ::geteuid(), systemUserDatabase()); }

}  // namespace saving
}  // namespace platform
