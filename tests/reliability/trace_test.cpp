// The trace of a real host run (SORVELA_TRACE): a file that parses as JSON and holds the slices
// of the calls, notifications and subscribers with their plug-in files, the flows of hand-overs
// to the main thread, threads, idle passes, wait-table wake-ups and module loads; and one that
// stays readable when the host ends by force.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "tests/common/json_value.h"
#ifdef _WIN32
#  include "running_host_win.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sorvela::testing::JsonValue;
using sorvela::testing::ParseJson;

struct TraceEvent {
  std::string phase, name, category, file;
  std::string threadName;  // of a thread's name record
  double tid = 0, ts = 0, flow = 0;
};

// The end of what the host said, where a failure to end shows.
std::string LastLines(const std::vector<std::string> &lines) {
  std::string text;
  for (size_t i = lines.size() > 25 ? lines.size() - 25 : 0; i < lines.size(); i++) text += lines[i] + "\n";
  return text;
}

std::string TracePath(const std::string &name) {
  return (std::filesystem::path(ElsewhereDirectory()) / (name + ".trace.json")).string();
}

std::vector<std::pair<std::string, std::string>> TracingTo(const std::string &path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return {{"SORVELA_TRACE", path}};
}

// The events of the trace file, which must be valid JSON with a trace-event array; in file order.
std::vector<TraceEvent> ReadTrace(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const std::optional<JsonValue> trace = ParseJson(text.str(), &error);
  EXPECT_TRUE(trace) << path << ": " << error << "\n" << text.str().substr(0, 2000);
  std::vector<TraceEvent> events;
  const JsonValue *list = trace ? trace->Find("traceEvents") : nullptr;
  EXPECT_TRUE(list && list->kind == JsonValue::Kind::kArray) << path;
  if (!list) return events;
  for (const JsonValue &item : list->items) {
    TraceEvent event;
    event.phase = item.TextOf("ph");
    event.name = item.TextOf("name");
    event.category = item.TextOf("cat");
    if (const JsonValue *args = item.Find("args")) {
      event.file = args->TextOf("file");
      event.threadName = args->TextOf("name");
    }
    for (auto [key, field] : {std::pair{"tid", &event.tid}, {"ts", &event.ts}, {"id", &event.flow}})
      if (const JsonValue *number = item.Find(key)) *field = number->number;
    EXPECT_FALSE(event.phase.empty()) << "an event without a phase in " << path;
    EXPECT_TRUE(item.Find("pid") && item.Find("tid") && item.Find("ts")) << "an event without pid, tid or ts";
    events.push_back(event);
  }
  return events;
}

// The file name at the end of a path written with either separator.
std::string FileName(const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); }

bool HasSlice(const std::vector<TraceEvent> &events, const std::string &category, const std::string &name,
              const std::string &file) {
  return std::any_of(events.begin(), events.end(), [&](const TraceEvent &e) {
    std::string named = e.name;  // a load's slice is named by its path, whatever the separator
    std::replace(named.begin(), named.end(), '\\', '/');
    return e.phase == "B" && e.category == category && named == name && FileName(e.file) == file;
  });
}

double MainThreadOf(const std::vector<TraceEvent> &events) {
  for (const TraceEvent &e : events)
    if (e.phase == "M" && e.name == "thread_name" && e.threadName == "main thread") return e.tid;
  ADD_FAILURE() << "no thread is named the main thread";
  return -1;
}

// Begin and end pair up on every thread, in time order, and nothing ends that did not begin.
void ExpectSlicesNest(const std::vector<TraceEvent> &events) {
  std::map<double, int> open;
  std::map<double, double> last;
  for (const TraceEvent &e : events) {
    EXPECT_GE(e.ts, last[e.tid]) << "thread " << e.tid << " goes back in time";
    last[e.tid] = e.ts;
    if (e.phase == "B") ++open[e.tid];
    if (e.phase == "E") {
      EXPECT_GE(--open[e.tid], 0) << "thread " << e.tid << " ends a slice it never began";
    }
  }
  for (const auto &[tid, count] : open) EXPECT_EQ(count, 0) << "thread " << tid << " leaves slices open";
}

