#include "stamp/prototype.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "support/files.h"
#include "support/test_system.h"

namespace quillet {
namespace {

using namespace std::string_literals;

class PrototypeLoaderTest : public ::testing::Test {
 protected:
  // Everything the prototype delivers, read in pieces of at most `pieceSize` bytes.
  std::string readAll(Prototype& prototype, std::size_t pieceSize) {
    std::vector<char> buffer(pieceSize);
    std::string content;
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
  const std::string path = dir / "version.h.proto";
  testing::TestSystem system;
};

TEST_F(PrototypeLoaderTest, DeliversTheFileWhole) {
  const std::string contents[] = {
      "x",
      "#define V \"${FULLVER}\"\n",
      "before\0after${DATE}\0"s,
      // A UTF-8 byte-order mark is a prototype's bytes like any other.
      "\xEF\xBB\xBF#define V \"${FULLVER}\"\r\n",
      std::string(100000, 'p') + "${A}",
  };
  for (const std::string& content : contents) {
    for (const std::size_t pieceSize : {1u, 7u, 65536u}) {
      SCOPED_TRACE(::testing::Message() << content.size() << " bytes in pieces of " << pieceSize);
      testing::writeFile(path, content);
      Prototype prototype(system, path);
      EXPECT_EQ(prototype.sizeHint(), static_cast<std::int64_t>(content.size()));
      EXPECT_EQ(readAll(prototype, pieceSize), content);
      EXPECT_EQ(prototype.bytesRead(), static_cast<std::int64_t>(content.size()));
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

TEST_F(PrototypeLoaderTest, ReadThatFailsIsAFailure) {
  testing::writeFile(path, std::string(10000, 'p'));
  for (const std::size_t failsAfter : {0u, 6000u, 9999u}) {
    SCOPED_TRACE(::testing::Message() << "fails after " << failsAfter);
    system.faults.readFailsAfter = failsAfter;
    const auto failure = failureOf();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), failure::RPRO);
    EXPECT_EQ(failure->subject(), path);
  }
}

// The size that the system gives is no promise: a file of /sys reports 4096 bytes and holds a
// few, one of /proc reports none and holds some. What a read gives is the prototype.
TEST_F(PrototypeLoaderTest, ReadsWhatTheFileHoldsWhateverItsSize) {
  testing::writeFile(path, std::string(10000, 'p'));
  system.faults.readEndsAfter = 23;
  Prototype shorter(system, path);
  EXPECT_EQ(shorter.sizeHint(), 10000);
  EXPECT_EQ(readAll(shorter, 4096), std::string(23, 'p'));
  EXPECT_EQ(shorter.bytesRead(), 23);

  system.faults = {};
  const std::string procFile = "/proc/version";
  if (!testing::readFile(procFile)) GTEST_SKIP() << procFile << " is not there to read";
  Prototype longer(system, procFile);
  EXPECT_EQ(longer.sizeHint(), 0);
  EXPECT_EQ(readAll(longer, 4096), testing::readFile(procFile));
  EXPECT_GT(longer.bytesRead(), 0);
}

// Read as bytes, a prototype in UTF-16 or UTF-32 would be copied with its placeholders unexpanded.
TEST_F(PrototypeLoaderTest, WideTextIsRefusedAtItsFirstPiece) {
  struct Row {
    std::string content;
    const char* encoding;
  };
  const Row rows[] = {
      {"\xFF\xFE$\0{\0B\0}\0\r\0\n\0"s, "UTF-16"},
      {"\xFE\xFF\0$\0{\0B\0}"s, "UTF-16"},
      {"\xFF\xFE\0\0$\0\0\0"s, "UTF-32"},
      {"$\0{\0B\0}\0\n\0"s, "UTF-16 or UTF-32 (its first line holds NUL bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    testing::writeFile(path, row.content);
    const auto failure = failureOf();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), failure::UPRO);
    EXPECT_EQ(failure->subject(), path);
    EXPECT_EQ(failure->detail(), row.encoding);
  }
}

TEST_F(PrototypeLoaderTest, FileThatReadsNoByteHasNoSize) {
  testing::writeFile(path, std::string(10000, 'p'));
  system.faults.readEndsAfter = 0;
  const auto failure = failureOf();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), failure::SPRO);
}

}  // namespace
}  // namespace quillet
