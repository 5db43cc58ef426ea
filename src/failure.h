#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/open_failure.h"

namespace quillet {

// What ended a run. Each code is spelled by four letters, or three with a zero byte first.
enum class FailureCode : std::uint32_t {};

inline constexpr std::size_t failureCodeLetters = 4;

constexpr FailureCode failureCode(const char (&letters)[failureCodeLetters + 1]) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < failureCodeLetters; ++i) code = code << 8 | static_cast<unsigned char>(letters[i]);
  return FailureCode{code};
}

namespace failure {
inline constexpr FailureCode MEM = failureCode("\0MEM");  // memory exhausted
inline constexpr FailureCode LIB = failureCode("\0LIB");  // a system library did not open
inline constexpr FailureCode AMIS = failureCode("AMIS");  // a word by its place is a misspelt switch
inline constexpr FailureCode AOPT = failureCode("AOPT");  // a word that begins with "-" is no option
inline constexpr FailureCode AEXT = failureCode("AEXT");  // a word has no place left to fill
inline constexpr FailureCode AVAL = failureCode("AVAL");  // an item's name has no value after it
inline constexpr FailureCode ASWI = failureCode("ASWI");  // a switch is given a value
inline constexpr FailureCode ATWO = failureCode("ATWO");  // an item is given again
inline constexpr FailureCode ARGS = failureCode("ARGS");  // the command line lacks its required item
inline constexpr FailureCode ADEF = failureCode("ADEF");  // a define that may not be made
inline constexpr FailureCode ASTP = failureCode("ASTP");  // a --stamp value that is not TARGET=PROTO
inline constexpr FailureCode NREV = failureCode("NREV");  // the revision file did not open
inline constexpr FailureCode RREV = failureCode("RREV");  // reading the revision file failed
inline constexpr FailureCode UREV = failureCode("UREV");  // the revision file is in UTF-16 or UTF-32
inline constexpr FailureCode NPRO = failureCode("NPRO");  // no prototype path
inline constexpr FailureCode NTAR = failureCode("NTAR");  // no target path
inline constexpr FailureCode OPRO = failureCode("OPRO");  // the prototype did not open
inline constexpr FailureCode SPRO = failureCode("SPRO");  // the prototype is empty or has no size
inline constexpr FailureCode RPRO = failureCode("RPRO");  // reading the prototype failed
inline constexpr FailureCode UPRO = failureCode("UPRO");  // the prototype is in UTF-16 or UTF-32
inline constexpr FailureCode PREV = failureCode("PREV");  // the prototype is the revision file
inline constexpr FailureCode TREV = failureCode("TREV");  // the target is the revision file
inline constexpr FailureCode ETAR = failureCode("ETAR");  // the target did not open for writing
inline constexpr FailureCode WTAR = failureCode("WTAR");  // writing the target failed
inline constexpr FailureCode KEYL = failureCode("KEYL");  // a placeholder name is too long
inline constexpr FailureCode EPOC = failureCode("EPOC");  // SOURCE_DATE_EPOCH is no count of seconds
inline constexpr FailureCode SWAP = failureCode("SWAP");  // the target holds a placeholder: a prototype
inline constexpr FailureCode NKEY = failureCode("NKEY");  // --get names no keyword
inline constexpr FailureCode PVAL = failureCode("PVAL");  // --strict: a placeholder gives nothing
inline constexpr FailureCode GVAL = failureCode("GVAL");  // --strict: a git keyword of --get gives nothing
}  // namespace failure

// A failure raised by a step; the run's handler reports it and ends the run.
class Failure : public std::exception {
 public:
  // `subject` is the path or word that the failure's message names, where it names one;
  // `detail` the second thing that it names: the placeholder of SWAP, the encoding of UREV and
  // UPRO, the revision file of PREV and TREV, the item that ATWO gives again, the switch that the
  // word of AMIS or AEXT is close to, or why a keyword gave nothing; `why`, for a file that did not open, what the
  // system told of it.
  explicit Failure(FailureCode code, std::string subject = {}, std::string detail = {}, platform::OpenFailure why = {})
      : code_(code), subject_(std::move(subject)), detail_(std::move(detail)), why_(std::move(why)) {}

  // A failure whose subject stands on line `line` of its file, from 1.
  Failure(FailureCode code, std::string subject, std::string detail, std::int64_t line)
      : code_(code), subject_(std::move(subject)), detail_(std::move(detail)), line_(line) {}

  FailureCode code() const noexcept { return code_; }
  const std::string& subject() const noexcept { return subject_; }
  const std::string& detail() const noexcept { return detail_; }
  std::int64_t line() const noexcept { return line_; }
  const platform::OpenFailure& why() const noexcept { return why_; }
  const char* what() const noexcept override { return "quillet failure"; }

 private:
  FailureCode code_;
  std::string subject_;
  std::string detail_;
  std::int64_t line_ = 0;
  platform::OpenFailure why_;
};

}  // namespace quillet
