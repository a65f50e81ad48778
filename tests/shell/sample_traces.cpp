/*
 * Turns the text lines of a host process into records that tests can compare. ParseSampleTraces
 * comes first; SourcesOf, IndexOf and DeliveredCommandLines work on its result, where a lower
 * index means an earlier line. IsTrace checks a raw line instead, which suits waiting on a process
 * that still runs.
 */
#include "sample_traces.h"

#include <sstream>

namespace {
const std::string kPrefix = "sample ";
const std::string kMessageBoxCaption = std::string(SORVELA_HOST_FILE_NAME) + ": ";
}  // namespace

std::vector<SampleTraceLine> ParseSampleTraces(const std::vector<std::string> &lines) {
  std::vector<SampleTraceLine> traces;
  for (const std::string &line : lines) {
    if (line.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::istringstream in(line.substr(kPrefix.size()));
    SampleTraceLine trace;
    std::string tid;
    if (!(in >> trace.source >> trace.event >> tid) || tid.compare(0, 4, "tid=") != 0) continue;
    trace.tid = std::stoul(tid.substr(4));
    // Takes the rest of the line, spaces included; without a detail it stays empty. "sample Chat
    // Send tid=12 text=a b" gives tid 12 and detail "text=a b".
    std::getline(in >> std::ws, trace.detail);
    traces.push_back(std::move(trace));
  }
  return traces;
}

std::vector<std::string> MessageBoxLines(const std::vector<std::string> &lines) {
  std::vector<std::string> boxes;
  for (const std::string &line : lines)
    if (line.compare(0, kMessageBoxCaption.size(), kMessageBoxCaption) == 0) boxes.push_back(line);
  return boxes;
}

std::vector<std::string> SingleInstanceLines(const std::vector<std::string> &lines) {
  std::vector<std::string> said;
  for (const std::string &line : lines)
    if (line.starts_with("single instance:")) said.push_back(line);
  return said;
}

std::vector<std::string> SourcesOf(const std::vector<SampleTraceLine> &traces, const std::string &event) {
  std::vector<std::string> sources;
  for (const SampleTraceLine &trace : traces)
    if (trace.event == event) sources.push_back(trace.source);
  return sources;
}

int IndexOf(const std::vector<SampleTraceLine> &traces, const std::string &source, const std::string &event) {
  for (size_t i = 0; i < traces.size(); ++i)
    if (traces[i].source == source && traces[i].event == event) return static_cast<int>(i);
  return -1;
}

std::vector<Delivery> DeliveredCommandLines(const std::vector<SampleTraceLine> &traces) {
  const std::string visible = "visible=1 ";
  std::vector<Delivery> delivered;
  for (const SampleTraceLine &trace : traces) {
    if (trace.source != "shellpanel" || trace.event != "CmdLineArgsApply") continue;
    const size_t args = trace.detail.find("args=");
    if (args == std::string::npos) continue;
    // "visible=1 args=[x]" becomes args "args=[x]" with windowVisible true; the flag counts only
    // at the very start of the detail.
    delivered.push_back({trace.detail.substr(args), trace.detail.compare(0, visible.size(), visible) == 0, trace.tid});
  }
  return delivered;
}

// Must match the plug-in's own format, since tests compare the two as text. Brackets keep empty
// arguments visible: "" and "last" give "args=[][last]".
std::string ArgsDetail(const std::vector<std::string> &args) {
  std::string detail = "args=";
  for (const std::string &arg : args) detail += "[" + arg + "]";
  return detail;
}

bool IsTrace(const std::string &line, const std::string &source, const std::string &event) {
  // The 2 counts the spaces after source and event. The last one keeps "ModulesLoaded" from
  // matching a "ModulesLoaded2" line.
  return line.compare(0, kPrefix.size() + source.size() + event.size() + 2, kPrefix + source + " " + event + " ") == 0;
}