TEST(TraceTest, ARunHoldsTheSlicesAndFlowsOfWhatRan) {
  const std::string path = TracePath("run");
  HostProcess host(HostIn("trace_run"), {"call=start"}, ElsewhereDirectory(), TracingTo(path));
  for (const char *line : {"sample voicecore OnRing ", "sample shellpanel ModulesLoaded2 "})
    ASSERT_TRUE(host.WaitForLine([&](const std::string &l) { return l.starts_with(line); }, kStartBound))
        << line << testing::PrintToString(host.Lines());
  HostProcess quit(HostIn("trace_run"), {"call=start", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(quit.WaitForExit(kExitBound), 0);
  ASSERT_EQ(host.WaitForExit(kExitBound), 0) << LastLines(host.Lines());

  const std::vector<TraceEvent> events = ReadTrace(path);
  ExpectSlicesNest(events);
  const double mainThread = MainThreadOf(events);
  struct Slice {
    const char *category, *name, *file;
  };
  const Slice slices[] = {
      {"service", "Chat/Send", "Chat.dll"},
      {"service", "Voicecore/Dial", "_voicecore.dll"},
      {"event", "Sorvela/System/ModulesLoaded", ""},
      {"subscriber", "Sorvela/System/ModulesLoaded", "shellpanel.dll"},
      {"subscriber", "Sorvela/System/ModulesLoaded", "Chat.dll"},
      {"subscriber", "Voicecore/Incoming", "Answering.dll"},
      {"wait-table service", "Voicecore/OnRing", "_voicecore.dll"},
      {"load", "plugins/_voicecore.dll", "_voicecore.dll"},
      {"module start", "plugins/Camera.dll", "Camera.dll"},
      {"thread function", "thread function", "Telecopy.dll"},
      {"idle", "idle pass", ""},
  };
  for (const Slice &s : slices)
    EXPECT_TRUE(HasSlice(events, s.category, s.name, s.file)) << s.category << " " << s.name;
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const TraceEvent &e) {
    return e.phase == "i" && e.category == "wait table" && e.name == "Voicecore/OnRing" && e.tid == mainThread;
  })) << "the wake-up of the ring's wait-table entry";
  for (const char *moment : {"thread start", "thread end"})
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const TraceEvent &e) {
      return e.phase == "i" && e.name == moment;
    })) << moment;

  // Telecopy's worker calls a service through the main thread: a flow there, and one back.
  std::map<double, std::vector<const TraceEvent *>> flows;
  for (const TraceEvent &e : events)
    if (e.phase == "s" || e.phase == "f") flows[e.flow].push_back(&e);
  std::set<double> askers;
  for (const auto &[id, ends] : flows) {
    ASSERT_EQ(ends.size(), 2u) << "flow " << id << " has one start and one finish";
    const TraceEvent &start = *(ends[0]->phase == "s" ? ends[0] : ends[1]);
    const TraceEvent &finish = *(ends[0]->phase == "f" ? ends[0] : ends[1]);
    EXPECT_NE(start.tid, finish.tid) << "flow " << id << " crosses threads";
    EXPECT_LE(start.ts, finish.ts) << "flow " << id << " goes forward in time";
    if (finish.tid == mainThread) askers.insert(start.tid);
    if (start.tid == mainThread) {
      EXPECT_TRUE(askers.count(finish.tid)) << "the flow back goes to an asker";
    }
  }
  EXPECT_FALSE(askers.empty()) << "no hand-over to the main thread";
}

// Killed with no chance to write anything more: what was written is still a valid trace, and
// holds the records of a registered thread that had ended (its buffer goes out as it leaves the
// registry).
TEST(TraceTest, StaysValidWhenTheHostIsKilled) {
  const std::string path = TracePath("killed");
  HostProcess host(HostIn("trace_killed"), {"call=start"}, ElsewhereDirectory(), TracingTo(path));
  ASSERT_TRUE(host.WaitForLine([](const std::string &l) { return l.starts_with("sample shellpanel ModulesLoaded2 "); },
                               kStartBound));
  HostProcess quit(HostIn("trace_killed"), {"call=start", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(quit.WaitForExit(kExitBound), 0);
  // Telecopy's worker is a registered thread: once it has left the registry its records are in
  // the file, while the host still shuts down.
  ASSERT_TRUE(host.WaitForLine([](const std::string &l) { return l.starts_with("sample Telecopy WorkerStopped "); },
                               kExitBound));
  const auto deadline = std::chrono::steady_clock::now() + kExitBound;
  do {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("Telecopy.dll\"}}") != std::string::npos && text.find("thread end") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
#ifdef _WIN32
  host.Terminate(9);
#else
  host.Signal(SIGKILL);
#endif
  host.WaitForExit(kExitBound);
  const std::vector<TraceEvent> events = ReadTrace(path);
  EXPECT_TRUE(HasSlice(events, "thread function", "thread function", "Telecopy.dll"))
      << "the ended registered thread's records are in the file";
}

// An exit request as the platform's users make it: a signal, or the end of the session.
void RequestExit(HostProcess &host) {
#ifdef _WIN32
  EndSessionOf(host.ProcessId(), ENDSESSION_LOGOFF, std::chrono::seconds(5), std::chrono::seconds(5));
#else
  host.Signal(SIGTERM);
#endif
}

// A hang that an exit request cannot end: the host ends itself by force, and the trace it leaves
// shows the call that holds the main thread, begun and never ended.
TEST(TraceTest, AHangEndedByForceLeavesTheHeldCallInTheTrace) {
  const std::string path = TracePath("hang");
  HostProcess host(HostIn("trace_hang"), {"call=start"}, ElsewhereDirectory(), TracingTo(path));
  ASSERT_TRUE(host.WaitForLine([](const std::string &l) { return l.find("misbehaving Holding") != std::string::npos; },
                               kStartBound))
      << testing::PrintToString(host.Lines());
  RequestExit(host);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  const std::vector<TraceEvent> events = ReadTrace(path);
  const double mainThread = MainThreadOf(events);
  int open = 0;
  const TraceEvent *held = nullptr;
  for (const TraceEvent &e : events) {
    if (e.tid != mainThread) continue;
    if (e.phase == "B") ++open, held = &e;
    if (e.phase == "E") --open;
  }
  ASSERT_NE(held, nullptr);
  EXPECT_GT(open, 0) << "the held call never ended";
  EXPECT_TRUE(HasSlice(events, "service", "Hang/Stuck", "_voicecore.dll"));
}

}  // namespace
