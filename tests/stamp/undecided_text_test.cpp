#include "stamp/undecided_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_system.h"

namespace quillet {
namespace {

// The text as handed over, with its runs spelt out.
std::string handedOver(const UndecidedText& undecided) {
  std::string text;
  undecided.handOver([&](std::string_view plain) { text += plain; },
                     [&](char c, std::size_t count) { text.append(count, c); });
  return text;
}

TEST(UndecidedText, HandsOverWhatWasAppendedInOrder) {
  const std::string texts[] = {
      "",
      "$",
      "$ \t\n{",
      std::string(63, ' ') + "x" + std::string(64, ' ') + "y" + std::string(200, '\t'),
      "$" + std::string(100, '\0') + "{" + std::string(5, ' ') + "-" + std::string(1000, '7'),
      " \t \t \t" + std::string(70, '\t') + " \t",
  };
  for (const std::string& text : texts) {
    // Whole, and in pieces that cut runs anywhere: the runs join across the cuts.
    for (const std::size_t pieceSize : {text.size() + 1, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE(::testing::Message() << text.size() << " characters in pieces of " << pieceSize);
      testing::ExhaustibleMemory memory;
      UndecidedText undecided(memory);
      for (std::size_t at = 0; at < text.size(); at += pieceSize) {
        undecided.append(std::string_view(text).substr(at, pieceSize));
      }
      EXPECT_EQ(undecided.size(), text.size());
      EXPECT_EQ(handedOver(undecided), text);
      undecided.clear();
      EXPECT_EQ(undecided.size(), 0u);
      EXPECT_EQ(handedOver(undecided), "");
    }
  }
}

TEST(UndecidedText, LongRunTakesNoMemory) {
  testing::ExhaustibleMemory memory;
  memory.allocationsLeft = 0;
  UndecidedText undecided(memory);
  for (int i = 0; i < 1000; ++i) undecided.append(std::string(1000, ' '));
  undecided.appendRun(' ', 1u << 30);
  EXPECT_EQ(undecided.size(), 1000000u + (1u << 30));
  std::size_t handed = 0;
  undecided.handOver([&](std::string_view plain) { handed += plain.size(); },
                     [&](char, std::size_t count) { handed += count; });
  EXPECT_EQ(handed, undecided.size());
  // Once the run ends it takes a record of memory, and here there is none.
  EXPECT_THROW(undecided.append('x'), std::bad_alloc);
}

}  // namespace
}  // namespace quillet
