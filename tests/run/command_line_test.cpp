/*
 * Feeds lists of words to the command-line parser and its neighbours and checks the paths,
 * switches, defines and failures that come out. Accepted words go through parse, which turns a
 * Failure into an empty optional, and refused ones through failureOf, which flattens the Failure
 * into one comparable string. A TestSystem stands in for the platform and records the names that
 * the parser looks up, which shows when the disk is asked at all. The last tests call
 * asksForValues, switchNear and infoRequest directly, with no system behind them.
 */
#include "run/command_line.h"

#include "failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/test_system.h"

namespace quillet {
namespace {

// A Failure becomes nullopt, so a test that only needs yes or no need not catch anything; other
// exceptions pass through and fail the test. The views point into the caller's words, which must
// therefore outlive any part of the result that still views them.
std::optional<CommandLine> parse(const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  testing::TestSystem system;
  try {
    return parseCommandLine(views, system);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// The failure that the words give, with its subject and, after a second blank, its detail.
std::string failureOf(const std::vector<std::string>& words, platform::System& system) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  try {
    parseCommandLine(views, system);
  } catch (const Failure& failure) {
    const auto code = static_cast<std::uint32_t>(failure.code());
    std::string letters;
    // Takes the code apart from its highest byte down, because it packs four letters into 32 bits:
    // 0x414F5054 gives 0x41, 0x4F, 0x50 and 0x54, which read AOPT. The shift binds tighter than
    // the mask.
    for (int shift = 24; shift >= 0; shift -= 8) letters += static_cast<char>(code >> shift & 0xff);
    return letters + " " + failure.subject() + (failure.detail().empty() ? "" : " " + failure.detail());
  }
  // No code of four letters followed by a blank can equal this, so a row can expect success in the
  // same string column as a failure.
  return "none";
}

// For rows that do not care what was looked up; a test that does passes its own system and reads
// it afterwards.
std::string failureOf(const std::vector<std::string>& words) {
  testing::TestSystem system;
  return failureOf(words, system);
}

TEST(CommandLine, FillsPathsAndSwitchesByNameAliasAndPlace) {
  struct Row {
    std::vector<std::string> words;
    std::string revisionPath, target, proto;
    bool incBuild, incRevision, incVersion, verbose;
  };
  // The rows mix NAME=VALUE, NAME VALUE and bare words, in upper and lower case. Bare words fill
  // the items that no name has taken, in template order: in the fourth row PROTO is named first,
  // so x.rev and t become the revision file and the target.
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
    // Stops here on a refused row, since the lines below dereference the optional.
    ASSERT_TRUE(commandLine);
    EXPECT_EQ(commandLine->paths.revision, row.revisionPath);
    EXPECT_EQ(commandLine->paths.target, row.target);
    EXPECT_EQ(commandLine->paths.proto, row.proto);
    EXPECT_EQ(commandLine->raise.build, row.incBuild);
    EXPECT_EQ(commandLine->raise.revision, row.incRevision);
    EXPECT_EQ(commandLine->raise.version, row.incVersion);
    EXPECT_EQ(commandLine->verbose, row.verbose);
  }
}

TEST(CommandLine, RejectsWordsThatDoNotFitTheTemplate) {
  const std::vector<std::vector<std::string>> rejected = {
      {},                    // REVFILE is required
      {"VERBOSE"},           // a switch alone is no revision file
      {"a", "b", "c", "d"},  // more words than text items
      {"x.rev", "TARGET"},   // a name without its value
      {"x.rev", "IB=1"},     // a value given to a switch
      {"x.rev", "TARGET=a", "TARGET=b"},
  };
  for (const auto& words : rejected) {
    // Tells only that the words are refused; which failure they give is the matter of
    // NamesTheWordOrDefineThatDoesNotFit.
    EXPECT_FALSE(parse(words)) << ::testing::PrintToString(words);
  }
}

TEST(CommandLine, KeepsLongPathsWhole) {
  const std::string longPath(1500, 'p');
  // One path comes after an equals sign and one as a word of its own, so both ways of taking a
  // value are tried at 1500 characters. The words are temporaries, gone before the checks below
  // read the paths.
  const auto commandLine = parse({"x.rev", "TARGET=" + longPath, "PROTO", longPath});
  ASSERT_TRUE(commandLine);
  EXPECT_EQ(commandLine->paths.target, longPath);
  EXPECT_EQ(commandLine->paths.proto, longPath);
}

TEST(CommandLine, TemplateIsMadeOfTheItems) {
  EXPECT_EQ(commandTemplate,
            "RV=REVFILE/A,TARGET,PROTO,IB=INCBUILD/S,IR=INCREVISION/S,IV=INCVERSION/S,VERBOSE=DEBUG/S,"
            "-D=--define/M,--get/M,--dry-run/S,--strict/S,--stamp/M,--json/S,LOWERTOZERO/S");
}

TEST(CommandLine, ReadsDefinesGetsAndTheKindOfRun) {
  // A define splits at its first equals sign: A=b=c is the name A with the value b=c, and EMPTY=
  // is a define with an empty value, not an error. Repeated items gather in the order given.
  const std::vector<std::string> words = {"x.rev", "-D",    "CI=42",   "--define", "EMPTY=", "-D",
                                          "A=b=c", "--get", "FULLVER", "--get",    "CI"};
  const auto commandLine = parse(words);  // its defines view the words
  ASSERT_TRUE(commandLine);
  ASSERT_EQ(commandLine->defines.size(), 3U);
  EXPECT_EQ(commandLine->defines[0].name, "CI");
  EXPECT_EQ(commandLine->defines[0].value, "42");
  EXPECT_EQ(commandLine->defines[1].value, "");
  EXPECT_EQ(commandLine->defines[2].name, "A");
  EXPECT_EQ(commandLine->defines[2].value, "b=c");
  EXPECT_EQ(commandLine->gets, (std::vector<std::string>{"FULLVER", "CI"}));
  EXPECT_EQ(commandLine->kind, RunKind::values);
  EXPECT_EQ(parse({"x.rev", "--dry-run"})->kind, RunKind::dryRun);
  // The kinds have a rank when several are asked for: --get outweighs --dry-run, and --json
  // outweighs --get. With none of them the run is full.
  EXPECT_EQ(parse({"x.rev", "--dry-run", "--get", "X"})->kind, RunKind::values);
  EXPECT_EQ(parse({"x.rev", "--get", "X", "--json"})->kind, RunKind::json);
  EXPECT_FALSE(parse({"x.rev"})->strict);
  EXPECT_TRUE(parse({"x.rev", "--strict"})->strict);
  EXPECT_EQ(parse({"x.rev"})->kind, RunKind::full);
  // The target before the prototype, as by their place; a path of the prototype may hold a "=".
  EXPECT_EQ(parse({"x.rev", "--stamp", "v.rc=v.rc.proto", "--stamp=out/a.txt=in/a=b.proto"})->stamps,
            (std::vector<StampedFile>{{"v.rc", "v.rc.proto"}, {"out/a.txt", "in/a=b.proto"}}));
  EXPECT_TRUE(parse({"x.rev"})->stamps.empty());
}

TEST(CommandLine, NamesTheWordOrDefineThatDoesNotFit) {
  struct Row {
    std::vector<std::string> words;
    std::string failure;
  };
  // The four letters tell the kind of misfit, then comes the offending word as it was typed, then
  // for some kinds the item concerned. Where a required item is absent there is no word to name,
  // so ARGS carries REVFILE itself. In the row with two defines the first one fits and only
  // BUILD=9 is named.
  const Row rows[] = {
      {{"x.rev", "--verbose", "p"}, "AOPT --verbose"},
      {{"a", "b", "c", "d"}, "AEXT d"},
      {{"a", "b", "c", "incbiuld"}, "AEXT incbiuld INCBUILD"},  // a word too many is told as a switch unlooked
      {{"x.rev", "TARGET"}, "AVAL TARGET"},
      {{"x.rev", "-D"}, "AVAL -D"},
      {{"x.rev", "verbose=1"}, "ASWI verbose=1"},
      {{"x.rev", "t.h", "TARGET=u.h"}, "ATWO TARGET=u.h TARGET"},
      {{"x.rev", "RV", "y.rev"}, "ATWO RV REVFILE"},
      {{}, "ARGS REVFILE"},
      {{"VERBOSE"}, "ARGS REVFILE"},
      {{"x.rev", "-D", "NOVALUE"}, "ADEF NOVALUE"},
      {{"x.rev", "-D", "=1"}, "ADEF =1"},
      {{"x.rev", "-D", "A=1", "-D", "BUILD=9"}, "ADEF BUILD=9"},
      {{"x.rev", "--stamp"}, "AVAL --stamp"},
      {{"x.rev", "--stamp", "v.rc"}, "ASTP v.rc"},
      {{"x.rev", "--stamp", "=v.rc.proto"}, "ASTP =v.rc.proto"},
      {{"x.rev", "--stamp=v.rc="}, "ASTP v.rc="},
  };
  for (const Row& row : rows) EXPECT_EQ(failureOf(row.words), row.failure) << ::testing::PrintToString(row.words);
  // Every name that the run reads or makes itself.
  for (const char* name : {"VERSION", "REVISION", "BUILD", "PROTO", "TARGET", "DATE", "TIME", "DAY", "MONTH", "YEAR",
                           "VERREV", "FULLVER", "FULLVERREV", "VERREVBUILD"}) {
    EXPECT_EQ(failureOf({"x.rev", "-D", std::string(name) + "=1"}), "ADEF " + std::string(name) + "=1");
  }
  // The reserved names are compared whole, so BUILDX passes although it begins with BUILD. GITHASH
  // may be defined as well, which lets a define take the place of git's answer.
  EXPECT_EQ(failureOf({"x.rev", "-D", "GITHASH=abc", "-D", "BUILDX=1"}), "none");
}

// A word by its place that is close to a switch and names no file is refused before anything is
// read, whichever item it would fill and whatever else is wrong with the words after it; only
// such a word is looked up.
TEST(CommandLine, RefusesAWordByItsPlaceThatIsCloseToASwitchAndNamesNoFile) {
  testing::ScratchDirectory dir;
  const std::filesystem::path before = std::filesystem::current_path();
  // The rows use bare names, which are looked up relative to the current directory. Moving into
  // the scratch directory makes VERBOS and incrvision exist there, and keeps the other names from
  // meeting a stray file of the source tree.
  std::filesystem::current_path(dir.path());
  testing::writeFile("VERBOS", "");
  std::filesystem::create_directory("incrvision");
  struct Row {
    std::vector<std::string> words;
    std::string failure;
    std::vector<std::string> lookedUp;
  };
  const Row rows[] = {
      {{"INCBULD"}, "AMIS INCBULD INCBUILD", {"INCBULD"}},
      {{"full.rev", "INCBULD"}, "AMIS INCBULD INCBUILD", {"INCBULD"}},
      {{"v.rev", "INCBULD", "PROTO=v.h.proto"}, "AMIS INCBULD INCBUILD", {"INCBULD"}},
      {{"v.rev", "t.h", "incversoin"}, "AMIS incversoin INCVERSION", {"incversoin"}},
      {{"v.rev", "dry-run"}, "AMIS dry-run --dry-run", {"dry-run"}},
      // The word took TARGET's place, which made the named TARGET a second one.
      {{"v.rev", "INCBULD", "TARGET=v.h", "PROTO=v.h.proto"}, "AMIS INCBULD INCBUILD", {"INCBULD"}},
      {{"v.rev", "DEBUGG", "--verbose"}, "AMIS DEBUGG DEBUG", {"DEBUGG"}},
      {{"v.rev", "INCBULD", "-D", "BUILD=1"}, "AMIS INCBULD INCBUILD", {"INCBULD"}},
      // A file or directory of that name is a path; a named path is never taken for a switch.
      {{"v.rev", "VERBOS"}, "none", {"VERBOS"}},
      {{"v.rev", "incrvision"}, "none", {"incrvision"}},
      {{"v.rev", "TARGET=INCBULD", "PROTO", "verbos"}, "none", {}},
      {{"v.rev", "VERBOS", "TARGET=v.h"}, "ATWO TARGET=v.h TARGET", {"VERBOS"}},
      {{"version.rev", "version.h", "version.h.proto", "IB"}, "none", {}},
      // A new file of a name so close is given with its directory.
      {{"v.rev", "debug.h"}, "AMIS debug.h DEBUG", {"debug.h"}},
      {{"v.rev", "./debug.h"}, "none", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    // A new system for each row, so that its list of names looked up starts empty and holds this
    // row's alone.
    testing::TestSystem system;
    EXPECT_EQ(failureOf(row.words, system), row.failure);
    EXPECT_EQ(system.namesLookedUp, row.lookedUp);
  }
  // The checks in the loop are EXPECTs, which carry on after a mismatch, so this line is still
  // reached; an ASSERT would return first and leave later tests in a directory that is about to be
  // removed.
  std::filesystem::current_path(before);
}

TEST(CommandLine, AsksForValuesWhereverGetStands) {
  // The lambda gives a braced list a vector to live in during the call. Unlike the names of the
  // template's items, --get is matched in its exact case. A --json=1 counts too, although the
  // parser refuses it, so that its error can still go where a caller who wants values expects it.
  const auto asks = [](std::vector<std::string_view> words) { return asksForValues(words); };
  EXPECT_TRUE(asks({"--get"}));
  EXPECT_TRUE(asks({"a", "b", "c", "d", "--get=FULLVER"}));
  EXPECT_TRUE(asks({"x.rev", "--json"}));
  EXPECT_TRUE(asks({"x.rev", "--json=1"}));
  EXPECT_FALSE(asks({"x.rev", "--jsonx"}));
  EXPECT_FALSE(asks({"x.rev", "--getter", "--GET", "-get"}));
  EXPECT_FALSE(asks({}));
}

TEST(CommandLine, FindsTheSwitchThatAWordIsCloseTo) {
  struct Row {
    const char* word;
    std::string_view near;
  };
  // Closeness is counted in edits without regard to case: two are near enough, three are not.
  // INCBUILDXX has two letters too many and matches, INCBUILDXXX has three and does not; XYCBUILD
  // and XYZBUILD show the same limit for changed letters. Missing dashes count as edits, so json
  // finds --json. IX is one letter from IB, IR and IV but finds nothing, so two-letter aliases are
  // not suggested.
  const Row rows[] = {
      {"INCBULD", "INCBUILD"},
      {"incbiuld", "INCBUILD"},
      {"INCREVISON", "INCREVISION"},
      {"VERBOS", "VERBOSE"},
      {"DEBGU", "DEBUG"},
      {"INCBUILDXX", "INCBUILD"},
      {"XXINCBUILD", "INCBUILD"},
      {"XYCBUILD", "INCBUILD"},
      {"XYZBUILD", ""},
      {"INCBUILDXXX", ""},
      {"INCVERSON", "INCVERSION"},
      {"dry-run", "--dry-run"},
      {"json", "--json"},
      {"LowerToZro", "LOWERTOZERO"},
      {"reset", ""},
      {"test", ""},
      {"", ""},
      {"INCBUILD.proto", ""},
      {"IX", ""},
      {"main.c", ""},
      {"version.h", ""},
      {"version.rev", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(switchNear(row.word), row.near) << row.word;
}

TEST(CommandLine, RecognisesHelpAndVersionOnlyAsTheSingleWord) {
  const auto request = [](std::vector<std::string_view> words) { return infoRequest(words); };
  EXPECT_EQ(request({"?"}), InfoRequest::commandTemplate);
  EXPECT_EQ(request({"-h"}), InfoRequest::help);
  EXPECT_EQ(request({"--help"}), InfoRequest::help);
  EXPECT_EQ(request({"--version"}), InfoRequest::version);
  // Beside another word --help is no request for information, so the words go on to be parsed as
  // usual.
  EXPECT_EQ(request({"x.rev", "--help"}), InfoRequest::none);
  EXPECT_EQ(request({}), InfoRequest::none);
}

}  // namespace
}  // namespace quillet
