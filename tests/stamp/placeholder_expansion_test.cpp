#include "stamp/placeholder_expansion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using namespace std::string_literals;

std::string shown(std::string_view text) { return ::testing::PrintToString(std::string(text)); }

struct CollectingSink final : ExpansionSink {
  void write(std::string_view piece) override { text.append(piece); }
  std::string text;
};

class ExpandPrototypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.append("A", "abcdefghij");
    list.append("DATE", "from the file");
    list.addKeyword("DATE", "05.03.2024", EntryKind::derived);
    list.addKeyword("FULLVER", "1.2.345", EntryKind::derived);
    list.addKeyword("DAY", "5", EntryKind::derived);
    list.append("FIVE5", "0123456789abcdef");
    list.append("SIXSIX", "0123456789abcdefg");
    list.append("EIGHT__8", "eight");
    list.append("APP_VERSION_MAJOR", "1");
    list.append("APP_VERSION_TEXT", "1.2.345 (a value longer than a copy of fixed size)");
    list.append("NAME_OF_TWENTY_THREE_23", "23");
    list.append("NAME_OF_TWENTY_FOUR___24", "24");
    list.append("NUL\0IN_A_NAME"s, "nul");
  }

  std::string expand(std::string_view prototype) { return std::string(expandPrototype(prototype, list, memory)); }

  // The expansion of the prototype fed in pieces of the given lengths, and the rest as the last.
  std::string expandInPieces(std::string_view prototype, std::initializer_list<std::size_t> lengths) {
    CollectingSink sink;
    PlaceholderExpander expander(list, sink, memory);
    for (const std::size_t length : lengths) {
      expander.feed(prototype.substr(0, length));
      prototype.remove_prefix(std::min(length, prototype.size()));
    }
    expander.feed(prototype);
    expander.finish();
    return sink.text;
  }

  // The expansion of the prototype fed in pieces of random lengths, up to `longest`.
  std::string expandInRandomPieces(std::string_view prototype, std::mt19937& random, std::size_t longest) {
    CollectingSink sink;
    PlaceholderExpander expander(list, sink, memory);
    std::uniform_int_distribution<std::size_t> length(0, longest);
    while (!prototype.empty()) {
      const std::string_view piece = prototype.substr(0, length(random));
      expander.feed(piece);
      prototype.remove_prefix(piece.size());
    }
    expander.finish();
    return sink.text;
  }

  std::string expandByteByByte(std::string_view prototype) {
    CollectingSink sink;
    PlaceholderExpander expander(list, sink, memory);
    for (const char c : prototype) expander.feed(std::string_view(&c, 1));
    expander.finish();
    return sink.text;
  }

  // The failure code that expanding `prototype` throws, if any.
  std::optional<FailureCode> failureOf(std::string_view prototype) {
    try {
      expand(prototype);
    } catch (const Failure& failure) {
      return failure.code();
    }
    return std::nullopt;
  }

  testing::ExhaustibleMemory memory;
  KeywordList list{memory};
};

