// zephan-inspect: what a plug-in registers in the host, the host's built-ins, and a private run
// of the installed host with an author's own build. See docs/zephan-inspect.1.
#include "inspection.h"
#include "private_run.h"
#include "report.h"

#include <sorvela/core.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zephan-inspect [--json] [FILE]\n"
    "       zephan-inspect --run FILE... [--as NAME] [-- HOST-ARGUMENTS...]\n"
    "Lists what the plug-in or module FILE registers when the host starts it (services, events\n"
    "created and hooked, threads, wait-table entries), or without FILE the host's built-in\n"
    "services and events. --run runs the installed host with each FILE in place of a plug-in.\n";

struct Options {
  bool json = false;
  bool run = false;
  std::vector<std::string> files;
  std::string as;
  std::vector<std::string> hostArgs;
};

// False on a malformed command line, with *problem set (empty for --help).
bool Parse(int argc, char **argv, Options *options, std::string *problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      options->hostArgs.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--help" || arg == "-h") return false;
    if (arg == "--json") {
      options->json = true;
    } else if (arg == "--run") {
      options->run = true;
    } else if (arg == "--as" && i + 1 < argc) {
      options->as = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      *problem = "unknown option " + arg;
      return false;
    } else {
      options->files.push_back(arg);
    }
  }
  if (options->run && options->files.empty()) *problem = "--run needs a FILE";
  if (!options->run && options->files.size() > 1) *problem = "one FILE only";
  if (options->files.size() > 1 && !options->as.empty()) *problem = "--as goes with one FILE only";
  if (!options->run && (!options->as.empty() || !options->hostArgs.empty())) *problem = "--as and -- go with --run";
  if (options->run && options->json) *problem = "--json does not go with --run";
  return problem->empty();
}

int Fail(const std::string &message) {
  std::cerr << "zephan-inspect: " << message << "\n";
  return 1;
}

int Run(const Options &options) {
  std::string problem;
  std::vector<StandIn> standIns;
  for (const std::string &file : options.files) {
    const std::string name = PluginNameFor(file, options.as, &problem);
    if (name.empty()) return Fail(problem);
    standIns.push_back({file, name});
  }
  // The installed host is the file beside this program's own.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return Fail("cannot find the installed host: " + error.message());
  const int exitCode = RunPrivately(self.parent_path().string(), standIns, options.hostArgs, &problem);
  if (exitCode < 0) return Fail(problem);
  return exitCode;
}

int Inspect(const Options &options) {
  // Never a window: a headless core, whatever display the caller has.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const ReportFormat format = options.json ? ReportFormat::kJson : ReportFormat::kText;
  if (options.files.empty()) {
    const host_core::CoreListing builtIns = ListBuiltIns();
    if (builtIns.services.empty()) return Fail("the plug-in core could not start");
    WriteBuiltIns(std::cout, format, builtIns);
    return 0;
  }
  // The host loads by full path; so does this, and the message names the file the same way.
  std::error_code error;
  const std::string &file = options.files.front();
  const std::string path = std::filesystem::absolute(file, error).string();
  const InspectionResult result = InspectPlugin(error ? file : path);
  if (!result.ok) return Fail(result.failure);
  WriteRegistered(std::cout, format, error ? file : path, result.registered);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  std::string problem;
  if (!Parse(argc, argv, &options, &problem)) {
    (problem.empty() ? std::cout : std::cerr) << (problem.empty() ? "" : "zephan-inspect: " + problem + "\n") << kUsage;
    return problem.empty() ? 0 : 2;
  }
  return options.run ? Run(options) : Inspect(options);
}
