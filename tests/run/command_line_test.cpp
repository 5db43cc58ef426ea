#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

std::optional<CommandLine> parse(const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  return parseCommandLine(views);
}

TEST(CommandLine, FillsPathsAndSwitchesByNameAliasAndPlace) {
  struct Row {
    std::vector<std::string> words;
    std::string revisionPath, target, proto;
    bool incBuild, incRevision, incVersion, verbose;
  };
  const Row rows[] = {
      {{"RV=x.rev", "IB", "VERBOSE"}, "x.rev", "", "", true, false, false, true},
      {{"revfile", "x.rev", "incbuild", "debug"}, "x.rev", "", "", true, false, false, true},
      {{"x.rev", "t.h", "p.proto", "IR", "IV"}, "x.rev", "t.h", "p.proto", false, true, true, false},
      {{"PROTO=p", "x.rev", "t"}, "x.rev", "t", "p", false, false, false, false},
      {{"TaRgEt", "t", "Rv", "x.rev", "INCREVISION"}, "x.rev", "t", "", false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const auto commandLine = parse(row.words);
    ASSERT_TRUE(commandLine);
    EXPECT_EQ(commandLine->revisionPath, row.revisionPath);
    EXPECT_EQ(commandLine->info.target, row.target);
    EXPECT_EQ(commandLine->info.proto, row.proto);
    EXPECT_EQ(commandLine->info.incBuild, row.incBuild);
    EXPECT_EQ(commandLine->info.incRevision, row.incRevision);
    EXPECT_EQ(commandLine->info.incVersion, row.incVersion);
    EXPECT_EQ(commandLine->verbose, row.verbose);
    EXPECT_EQ(commandLine->info.build, 0);
  }
}

TEST(CommandLine, RejectsWordsThatDoNotFitTheTemplate) {
  const std::vector<std::vector<std::string>> rejected = {
      {},                             // REVFILE is required
      {"VERBOSE"},                    // a switch alone is no revision file
      {"a", "b", "c", "d"},           // more words than text items
      {"x.rev", "TARGET"},            // a name without its value
      {"x.rev", "IB=1"},              // a value given to a switch
      {"x.rev", "TARGET=a", "TARGET=b"},
  };
  for (const auto& words : rejected) {
    EXPECT_FALSE(parse(words)) << ::testing::PrintToString(words);
  }
}

TEST(CommandLine, KeepsLongPathsWhole) {
  const std::string longPath(1500, 'p');
  const auto commandLine = parse({"x.rev", "TARGET=" + longPath, "PROTO", longPath});
  ASSERT_TRUE(commandLine);
  EXPECT_EQ(commandLine->info.target, longPath);
  EXPECT_EQ(commandLine->info.proto, longPath);
}

TEST(CommandLine, TemplateIsMadeOfTheItems) {
  EXPECT_EQ(commandTemplate,
            "RV=REVFILE/A,TARGET,PROTO,IB=INCBUILD/S,IR=INCREVISION/S,IV=INCVERSION/S,VERBOSE=DEBUG/S");
}

TEST(CommandLine, RecognisesHelpAndVersionOnlyAsTheSingleWord) {
  const auto request = [](std::vector<std::string_view> words) { return infoRequest(words); };
  EXPECT_EQ(request({"?"}), InfoRequest::commandTemplate);
  EXPECT_EQ(request({"-h"}), InfoRequest::help);
  EXPECT_EQ(request({"--help"}), InfoRequest::help);
  EXPECT_EQ(request({"--version"}), InfoRequest::version);
  EXPECT_EQ(request({"x.rev", "--help"}), InfoRequest::none);
  EXPECT_EQ(request({}), InfoRequest::none);
}

}  // namespace
}  // namespace quillet