TEST_F(ExpandPrototypeTest, ReplacesPlaceholdersAndCopiesEverythingElse) {
  const std::string spaces499(499, ' ');
  const std::string blanks(3000, ' ');
  // Long runs and short ones of several blanks, as an unfinished placeholder holds them.
  const std::string runs = std::string(100, ' ') + std::string(70, '\t') + " \t\n" + std::string(64, '\n') + " ";
  const std::string zeros(100, '0');
  const std::string word = "<.....>";
  struct Row {
    std::string prototype, expected;
  };
  const Row rows[] = {
      {"${DATE}", "05.03.2024"},
      {"#define V \"${FULLVER}\"\r\n", "#define V \"1.2.345\"\r\n"},
      {"${FULLVER}${FULLVER}", "1.2.3451.2.345"},
      // Blanks and line ends between "$" and "{" still open a placeholder.
      {"$ {DATE}", "05.03.2024"},
      {"$\t{DATE}", "05.03.2024"},
      {"x$\n{DATE}y", "x05.03.2024y"},
      {"$ \r\n {DATE}", "05.03.2024"},
      // Widths: left-aligned above 0, right-aligned below, values cut to the field.
      {"${4DAY}", "5   "},
      {"${-4DAY}", "   5"},
      {"${%100DAY}", "5   "},
      {"${3FULLVER}", "1.2"},
      {"${-3FULLVER}", "1.2"},
      {"${10A}", "abcdefghij"},
      {"${-12A}", "  abcdefghij"},
      {"${600DAY}", "5" + spaces499},
      {"${-600DAY}", spaces499 + "5"},
      {"${-2147483648DAY}", spaces499 + "5"},
      {"${ 4DAY}", "5   "},
      {"${\n\t 4DAY}", "5   "},
      // However many blanks or digits come first, and wherever the pieces cut them.
      {"$" + blanks + "{DAY}", "5"},
      {"${" + blanks + "4DAY}", "5   "},
      {"${" + std::string(1100, '0') + "4DAY}", "5   "},
      {"${4294967297DAY}", "5"},
      {"${1" + std::string(30, '0') + "4DAY}", spaces499 + "5"},
      {"${1" + std::string(31, '0') + "4DAY}", "5   "},
      {"$" + runs + "{" + runs + "-" + zeros + "12A}", "  abcdefghij"},
      {"${" + runs + "%" + zeros + "1" + zeros + "A}", "abcdefghij"},
      {"${$1fDAY}", ""},
      {"${%102DAY}", ""},
      {"${-$10DAY}", ""},
      // A width of 0, or a notation's prefix without digits, is no width.
      {"${0DAY}", "5"},
      {"${-0DAY}", "5"},
      {"${-DAY}", "5"},
      {"${%DAY}", "5"},
      // Hexadecimal widths take the letters A to F from the name.
      {"${$4DAY}", ""},
      {"${$DAY}", ""},
      {"${$10BUILD}", ""},
      // A blank inside the braces is part of the name.
      {"${ DAY}", ""},
      {"${DAY }", ""},
      // Unknown names give nothing, not even the field.
      {"${NOPE}", ""},
      {"<${10NOPE}>", "<>"},
      {"${-10NOPE}", ""},
      // A "$" that opens no placeholder is copied with what follows it.
      {"$x", "$x"},
      {"$ x", "$ x"},
      {"$$", "$$"},
      {"$$${DAY}$$$$${DAY}", "$$5$$$$5"},
      {"$$$ {DAY}$$$$ {DAY}", "$$5$$$$ {DAY}"},
      {"a$$$$$", "a$$$$$"},
      {"$${DATE}", "$${DATE}"},
      {"$ ${DATE}", "$ ${DATE}"},
      {"$", "$"},
      {"a$  ", "a$  "},
      {"a$" + blanks + "Z", "a$" + blanks + "Z"},
      {"a$" + blanks, "a$" + blanks},
      {"$\n x", "$\n x"},
      {"cost: 5$\nnext line", "cost: 5$\nnext line"},
      // Braces on their own are ordinary.
      {"{", "{"},
      {"}", "}"},
      {"a{DAY}b", "a{DAY}b"},
      {"${A${B}}", "}"},
      // An unclosed placeholder is kept as it stands.
      {"abc${DATE", "abc${DATE"},
      {"${", "${"},
      {"$ {", "$ {"},
      {"${4", "${4"},
      {"${ 4DAY", "${ 4DAY"},
      {"${" + std::string(1000, ' '), "${" + std::string(1000, ' ')},
      {"${" + blanks + "-12", "${" + blanks + "-12"},
      {"$" + runs + "{" + runs + "-" + zeros + "12A", "$" + runs + "{" + runs + "-" + zeros + "12A"},
      {"$" + runs, "$" + runs},
      {"a$" + runs + "x" + runs, "a$" + runs + "x" + runs},
      {"${DAY}${4DAY", "5${4DAY"},
      // A byte 0 is a byte like any other.
      // clang-format off
      {"a\0${DAY}\0b"s, "a\0" "5\0b"s},
      // clang-format on
      {"$\0{DAY}"s, "$\0{DAY}"s},
      {"${\0}"s, ""},
      // Names whose "}" stands at each place of a word after the "${", just past it, and at the
      // piece's end; values that fill the fixed size they are copied in, and longer ones.
      {"${}" + word, word},
      {"${A}" + word, "abcdefghij" + word},
      {"${AB}" + word, word},
      {"${DAY}" + word, "5" + word},
      {"${DATE}" + word, "05.03.2024" + word},
      {"${FIVE5}" + word, "0123456789abcdef" + word},
      {"${SIXSIX}" + word, "0123456789abcdefg" + word},
      {"${FULLVER}" + word, "1.2.345" + word},
      {"${EIGHT__8}" + word, "eight" + word},
      {"${DAY}xy", "5xy"},
      {"${DAY}x", "5x"},
      {"${FIVE5}${DAY}${A}", "0123456789abcdef5abcdefghij"},
      // Names that share the bytes of a word up to their "}", or after it.
      {"${DAY}" + word + "${DAY\0}"s + word + "${DA}" + word + "${DAYS}" + word, "5" + word + word + word + word},
      {"${DAY\0}"s + word + "${DAY}" + word, word + "5" + word},
      {"${DAY}${XAY}${DAX}${FULLVER}${XULLVER}${FULLVEX}" + word, "51.2.345" + word},
      {"${DAY}}}}}}}}${DAY}" + word, "5}}}}}}}5" + word},
      {"${4DAY}" + word, "5   " + word},
      {"${ DAY}" + word, word},
      // A value longer than its placeholder is kept whole.
      {"${A}", "abcdefghij"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(expand(row.prototype), row.expected) << "prototype " << shown(row.prototype);
    // A prototype arrives in pieces cut anywhere, also inside a placeholder.
    for (std::size_t cut = 0; cut <= row.prototype.size(); ++cut) {
      EXPECT_EQ(expandInPieces(row.prototype, {cut}), row.expected)
          << "prototype " << shown(row.prototype) << " cut after " << cut;
    }
    EXPECT_EQ(expandByteByByte(row.prototype), row.expected) << "prototype " << shown(row.prototype) << " bytewise";
    std::mt19937 random(static_cast<unsigned>(row.prototype.size()));
    for (int round = 0; round < 20; ++round) {
      EXPECT_EQ(expandInRandomPieces(row.prototype, random, 1 + row.prototype.size() / 3), row.expected)
          << "prototype " << shown(row.prototype) << " in random pieces, round " << round;
    }
  }
}

TEST_F(ExpandPrototypeTest, LooksUpTheNameAsItStands) {
  list.append("A${B", "nested");
  list.append("two words", "w");
  list.append("line\nend", "l");
  // Blanks after the "{" that no width follows begin the name, runs of them included.
  const std::string blankName = std::string(100, ' ') + "\t\t" + std::string(70, '\n') + "B";
  list.append(blankName, "b");
  EXPECT_EQ(expand("${" + blankName + "}"), "b");
  EXPECT_EQ(expandByteByByte("${" + blankName + "}"), "b");
  EXPECT_EQ(expand("${A${B}}"), "nested}");
  EXPECT_EQ(expand("${two words}${-2two words}"), "w w");
  EXPECT_EQ(expand("${line\nend}"), "l");
  // The first entry of a name wins: the derived DATE hides the file's.
  EXPECT_EQ(expand("${DATE}"), "05.03.2024");
}

// Two names that differ in one byte only give each its own value, whatever their length and
// wherever the byte: the lookups read names in words (the cache keeps those up to 23 bytes as
// three, the list hashes 8 bytes at a time and its tail in overlapping loads), and a byte that no
// load compared would make the two one. Each is looked up twice, the second time from the cache,
// and by both routes: the text after the last placeholder lets each take the loop of kept names.
TEST_F(ExpandPrototypeTest, NamesThatDifferInOneByteAreToldApart) {
  const std::string after(64, '.');
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE("length " + std::to_string(length) + ", differing at " + std::to_string(at));
      std::string first(length, 'A');
      std::string second(length, 'A');
      first[at] = '!';
      second[at] = 'a';
      KeywordList names(memory);
      names.append(first, "first");
      names.append(second, "second");
      const std::string prototype = "${" + first + "} ${" + second + "} ${" + first + "} ${" + second + "}";
      ASSERT_EQ(std::string(expandPrototype(prototype, names, memory)), "first second first second");
      ASSERT_EQ(std::string(expandPrototype(prototype + after, names, memory)), "first second first second" + after);
    }
  }
}

