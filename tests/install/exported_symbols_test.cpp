// The shared libraries export exactly the symbols listed in exported/<library>.txt, so that a
// new export, or a lost one, is a decision and not an accident of the build. Instances of the
// standard library's templates, which its headers export, are no part of the list.
#include "staging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Listed(const fs::path &list) {
  std::ifstream in(list);
  std::set<std::string> symbols;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') symbols.insert(line);
  return symbols;
}

// The entity a demangled symbol names, without template arguments, return type or parameters:
// "void std::call_once<...>(...)" names std::call_once, "typeinfo for sorvela::forms::Form"
// names sorvela::forms::Form.
std::string NamedEntity(const std::string &symbol) {
  std::string plain;
  int depth = 0;
  for (const char c : symbol) {
    if (c == '(' && depth == 0) break;
    if (c == '<') ++depth;
    if (depth == 0) plain += c;
    if (c == '>' && depth > 0) --depth;
  }
  return plain.substr(plain.find_last_of(' ') == std::string::npos ? 0 : plain.find_last_of(' ') + 1);
}

bool FromTheStandardLibrary(const std::string &symbol) {
  const std::string entity = NamedEntity(symbol);
  return entity.rfind("std::", 0) == 0 || entity.rfind("__gnu_cxx::", 0) == 0;
}

// nm's lines are "<address> <type> <demangled name>".
std::set<std::string> Exported(const fs::path &library, const fs::path &log) {
  const CommandResult result = RunCommand("nm -D --defined-only --demangle " + Quoted(library), log);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::set<std::string> symbols;
  std::istringstream lines(result.output.substr(result.output.find('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    const size_t type = line.find(' '), name = type == std::string::npos ? type : line.find(' ', type + 1);
    if (name == std::string::npos) continue;
    const std::string symbol = line.substr(name + 1);
    if (!FromTheStandardLibrary(symbol)) symbols.insert(symbol);
  }
  return symbols;
}

std::string Difference(const std::set<std::string> &from, const std::set<std::string> &without) {
  std::string lines;
  for (const std::string &symbol : from)
    if (!without.count(symbol)) lines += "  " + symbol + "\n";
  return lines;
}

TEST(ExportedSymbols, AreExactlyTheListedPublicApi) {
  const fs::path scratch = FreshScratchFolder("exported");
  for (const auto &[library, list] : {std::pair{SORVELA_FORMS_LIBRARY, "libsorvela_forms.txt"},
                                      std::pair{SORVELA_PLATFORM_LIBRARY, "libsorvela_platform.txt"}}) {
    SCOPED_TRACE(library);
    const std::set<std::string> listed = Listed(fs::path(SORVELA_EXPORTED_LISTS) / list);
    ASSERT_FALSE(listed.empty()) << list;
    const std::set<std::string> exported = Exported(library, scratch / "nm.log");
    EXPECT_EQ(Difference(exported, listed), "") << "exported but not listed in tests/install/exported/" << list
                                                << " (list them if they are meant for plug-ins)";
    EXPECT_EQ(Difference(listed, exported), "") << "listed in tests/install/exported/" << list << " but not exported";
  }
}

}  // namespace
