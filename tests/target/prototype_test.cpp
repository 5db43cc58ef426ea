/*
 * Checks how a Prototype opens, sizes and reads its file through a TestSystem, and which Failure
 * code comes out when that goes wrong. Each test writes the file at the fixture's path, or leaves
 * it missing, then reads it to the end with readAll or lets failureOf catch what is thrown. Read
 * faults must be set in the system before failureOf is called, since it makes and drains a new
 * prototype each time.
 */
#include "target/prototype.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_system.h"
#include "text/failure.h"

namespace quillet {
namespace {

using namespace std::string_literals;

class PrototypeLoaderTest : public ::testing::Test {
 protected:
  // Everything the prototype delivers, read in pieces of at most `pieceSize` bytes.
  std::string readAll(Prototype& prototype, std::size_t pieceSize) {
    std::vector<char> buffer(pieceSize);
    std::string content;
    // An empty piece is the only sign of the end, so one delivered too early would show as content
    // cut short.
    for (std::string_view piece; !(piece = prototype.readPiece(buffer)).empty();) {
      EXPECT_LE(piece.size(), pieceSize);
      content += piece;
    }
    return content;
  }

  // The failure that opening and reading the prototype throws, if any.
  std::optional<Failure> failureOf() {
    try {
      Prototype prototype(system, path);
      readAll(prototype, 4096);
    } catch (const Failure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  testing::ScratchDirectory dir;
  // Built from `dir`, so it must stay declared after it: members are initialized in the order of
  // declaration.
  const std::string path = dir / "version.h.proto";
  testing::TestSystem system;
};

TEST_F(PrototypeLoaderTest, DeliversTheFileWhole) {
  // The s suffix keeps the zero bytes in the text, and the last content, 100004 bytes, needs at
  // least two pieces even at 65536.
  const std::string contents[] = {
      "x",
      "#define V \"${FULLVER}\"\n",
      "before\0after${DATE}\0"s,
      std::string(100000, 'p') + "${A}",
  };
  for (const std::string& content : contents) {
    for (const std::size_t pieceSize : {1u, 7u, 65536u}) {
      SCOPED_TRACE(::testing::Message() << content.size() << " bytes in pieces of " << pieceSize);
      testing::writeFile(path, content);
      Prototype prototype(system, path);
      EXPECT_EQ(prototype.size(), static_cast<std::int64_t>(content.size()));
      EXPECT_EQ(readAll(prototype, pieceSize), content);
      // Once at its end it stays there.
      char more[8];
      EXPECT_EQ(prototype.readPiece(more), "");
    }
  }
}

TEST_F(PrototypeLoaderTest, MissingFileDoesNotOpen) {
  const auto failure = failureOf();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), failure::OPRO);
  EXPECT_EQ(failure->subject(), path);
}

TEST_F(PrototypeLoaderTest, EmptyFileHasNoSize) {
  testing::writeFile(path, "");
  const auto failure = failureOf();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), failure::SPRO);
}

TEST_F(PrototypeLoaderTest, ReadThatFailsOrEndsEarlyIsAFailure) {
  testing::writeFile(path, std::string(10000, 'p'));
  struct Row {
    const char* what;
    std::optional<std::size_t> failsAfter, endsAfter;
  };
  const Row rows[] = {
      {"fails at once", 0, std::nullopt},
      {"fails midway", 6000, std::nullopt},
      {"fails at the last byte", 9999, std::nullopt},
      {"ends at once", std::nullopt, 0},
      {"ends midway", std::nullopt, 6000},
      {"ends a byte short", std::nullopt, 9999},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fault holds until switched off, so each row sets both: nullopt clears what the row before
    // left.
    system.faults.readFailsAfter = row.failsAfter;
    system.faults.readEndsAfter = row.endsAfter;
    const auto failure = failureOf();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), failure::RPRO);
    EXPECT_EQ(failure->subject(), path);
  }
}

}  // namespace
}  // namespace quillet
