// The README and the manual state the command line and the return codes again for their readers:
// they must keep up with the tables that the program reads, and the manual lists every message.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/failure_report.h"
#include "run/quillet.h"
#include "support/files.h"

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
  const auto text = testing::readFile(std::string(QUILLET_SOURCE_DIR) + "/doc/manual.md");
  ASSERT_TRUE(text);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(platform::programLimits.time).count();
  const std::string kib = std::to_string(platform::programLimits.output / 1024) + " KiB";
  for (const std::string& limit : {"git did not end within " + std::to_string(seconds) + " seconds",
                                   "git printed more than " + kib, std::to_string(seconds) + " seconds and " + kib}) {
    EXPECT_NE(text->find(limit), std::string::npos) << limit;
  }
}

// The manual's DIAGNOSTICS section, from its heading to the next.
std::string diagnosticsOfTheManual() {
  const auto text = testing::readFile(std::string(QUILLET_SOURCE_DIR) + "/doc/quillet.1");
  if (!text) return {};
  const std::size_t start = text->find("\n.SH DIAGNOSTICS\n");
  if (start == std::string::npos) return {};
  return text->substr(start, text->find("\n.SH ", start + 1) - start);
}

// The fixed pieces of a message's format, between its %s and %ld, as roff spells them.
std::vector<std::string> piecesInRoff(std::string_view format) {
  if (format.ends_with('\n')) format.remove_suffix(1);
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.substr(i).starts_with("%s") || format.substr(i).starts_with("%ld")) {
      i += format[i + 1] == 's' ? 1 : 2;
      pieces.emplace_back();
    } else if (format[i] == '\\') {
      pieces.back() += "\\e";
    } else if (format[i] == '-') {
      pieces.back() += "\\-";
    } else {
      pieces.back() += format[i];
    }
  }
  return pieces;
}

// Whether `section` holds the pieces in their order on one line: the message with its words in italics.
bool listsMessage(const std::string& section, std::string_view format) {
  const std::vector<std::string> pieces = piecesInRoff(format);
  for (std::size_t line = section.find(pieces.front()); line != std::string::npos;
       line = section.find(pieces.front(), line + 1)) {
    const std::size_t lineEnd = section.find('\n', line);
    std::size_t at = line;
    bool all = true;
    for (const std::string& piece : pieces) {
      at = section.find(piece, at);
      if (at >= lineEnd) {
        all = false;
        break;
      }
      at += piece.size();
    }
    if (all) return true;
  }
  return false;
}

// A message of a keyword that gave nothing, as the error of --strict or the line of a run without it.
std::string emptyValueAs(std::string_view wrapper, std::string_view text) {
  std::string message(wrapper);
  return message.replace(message.find("%s"), 2, text);
}

TEST(Documentation, TheManualListsEveryMessage) {
  const std::string section = diagnosticsOfTheManual();
  ASSERT_FALSE(section.empty());
  std::vector<std::string> formats{std::string(wrongArguments)};
  for (const FailureMessage& message : failureMessages) formats.emplace_back(message.format);
  for (const ReasonMessage& reason : reasonMessages) formats.emplace_back(reason.format);
  for (const std::string_view text :
       {emptyValueMessages.keyword, emptyValueMessages.placeholderOnLine, emptyValueMessages.placeholder}) {
    formats.push_back(emptyValueAs(emptyValueError, text));
    formats.push_back(emptyValueAs(emptyValueLine, text));
  }
  for (const std::string& format : formats) EXPECT_TRUE(listsMessage(section, format)) << format;
}

}  // namespace
}  // namespace quillet
