// The README and the manual state the command line and the return codes again for their readers:
// they must keep up with the tables that the program reads.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "run/command_line.h"
#include "run/quillet.h"
#include "support/test_system.h"

namespace quillet {
namespace {

struct Document {
  const char* path;        // in the source tree
  const char* codeBefore;  // how the document sets out a return code
  const char* codeAfter;
};

constexpr Document documents[] = {
    {"README.md", "| ", " |"},
    {"doc/quillet.1", ".B ", "\n"},
};

TEST(Documentation, NamesTheTemplateEveryItemAndEveryReturnCode) {
  for (const Document& document : documents) {
    SCOPED_TRACE(document.path);
    const auto text = testing::readFile(std::string(QUILLET_SOURCE_DIR) + "/" + document.path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(commandTemplate), std::string::npos);
    for (const CommandItem& item : commandItems) {
      const std::string_view names = item.names;
      for (const std::string_view name : {names.substr(0, names.find('=')), names.substr(names.find('=') + 1)}) {
        EXPECT_NE(text->find(name), std::string::npos) << name;
      }
    }
    for (const ReturnCodeMeaning& code : returnCodes) {
      const std::string entry = document.codeBefore + std::to_string(static_cast<int>(code.code)) + document.codeAfter;
      EXPECT_NE(text->find(entry), std::string::npos) << entry;
    }
  }
}

TEST(Documentation, StatesTheLimitsOfGit) {
  const auto text = testing::readFile(std::string(QUILLET_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(text);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::programLimits.time).count();
  const std::string kib = std::to_string(platform::programLimits.output / 1024) + " KiB";
  for (const std::string& limit : {"git did not end within " + std::to_string(seconds) + " seconds",
                                   "git printed more than " + kib, std::to_string(seconds) + " seconds and " + kib}) {
    EXPECT_NE(text->find(limit), std::string::npos) << limit;
  }
}

}  // namespace
}  // namespace quillet
