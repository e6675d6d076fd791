/*
 * Finds threads of other programs by walking /proc: each thread's stat line gives its policy and
 * level, and for real-time threads the status file gives the processors they may run on. Those
 * that pass the level and processor test, and do not descend from this process, are kept. The
 * watch repeats that walk on a thread of its own and gathers what it finds in a list shared under
 * a mutex, which Finish turns into text after joining the thread.
 */
#include "testing/ForeignRealTimeThreads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/base/FileDescriptor.h"

namespace tessaro_testing {
namespace {

// The fields of a stat line after the name, numbered from the state (field 3).
constexpr std::size_t kFirstFieldAfterName = 3;
constexpr std::size_t kParentField = 4;
constexpr std::size_t kRealTimePriorityField = 40;
constexpr std::size_t kPolicyField = 41;

struct StatLine {
  std::string name;
  std::vector<std::string> fields;  // from the state on

  // Takes the field's number in the whole line, so the parent, field 4, is fields[1]. A field the
  // line lacks comes back empty, which ToInt makes -1, a value that matches no real-time policy.
  const std::string& Field(std::size_t number) const {
    static const std::string kNone;
    const std::size_t at = number - kFirstFieldAfterName;
    return at < fields.size() ? fields[at] : kNone;
  }
};

// A small /proc file whole; none when it has gone. Plain reads: a watch
// reads every thread's files ten times a second.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  const platform::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsValid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  // A failing read ends the loop as the end of the file does. A thread that goes after the open
  // can thus leave the text empty, and ReadStat then gives none because it finds no parentheses.
  for (ssize_t got; (got = read(file.Get(), buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
  return text;
}

std::optional<StatLine> ReadStat(const std::string& path) {
  const auto line = ReadSmallFile(path);
  if (!line) return std::nullopt;
  // The name may hold spaces and parentheses of its own; it ends at the last one.
  const auto open = line->find('(');
  const auto close = line->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // From "815 (a (b) c) S 812 ..." the name is "a (b) c", fields[0] is "S" and fields[1] is "812".
  StatLine stat{line->substr(open + 1, close - open - 1), {}};
  std::istringstream rest(line->substr(close + 1));
  for (std::string field; rest >> field;) stat.fields.push_back(field);
  return stat;
}

// The numbered entries of a /proc folder.
std::vector<pid_t> NumberedEntries(const std::string& folder) {
  std::vector<pid_t> numbers;
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(folder.c_str()), closedir);
  if (!directory) return numbers;
  while (const dirent* entry = readdir(directory.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" parse as 0, and a name with anything after its digits fails the end
    // check.
    if (number > 0 && *end == '\0') numbers.push_back(pid_t(number));
  }
  return numbers;
}

int ToInt(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    return -1;
  }
}

// Whether `pid` is this process or a program it started, at any depth.
bool OfThisProcess(pid_t pid) {
  const pid_t self = getpid();
  // Climbs from parent to parent until it meets this process. It gives up at process 1, at a
  // parent that cannot be read (-1), or after 64 steps, so the climb always ends.
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    if (pid == self) return true;
    const auto stat = ReadStat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    pid = ToInt(stat->Field(kParentField));
  }
  return false;
}

std::string PolicyName(int policy) { return policy == SCHED_RR ? "RR" : "FIFO"; }

std::string ProcessorsText(const std::vector<int>& processors) {
  std::string text;
  for (int processor : processors) {
    if (!text.empty()) text += ',';
    text += std::to_string(processor);
  }
  return text;
}

}  // namespace

bool MayHoldUpTheRoadUnseen(const TaskSchedule& task, const std::vector<int>& roadProcessors, UnseenLevels levels) {
  if (task.policy != SCHED_FIFO && task.policy != SCHED_RR) return false;
  // With lowest 80 and floor 90, levels 80 to 89 pass and 90 does not.
  if (task.priority < levels.lowest || task.priority >= levels.floor) return false;
  return std::any_of(task.processors.begin(), task.processors.end(), [&](int processor) {
    return std::find(roadProcessors.begin(), roadProcessors.end(), processor) != roadProcessors.end();
  });
}

std::vector<int> ParseProcessorList(const std::string& list) {
  std::vector<int> processors;
  std::istringstream in(list);
  for (std::string range; std::getline(in, range, ',');) {
    const auto dash = range.find('-');
    const int first = ToInt(range.substr(0, dash));
    const int last = dash == std::string::npos ? first : ToInt(range.substr(dash + 1));
    // Skips only the range that is malformed or out of bounds and keeps the others; the upper
    // bound also limits how far the loop below can run. "2-4,7" gives 2, 3, 4 and 7.
    if (first < 0 || last < first || last >= CPU_SETSIZE) continue;
    for (int processor = first; processor <= last; ++processor) processors.push_back(processor);
  }
  return processors;
}

std::optional<TaskSchedule> ReadTaskSchedule(pid_t pid, pid_t tid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  const auto stat = ReadStat(task + "/stat");
  if (!stat) return std::nullopt;
  TaskSchedule schedule{pid, tid, stat->name, ToInt(stat->Field(kPolicyField)),
                        ToInt(stat->Field(kRealTimePriorityField)), {}};
  if (schedule.policy != SCHED_FIFO && schedule.policy != SCHED_RR) return schedule;
  const auto status = ReadSmallFile(task + "/status");
  // The leading newline ties the match to the start of a line. The blank after the colon stays in
  // the text cut out below, where std::stoi skips it.
  constexpr std::string_view kAllowed = "\nCpus_allowed_list:";
  if (const auto at = status ? status->find(kAllowed) : std::string::npos; at != std::string::npos) {
    const auto from = at + kAllowed.size();
    schedule.processors = ParseProcessorList(status->substr(from, status->find('\n', from) - from));
  }
  return schedule;
}

std::vector<TaskSchedule> ForeignRealTimeThreads(const std::vector<int>& roadProcessors, UnseenLevels levels) {
  std::vector<TaskSchedule> found;
  for (const pid_t pid : NumberedEntries("/proc")) {
    for (const pid_t tid : NumberedEntries("/proc/" + std::to_string(pid) + "/task")) {
      auto task = ReadTaskSchedule(pid, tid);
      // The ancestry check comes last because it reads a stat file for each step up, and few
      // threads get that far.
      if (task && MayHoldUpTheRoadUnseen(*task, roadProcessors, levels) && !OfThisProcess(pid)) {
        found.push_back(std::move(*task));
      }
    }
  }
  return found;
}

ForeignRealTimeWatch::ForeignRealTimeWatch(std::vector<int> roadProcessors, UnseenLevels levels)
    : roadProcessors_(std::move(roadProcessors)), levels_(levels) {
  // The first look is done before the thread exists, so threads already there are recorded by the
  // time the constructor returns.
  Look();
  watching_ = std::thread([this] { Watch(); });
}

ForeignRealTimeWatch::~ForeignRealTimeWatch() { Finish(); }

void ForeignRealTimeWatch::Watch() {
  std::unique_lock lock(mutex_);
  while (!finishing_.wait_for(lock, kLookInterval, [this] { return finished_; })) {
    // Look takes the same mutex, so holding it here would deadlock. Being unlocked during the walk
    // also lets Finish set its flag meanwhile, which the next wait checks before sleeping.
    lock.unlock();
    Look();
    lock.lock();
  }
}

void ForeignRealTimeWatch::Look() {
  for (const TaskSchedule& task : ForeignRealTimeThreads(roadProcessors_, levels_)) {
    std::lock_guard hold(mutex_);
    // A thread is known by its process and thread numbers together, so one seen in many looks gets
    // one line, with the schedule it had when first seen.
    const bool known = std::any_of(seen_.begin(), seen_.end(), [&](const TaskSchedule& seen) {
      return seen.pid == task.pid && seen.tid == task.tid;
    });
    if (!known) seen_.push_back(task);
  }
}

std::vector<std::string> ForeignRealTimeWatch::Finish() {
  // Once joined, the thread is no longer joinable, so a later call, such as the destructor's,
  // skips the ending and only builds the lines again.
  if (watching_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finishing_.notify_all();
    watching_.join();
    Look();
  }
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const TaskSchedule& task : seen_) {
    // Names only the processors shared with the road: a thread allowed on 0 to 3 beside a road on
    // 2, 3 and 4 is listed with "2,3".
    std::vector<int> shared;
    for (int processor : task.processors) {
      if (std::find(roadProcessors_.begin(), roadProcessors_.end(), processor) != roadProcessors_.end()) {
        shared.push_back(processor);
      }
    }
    lines.push_back(task.name + " (process " + std::to_string(task.pid) + ", thread " + std::to_string(task.tid) +
                    ") at " + PolicyName(task.policy) + " " + std::to_string(task.priority) +
                    " on the road's processors " + ProcessorsText(shared));
  }
  return lines;
}

}  // namespace tessaro_testing