TEST_F(ExpandPrototypeTest, NamesHoldAtMostAThousandCharacters) {
  const std::string longest(maxNameLength, 'n');
  list.append(longest, "found");
  EXPECT_EQ(expand("<${" + longest + "}>"), "<found>");
  EXPECT_EQ(expand("<${-6" + longest + "}>"), "< found>");
  EXPECT_EQ(expand("<${" + longest), "<${" + longest);
  EXPECT_EQ(expand("<${4" + longest), "<${4" + longest);

  struct Row {
    const char* what;
    std::string prototype;
  };
  const Row tooLong[] = {
      {"closed", "${" + longest + "n}"},
      {"closed, after a width", "${12" + longest + "n}"},
      {"closed far away", "${" + longest + std::string(5000, 'x') + "}"},
      {"unclosed", "${" + longest + "n"},
      {"unclosed, after text", "abc${DAY}${" + longest + "nnnn"},
      {"blanks that no width follows", "${" + std::string(1001, ' ') + "}"},
      {"blanks that no width follows, unclosed", "${" + std::string(1001, '\n')},
      {"blanks and a name", "${" + std::string(999, ' ') + "AB}"},
  };
  for (const Row& row : tooLong) {
    EXPECT_EQ(failureOf(row.prototype), failure::KEYL) << row.what;
    std::optional<FailureCode> inPieces;
    try {
      expandByteByByte(row.prototype);
    } catch (const Failure& failure) {
      inPieces = failure.code();
    }
    EXPECT_EQ(inPieces, failure::KEYL) << row.what << ", bytewise";
    for (std::size_t cut = 0; cut <= row.prototype.size(); cut += 97) {
      std::optional<FailureCode> inTwo;
      try {
        expandInPieces(row.prototype, {cut});
      } catch (const Failure& failure) {
        inTwo = failure.code();
      }
      EXPECT_EQ(inTwo, failure::KEYL) << row.what << ", cut after " << cut;
    }
  }
  // A thousand blanks are a name of the longest length.
  EXPECT_EQ(expand("<${" + std::string(1000, ' ') + "}>"), "<>");
  // The limit holds for names that arrive in pieces too.
  EXPECT_EQ(expandByteByByte("<${" + longest + "}>"), "<found>");
  EXPECT_EQ(expandInPieces("<${-6" + longest + "}>", {3, 500, 4}), "< found>");
  EXPECT_EQ(expandByteByByte("<${" + longest), "<${" + longest);
}

