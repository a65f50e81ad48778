// The trace writer on its own: names from plug-ins written as valid JSON whatever their bytes,
// a thread's full buffer written while the thread runs (the file valid after it), an ended
// thread's records written when another thread takes its buffer, and everything written out on
// request.
#include "core/trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/json_value.h"

namespace {

using sorvela::testing::JsonValue;
using sorvela::testing::ParseJson;

const std::string &TraceFile() {
  static const std::string path = [] {
    // In the test's own build folder: a shared temporary folder is written by every build's run.
    const std::string file = (std::filesystem::current_path() / "trace_writer_test.json").string();
    StartTrace(file.c_str());
    return file;
  }();
  return path;
}

// The trace's events, after checking that the file is valid JSON.
std::vector<JsonValue> EventsInTheFile() {
  std::ifstream in(TraceFile(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::optional<JsonValue> trace = ParseJson(text.str(), &error);
  EXPECT_TRUE(trace) << error;
  const JsonValue *list = trace ? trace->Find("traceEvents") : nullptr;
  return list ? list->items : std::vector<JsonValue>{};
}

size_t CountNamed(const std::vector<JsonValue> &events, const std::string &name) {
  size_t count = 0;
  for (const JsonValue &e : events) count += e.TextOf("name") == name;
  return count;
}

TEST(TraceWriterTest, NamesOfAnyBytesStayValidJson) {
  TraceFile();
  ASSERT_TRUE(TraceOn());
  struct Case {
    const char *name;
    const char *written;  // as a JSON reader gives it back
  };
  const Case cases[] = {
      {"plain/Name", "plain/Name"},
      {"quote\" backslash\\ tab\t newline\n", "quote\" backslash\\ tab\t newline\n"},
      {"control \x01\x1f", "control \x01\x1f"},
      {"UTF-8 \xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x9e", "UTF-8 \xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x9e"},
      {"bad \xff lead", "bad \xef\xbf\xbd lead"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  // On a thread of its own, whose end writes its buffer.
  std::thread([&] {
    for (const Case &c : cases) {
      TraceBegin(TraceCategory::kService, c.name, TraceInternedFile("plugins/\"odd\".dll"));
      TraceEnds(1);
    }
  }).join();
  // An ended thread's records wait for the exit or for the next thread that takes its buffer.
  WriteTraceOut();
  const std::vector<JsonValue> events = EventsInTheFile();
  for (const Case &c : cases) {
    EXPECT_EQ(CountNamed(events, c.written), 1u) << c.name;
  }
  size_t withFile = 0;
  for (const JsonValue &e : events)
    if (const JsonValue *args = e.Find("args")) withFile += args->TextOf("file") == "plugins/\"odd\".dll";
  EXPECT_EQ(withFile, std::size(cases));
}

TEST(TraceWriterTest, LongNamesAreCutNotSpilled) {
  const std::string name(300, 'n');
  std::thread([&] {
    TraceBegin(TraceCategory::kEvent, name.c_str(), nullptr);
    TraceEnds(1);
  }).join();
  WriteTraceOut();
  EXPECT_EQ(CountNamed(EventsInTheFile(), std::string(79, 'n')), 1u);
}

TEST(TraceWriterTest, AFullBufferIsWrittenWhileItsThreadRunsAndTheRestOnRequest) {
  constexpr int kSlices = 3000;  // more records than one buffer holds
  std::atomic<bool> done{false}, release{false};
  std::thread worker([&] {
    for (int i = 0; i < kSlices; i++) {
      TraceBegin(TraceCategory::kService, "Buffer/Filler", nullptr);
      TraceEnds(1);
    }
    done = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The thread still runs: only what its full buffer held is in the file, which is valid.
  const size_t whileRunning = CountNamed(EventsInTheFile(), "Buffer/Filler");
  EXPECT_GT(whileRunning, 0u);
  EXPECT_LT(whileRunning, size_t(kSlices));
  WriteTraceOut();
  EXPECT_EQ(CountNamed(EventsInTheFile(), "Buffer/Filler"), size_t(kSlices));
  // Written once: neither another request nor the next thread that takes the buffer writes its
  // records again.
  release = true;
  worker.join();
  WriteTraceOut();
  std::thread([] { TraceEnds(1); }).join();
  WriteTraceOut();
  EXPECT_EQ(CountNamed(EventsInTheFile(), "Buffer/Filler"), size_t(kSlices));
}

TEST(TraceWriterTest, AnEndedThreadsRecordsGoOutWhenTheNextThreadTakesItsBuffer) {
  std::thread([] {
    TraceBegin(TraceCategory::kService, "Ended/Thread", nullptr);
    TraceEnds(1);
  }).join();
  // The buffer is free once the system counts the thread as ended, which may come a little
  // after the join has returned: the next thread may find it still taken.
  for (int attempt = 0; attempt < 200 && CountNamed(EventsInTheFile(), "Ended/Thread") == 0; attempt++) {
    std::thread([] { TraceEnds(1); }).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(CountNamed(EventsInTheFile(), "Ended/Thread"), 1u);
}

}  // namespace
