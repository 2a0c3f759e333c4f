/*
 * Places the agent process in a CPU control group and can remove that group's directory again.
 * StartCGroup derives the directory from the mount table, writes the CPU weight, then writes the
 * process id into the group's tasks file. The derived paths are shared state behind one mutex, set
 * by findCGroupsMountPoint and read by the later steps, so that search has to succeed first.
 */
#include "agent/cgroup/cgroup.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "agent/cgroup/release_version.h"
#include "common/base/clock.h"
#include "common/base/stderr_line.h"
#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::cgroup {

bool CGroupSwitch = true;

namespace {

constexpr std::chrono::seconds kStartPause{2};

std::mutex g_dir_mu;
std::string g_dir_arm_cpu;
std::string g_dir_arm_cpu_share;

void SetDirs(std::string dir) {
  std::lock_guard lk(g_dir_mu);
  g_dir_arm_cpu_share = dir + "/cpu.shares";
  g_dir_arm_cpu = std::move(dir);
}

// Splits at each single blank, so two blanks in a row yield an empty field between them and an
// empty line yields one empty field. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto pos = line.find(' ');
    fields.push_back(line.substr(0, pos));
    if (pos == std::string_view::npos) break;
    line.remove_prefix(pos + 1);
  }
  return fields;
}

// Replaces the file's content; cgroup control files take the whole value in
// one write.
common::Status WriteWhole(const std::string& path, std::string_view text, mode_t perm) {
  common::file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm));
  if (!fd.valid()) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  if (auto st = common::file::WriteAll(fd.get(), text); !st) {
    return common::Status::Error("write " + path + ": " + st.error());
  }
  // Closed by hand because a write error can surface as late as close, and the destructor could
  // not return it.
  if (!fd.Close()) return common::Status::Error("close " + path + ": " + std::strerror(errno));
  return {};
}

void PrintLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

std::string CGroupDirArmCpu() {
  std::lock_guard lk(g_dir_mu);
  return g_dir_arm_cpu;
}

std::string CGroupDirArmCpuShare() {
  std::lock_guard lk(g_dir_mu);
  return g_dir_arm_cpu_share;
}

// Hands the kernel release string to SetReleaseVersion and leaves CGroupSwitch unchanged; if uname
// fails, nothing is set.
void SetCGroupSwitch() {
  struct utsname info;
  if (::uname(&info) != 0) {
    corvane::log::ERRORF("[cgroup][SetCGroupSwitch] Get uname info error: %s\n", std::strerror(errno));
    return;
  }
  SetReleaseVersion(std::string(info.release, ::strnlen(info.release, sizeof info.release)));
}

common::Status findCGroupsMountPoint() {
  auto text = common::file::ToString(common::file::HostPath("/proc/self/mounts"));
  if (!text) {
    corvane::log::ERROR("[cgroup][findCGroupsMountPoint] read /proc/self/mounts failed:", text.error());
    return common::Status::Error(text.error());
  }
  common::file::LineReader reader(*text);
  std::string_view line;
  while (reader.ReadLine(line)) {
    auto fields = SplitBlanks(line);
    // The third field is the filesystem type; the exact match passes over cgroup2 mounts.
    if (fields.size() < 3 || fields[2] != "cgroup") continue;
    std::string_view mount_point = fields[1];
    auto slash = mount_point.rfind('/');
    // Mount points in this file are absolute; a line without any "/" is
    // malformed and has no parent to derive the directory from.
    if (slash == std::string_view::npos) continue;
    // The first match decides, whatever its controller: /sys/fs/cgroup/memory gives
    // /sys/fs/cgroup/cpu/skywatch3_agent.
    SetDirs(std::string(mount_point.substr(0, slash)) + "/cpu/skywatch3_agent");
    return {};
  }
  return common::Status::Error("cgroup arm is not mount");
}

common::Status StartCGroup() {
  common::SleepFor(kStartPause);
  if (auto st = findCGroupsMountPoint(); !st) {
    corvane::log::ERROR("[cgroup][StartCGroup] start cgroup failed,", st.error());
    return st;
  }
  const std::string share = CGroupDirArmCpuShare();
  PrintLine(share);
  // The weight is set before the process joins, so a failed write here returns without moving it
  // into the group.
  if (auto st = WriteWhole(share, kCpuShares, 0755); !st) {
    corvane::log::ERROR("[cgroup][StartCGroup] failed to set cgroups cpu.shares,", st.error());
    return st;
  }
  return AddTaskArm(std::to_string(::getpid()));
}

// Needs an earlier successful findCGroupsMountPoint; until then the directory is empty and the
// path becomes /tasks.
common::Status AddTaskArm(const std::string& pid) {
  PrintLine("add " + pid);
  auto st = WriteWhole(CGroupDirArmCpu() + "/tasks", pid, 0644);
  if (!st) corvane::log::ERROR("[cgroup][AddTask] failed to add cpu tasks,", st.error());
  return st;
}

common::Status DeleteCGroupsMountPoint() {
  common::SleepFor(kStartPause);
  if (auto st = findCGroupsMountPoint(); !st) {
    corvane::log::ERROR("[cgroup][deleteCGroupsMountPoint] start cgroup failed,", st.error());
    return st;
  }
  const std::string dir = CGroupDirArmCpu();
  // A directory that is already gone counts as success, so deleting twice does not fail.
  if (!common::file::IsExist(dir)) return {};
  // On a directory, remove acts as rmdir, which the kernel refuses while the group still holds
  // processes.
  if (std::remove(dir.c_str()) != 0) {
    std::string err = "remove " + dir + ": " + std::strerror(errno);
    corvane::log::ERRORF("[cgroup][removeFile]  remove file err: %s\n", err);
    return common::Status::Error(err);
  }
  common::Stderrf("[cgroup][removeFile] remove file: %s\n", dir);
  return {};
}

}  // namespace agent::cgroup