TEST_F(ExpandPrototypeTest, ExpandsLargePrototypesWhole) {
  const std::string longValue(300000, 'L');
  list.append("LONG", longValue);
  std::string prototype, expected;
  for (int i = 0; i < 50000; ++i) {
    prototype += "${A}|${-3DAY}${NOPE}\n";
    expected += "abcdefghij|  5\n";
  }
  prototype += "${LONG}" + std::string(200000, 'p') + "${DAY}";
  expected += longValue + std::string(200000, 'p') + "5";
  EXPECT_EQ(expand(prototype), expected);
  // Pieces of a size that no placeholder lines up with; values, unknown ones too, near the end
  // of the block that gathers the output.
  EXPECT_EQ(expandInPieces(prototype, {4093, 4093, 4093, 100000, 1}), expected);

  // Fed as a target writer reads it, the output reaches the sink in whole blocks but for the last
  // piece: each a whole number of the first one's size, whatever values, fields and runs cross
  // the blocks' ends.
  struct BlockSink final : ExpansionSink {
    void write(std::string_view piece) override {
      text.append(piece);
      sizes.push_back(piece.size());
    }
    std::string text;
    std::vector<std::size_t> sizes;
  } sink;
  PlaceholderExpander expander(list, sink, memory);
  constexpr std::size_t readSize = 128 * 1024;
  for (std::string_view rest = prototype; !rest.empty(); rest.remove_prefix(std::min(rest.size(), readSize))) {
    expander.feed(rest.substr(0, readSize));
  }
  expander.finish();
  EXPECT_EQ(sink.text, expected);
  ASSERT_GT(sink.sizes.size(), 2U);
  for (std::size_t i = 0; i + 1 < sink.sizes.size(); ++i) {
    EXPECT_EQ(sink.sizes[i] % sink.sizes[0], 0U) << "piece " << i << " of " << sink.sizes[i] << " bytes";
  }
}

