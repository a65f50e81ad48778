// `zephan-inspect --run`: an author's own builds run in the installed host without touching an
// installed file. A private folder gets a copy of the host executable, links to its libraries
// and to every other installed plug-in, and a copy of each of the author's files under the
// plug-in name it stands in for; the host runs there until it is closed, and the folder goes
// with it.
#pragma once

#include <string>
#include <vector>

// The plug-in name `file` takes: `as` when given, else its own name when it is one the host
// loads, else the native plug-in's. Empty (with *problem set) when `as` is no such name.
std::string PluginNameFor(const std::string &file, const std::string &as, std::string *problem);

// An author's file and the plug-in name it takes in the private host.
struct StandIn {
  std::string file;
  std::string pluginName;
};

// Runs the installed host in `hostFolder` with the stand-ins; the host's exit code, or -1 with
// *problem set when the private folder could not be laid out or two files take one name.
int RunPrivately(const std::string &hostFolder, const std::vector<StandIn> &standIns,
                 const std::vector<std::string> &hostArgs, std::string *problem);
