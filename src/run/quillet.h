#pragma once

#include <array>
#include <span>
#include <string_view>

#include "platform/system.h"

namespace quillet {

// What a run tells its caller; returnCodes says when. notAllWritten: the job went through, but
// the revision file could not be written back, or a message could not be written, so that its
// caller cannot learn how.
enum class ReturnCode : int { done = 0, notAllWritten = 5, failed = 10, noConsole = 20 };

struct ReturnCodeMeaning {
  ReturnCode code;
  std::string_view meaning;
};

// When each return code is given: --help, the code and the tests read this table.
inline constexpr std::array<ReturnCodeMeaning, 4> returnCodes{{
    {ReturnCode::done, "the whole job was done, or the template, the help or the version was printed"},
    {ReturnCode::notAllWritten,
     "the run went through, but the revision file could not be written back or a message could not be written"},
    {ReturnCode::failed, "a failure ended the run; its message says which"},
    {ReturnCode::noConsole, "there was no standard output and no terminal to write to; nothing was done"},
}};

// One run of the program with the words of its command line: the banner, the command line, the
// revision phase and the target phase. Every failure ends here with its message.
ReturnCode runQuillet(platform::System& system, std::span<const std::string_view> words);

// As above, with the arguments as main receives them, after the program's name. Memory that runs
// out while they are gathered into words is reported as anywhere else in the run.
ReturnCode runQuillet(platform::System& system, std::span<char* const> arguments);

}  // namespace quillet
