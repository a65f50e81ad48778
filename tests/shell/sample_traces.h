// Reads what the host's fixture plug-ins and message boxes wrote on the debug output channel.
#ifndef SORVELA_TESTS_SHELL_SAMPLE_TRACES_H
#define SORVELA_TESTS_SHELL_SAMPLE_TRACES_H

#include <string>
#include <vector>

// One line "sample <source> <event> tid=<n>[ <detail>]".
struct SampleTraceLine {
  std::string source;
  std::string event;
  unsigned long tid = 0;
  std::string detail;
};

std::vector<SampleTraceLine> ParseSampleTraces(const std::vector<std::string> &lines);

// The message boxes the host showed, as "caption: text" lines.
std::vector<std::string> MessageBoxLines(const std::vector<std::string> &lines);

// What the single-instance base said on the debug output channel ("single instance: ...").
std::vector<std::string> SingleInstanceLines(const std::vector<std::string> &lines);

// The sources that traced `event`, in the order of their lines.
std::vector<std::string> SourcesOf(const std::vector<SampleTraceLine> &traces, const std::string &event);

// Position of the first trace of `source` and `event`, or -1.
int IndexOf(const std::vector<SampleTraceLine> &traces, const std::string &source, const std::string &event);

// A command line as the main-window module received it.
struct Delivery {
  std::string args;  // "args=[arg1][arg2]..."
  bool windowVisible = false;
  unsigned long tid = 0;
};

// The command lines delivered to the main-window module, in delivery order.
std::vector<Delivery> DeliveredCommandLines(const std::vector<SampleTraceLine> &traces);

// The detail "args=[a][b]" as the main-window module writes it for the argument list `args`.
std::string ArgsDetail(const std::vector<std::string> &args);

// True for a line that satisfies "sample <source> <event> ...".
bool IsTrace(const std::string &line, const std::string &source, const std::string &event);

#endif