// The kept routes expand each placeholder as the general path does: each token below, expanded
// alone, is too short for them, and among others, in a prototype fed whole, takes them wherever
// it can. The names are of every size around the words that keys are read in, up to
// the longest kept and one past it; the values are unknown, empty, of the fixed size that they
// are copied in, and longer; the "}" of each falls at every place of the bytes looked at once.
TEST_F(ExpandPrototypeTest, KeptNamesExpandAsTheGeneralPath) {
  const std::string tokens[] = {
      // clang-format off
      "${DAY}",           "${A}",       "${FIVE5}",   "${SIXSIX}",      "${EIGHT__8}",
      "${NOPE}",          "${-3DAY}",   "${}",        "${DATE}",        "x",
      "${APP_VERSION_MAJOR}", "${APP_VERSION_TEXT}", "${NAME_OF_TWENTY_THREE_23}", "${NAME_OF_TWENTY_FOUR___24}",
      "${NUL\0IN_A_NAME}"s, "${NAME_OF_TWENTY_THREE_2}", "${APP_VERSION_MAJOR }", "${ DAY}", "\n\t",
      // clang-format on
  };
  std::mt19937 random(1220);
  std::string prototype, expected;
  // The kept routes want 32 bytes after the "{".
  for (const std::string& token : tokens) ASSERT_LT(token.size(), 2 + 32U) << token;
  for (int i = 0; i < 20000; ++i) {
    const std::string& token = tokens[random() % std::size(tokens)];
    prototype += token;
    expected += expand(token);
  }
  prototype += "${DAY";
  expected += "${DAY";
  EXPECT_EQ(expand(prototype), expected);
  EXPECT_EQ(expandInRandomPieces(prototype, random, 300), expected);
}

TEST_F(ExpandPrototypeTest, ExhaustedMemoryThrows) {
  memory.allocationsLeft = 0;
  EXPECT_THROW(expand("${DATE} and text longer than any short string buffer"), std::bad_alloc);
}

TEST(FitField, FitsTheValueIntoItsField) {
  struct Row {
    std::string value;
    std::int32_t width;
    std::string expected;
  };
  const Row rows[] = {
      {"5", 4, "5   "},  {"5", -4, "   5"},  {"abcdef", 3, "abc"}, {"abcdef", -3, "abc"},
      {"abc", 3, "abc"}, {"abc", -3, "abc"}, {"", 2, "  "},        {"", -2, "  "},
      {"x", 0, ""},      {"x", 1, "x"},      {"x", -1, "x"},
  };
  for (const Row& row : rows) {
    const Field field = fitField(row.value, row.width);
    const std::string fill(field.fill, ' ');
    EXPECT_EQ(field.fillFirst ? fill + std::string(field.shown) : std::string(field.shown) + fill, row.expected)
        << shown(row.value) << " in " << row.width;
  }
}

}  // namespace
}  // namespace quillet
