// The memory limits of the process: its control groups', the machine's, its resource
// limits (see memory_limits.h). Apart from the rest of the platform: the decoding processes
// of the picture reader read them too, and load no window's library.
#include "platform/memory_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/resource.h>

namespace platform {

namespace detail {

// Reads "Key:   1234 kB" lines of a /proc file into bytes.
std::uint64_t procValueBytes(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream fields(line.substr(key.size() + 1));
      std::uint64_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

}  // namespace detail

using detail::procValueBytes;

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

// The first word of a file as a number of bytes: kNoLimit for "max", a missing file or
// anything else that is not a number.
std::uint64_t limitIn(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return kNoLimit;
  errno = 0;
  const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
  return errno == ERANGE ? kNoLimit : value;
}

std::uint64_t numberIn(const std::string& file) {
  const std::uint64_t value = limitIn(file);
  return value == kNoLimit ? 0 : value;
}

// The values of "key value" lines (a control group's memory.stat) for the keys asked for.
std::vector<std::uint64_t> statValues(const std::string& file, const std::vector<std::string>& keys) {
  std::vector<std::uint64_t> values(keys.size(), 0);
  std::ifstream in(file);
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) {
    const auto at = std::find(keys.begin(), keys.end(), key);
    if (at != keys.end()) values[static_cast<std::size_t>(at - keys.begin())] = value;
  }
  return values;
}


bool listHas(const std::string& commaList, const std::string& item) {
  std::stringstream items(commaList);
  for (std::string one; std::getline(items, one, ',');)
    if (one == item) return true;
  return false;
}

// Where a hierarchy is mounted: the folder, and the group it shows as its top.
struct CgroupMount {
  std::string folder, top;
};

// The folders of the process's group and of each group above it that the mount shows,
// the group's own first. Empty when the group is not below the mount's top.
std::vector<std::string> groupFolders(const CgroupMount& mount, const std::string& group) {
  std::string top = mount.top == "/" ? "" : mount.top;
  if (group.compare(0, top.size(), top) != 0 || (group.size() > top.size() && group[top.size()] != '/')) return {};
  std::string below = group.substr(top.size());
  std::vector<std::string> folders;
  while (true) {
    while (!below.empty() && below.back() == '/') below.pop_back();
    folders.push_back(mount.folder + below);
    if (below.empty()) break;
    below.erase(below.rfind('/'));
  }
  return folders;
}

// What a group's limit leaves: the limit less the pages in use that the kernel cannot
// simply drop (file pages that no process maps can be dropped).
std::uint64_t roomUnder(std::uint64_t limit, std::uint64_t used, std::uint64_t dropped) {
  used -= std::min(used, dropped);
  return limit > used ? limit - used : 0;
}

}  // namespace

MemoryLimits readMemoryLimits(const std::string& proc) {
  // The process's group in the unified hierarchy ("0::PATH") and in v1's memory one.
  std::string v2Group, v1Group;
  bool inV2 = false, inV1 = false;
  std::ifstream groups(proc + "/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const std::size_t colon = line.find(':'), second = line.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    if (line.compare(0, colon, "0") == 0 && controllers.empty()) {
      v2Group = line.substr(second + 1);
      inV2 = true;
    } else if (listHas(controllers, "memory")) {
      v1Group = line.substr(second + 1);
      inV1 = true;
    }
  }
  // The mounts of the two hierarchies: "ID PARENT DEV TOP FOLDER OPTIONS ... - TYPE SOURCE SUPER".
  std::vector<CgroupMount> v2Mounts, v1Mounts;
  std::ifstream mounts(proc + "/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, top, folder, word;
    if (!(fields >> id >> parent >> device >> top >> folder)) continue;
    while (fields >> word && word != "-") {
    }
    std::string type, source, super;
    if (!(fields >> type >> source >> super)) continue;
    const CgroupMount mount{unescapeMountPath(folder), unescapeMountPath(top)};
    if (type == "cgroup2") v2Mounts.push_back(mount);
    if (type == "cgroup" && listHas(super, "memory")) v1Mounts.push_back(mount);
  }

  MemoryLimits limits;
  auto limitGroup = [&](std::uint64_t limit, std::uint64_t room) {
    if (limit == kNoLimit) return;
    if (limits.groupLimit == 0 || limit < limits.groupLimit) limits.groupLimit = limit;
    limits.room = std::min(limits.room, room);
  };
  // Each group's folder is read once, through the first mount that shows it.
  auto eachFolder = [](const std::vector<CgroupMount>& mounts, const std::string& group, auto&& visit) {
    for (const CgroupMount& mount : mounts) {
      const std::vector<std::string> folders = groupFolders(mount, group);
      if (folders.empty()) continue;
      for (const std::string& folder : folders) visit(folder);
      return;
    }
  };
  if (inV2) {
    eachFolder(v2Mounts, v2Group, [&](const std::string& folder) {
      const std::uint64_t limit = std::min(limitIn(folder + "/memory.max"), limitIn(folder + "/memory.high"));
      if (limit == kNoLimit) return;
      const std::vector<std::uint64_t> stat =
          statValues(folder + "/memory.stat", {"inactive_file", "active_file", "file_mapped"});
      const std::uint64_t file = stat[0] + stat[1];
      limitGroup(limit, roomUnder(limit, numberIn(folder + "/memory.current"), file - std::min(file, stat[2])));
    });
  }
  if (inV1) {
    eachFolder(v1Mounts, v1Group, [&](const std::string& folder) {
      const std::uint64_t limit = limitIn(folder + "/memory.limit_in_bytes");
      // The unlimited value is the largest multiple of the page size.
      if (limit == kNoLimit || limit >= (std::uint64_t(1) << 62)) return;
      const std::vector<std::uint64_t> stat =
          statValues(folder + "/memory.stat", {"total_inactive_file", "total_active_file", "total_mapped_file"});
      const std::uint64_t file = stat[0] + stat[1];
      limitGroup(limit,
                 roomUnder(limit, numberIn(folder + "/memory.usage_in_bytes"), file - std::min(file, stat[2])));
    });
  }
  // The machine: its available memory and free swap.
  const std::string meminfo = proc + "/meminfo";
  if (std::ifstream(meminfo))
    limits.room =
        std::min(limits.room, procValueBytes(meminfo, "MemAvailable") + procValueBytes(meminfo, "SwapFree"));
  // The address-space and data limits (`ulimit -v`, `ulimit -d`): the kernel refuses a
  // mapping past them, and code that does not check its allocations (a graphics driver's)
  // fails there.
  rlimit address{}, data{};
  if (getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY)
    limits.room =
        std::min(limits.room, roomUnder(address.rlim_cur, procValueBytes(proc + "/self/status", "VmSize"), 0));
  // The data limit counts the private writable mappings, which the status calls VmData.
  if (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)
    limits.room = std::min(limits.room, roomUnder(data.rlim_cur, procValueBytes(proc + "/self/status", "VmData"), 0));
  // Strict overcommit refuses what would pass the commit limit.
  if (numberIn(proc + "/sys/vm/overcommit_memory") == 2) {
    const std::uint64_t commitLimit = procValueBytes(meminfo, "CommitLimit");
    const std::uint64_t committed = procValueBytes(meminfo, "Committed_AS");
    limits.room = std::min(limits.room, commitLimit > committed ? commitLimit - committed : 0);
  }
  return limits;
}

}  // namespace platform
