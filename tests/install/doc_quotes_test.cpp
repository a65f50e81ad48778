// The guides in docs/ quote real source files instead of pasting code. A quote is a marker line
//   <!-- quote <file> from "<first line>" to "<last line>" -->
// followed by a fenced block, which must equal the lines of <file> from the first line that
// contains <first line> through the next line that contains <last line> (a leading "^" asks
// for the line to start with the rest). Here every quote is checked against its source, and
// the sources quoted are files the author kit installs, so a reader has what the guide shows.
#include <gtest/gtest.h>

#include <sorvela/core.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReadLines(const fs::path &file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Matches(const std::string &line, const std::string &pattern) {
  if (!pattern.empty() && pattern[0] == '^') return line.rfind(pattern.substr(1), 0) == 0;
  return line.find(pattern) != std::string::npos;
}

std::optional<std::vector<std::string>> Region(const std::vector<std::string> &lines, const std::string &from,
                                               const std::string &to) {
  for (size_t first = 0; first < lines.size(); ++first) {
    if (!Matches(lines[first], from)) continue;
    for (size_t last = first + 1; last < lines.size(); ++last)
      if (Matches(lines[last], to)) return std::vector<std::string>(lines.begin() + first, lines.begin() + last + 1);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

struct Quote {
  std::string where;  // "<doc>:<line>"
  std::string file, from, to;
  std::optional<std::vector<std::string>> block;  // none when no fenced block follows
};

std::vector<Quote> QuotesIn(const fs::path &doc) {
  static const std::regex marker(R"re(^<!-- quote (\S+) from "(.*)" to "(.*)" -->$)re");
  const std::vector<std::string> lines = ReadLines(doc);
  std::vector<Quote> quotes;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, marker)) continue;
    Quote quote{doc.filename().string() + ":" + std::to_string(i + 1), m[1], m[2], m[3], std::nullopt};
    if (i + 1 < lines.size() && lines[i + 1].rfind("```", 0) == 0) {
      std::vector<std::string> block;
      size_t end = i + 2;
      while (end < lines.size() && lines[end] != "```") block.push_back(lines[end++]);
      if (end < lines.size()) quote.block = block;
    }
    quotes.push_back(quote);
  }
  return quotes;
}

TEST(DocQuotes, EveryQuoteMatchesTheSourceItComesFrom) {
  const fs::path root = SORVELA_SOURCE_DIR;
  size_t checked = 0;
  for (const char *doc : {"docs/plugin-authors.md", "docs/module-authors.md"}) {
    const std::vector<Quote> quotes = QuotesIn(root / doc);
    EXPECT_FALSE(quotes.empty()) << doc << " quotes nothing";
    for (const Quote &quote : quotes) {
      SCOPED_TRACE(quote.where + " quotes " + quote.file);
      ASSERT_TRUE(quote.block.has_value()) << "no closed fenced block after the marker";
      ASSERT_TRUE(fs::is_regular_file(root / quote.file));
      const auto region = Region(ReadLines(root / quote.file), quote.from, quote.to);
      ASSERT_TRUE(region.has_value()) << "no lines from \"" << quote.from << "\" to \"" << quote.to << "\"";
      EXPECT_EQ(Joined(*quote.block), Joined(*region)) << "the source reads now:\n" << Joined(*region);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

// Where the kit's files come from in the tree: the installed example, the public headers.
const char *const kInstalledSources[] = {"examples/out-of-tree/", "include/sorvela/", "forms/include/sorvela/"};

TEST(DocQuotes, QuoteOnlyWhatTheKitInstalls) {
  for (const char *doc : {"docs/plugin-authors.md", "docs/module-authors.md"})
    for (const Quote &quote : QuotesIn(fs::path(SORVELA_SOURCE_DIR) / doc)) {
      const bool installed = std::any_of(std::begin(kInstalledSources), std::end(kInstalledSources),
                                         [&](const char *root) { return quote.file.rfind(root, 0) == 0; });
      EXPECT_TRUE(installed) << quote.where << " quotes " << quote.file << ", which the kit does not install";
    }
}

// The installed example shows the whole table: every slot that holds a function is called
// somewhere in it, as "->Slot(".
TEST(InstalledExample, UsesEverySlotOfTheFunctionTable) {
  const fs::path root = SORVELA_SOURCE_DIR;
  std::string table;
  bool inTable = false;
  for (const std::string &line : ReadLines(root / "include/sorvela/core.h")) {
    if (line.rfind("typedef struct PLUGINLINK {", 0) == 0) inTable = true;
    if (inTable) table += line + "\n";
    if (inTable && line.rfind("} PLUGINLINK;", 0) == 0) break;
  }
  static const std::regex slot(R"re(\(\*(\w+)\)\()re");
  std::vector<std::string> slots;
  for (std::sregex_iterator it(table.begin(), table.end(), slot), end; it != end; ++it) slots.push_back((*it)[1]);
  ASSERT_EQ(slots.size(), SORVELA_PLUGINLINK_SLOTS - 2u) << "every slot but the two empty ones:\n" << table;
  std::string example;
  for (const auto &entry : fs::directory_iterator(root / "examples/out-of-tree"))
    example += Joined(ReadLines(entry.path()));
  for (const std::string &name : slots)
    EXPECT_NE(example.find("->" + name + "("), std::string::npos) << "the example never calls " << name;
}

}  // namespace
