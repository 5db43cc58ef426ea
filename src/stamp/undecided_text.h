#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Text kept until what it is part of is decided (the start of a placeholder), in little memory
// however long it is: a long run of one repeated character (blanks, width digits) is kept as the
// character and a count, the rest as it stands: memory in proportion to its length at most, and
// none for a run however long. The appends throw std::bad_alloc when memory is exhausted.
class UndecidedText {
 public:
  explicit UndecidedText(std::pmr::memory_resource& memory) : text_(&memory), runs_(&memory) {}
  void append(std::string_view text);
  void append(char c) { appendRun(c, 1); }
  // Appends `count` copies of `c`.
  void appendRun(char c, std::size_t count);
  // Hands the text over in order: plain parts to `copyText`, runs to `copyRun`.
  template <typename CopyText, typename CopyRun>
  void handOver(CopyText copyText, CopyRun copyRun) const {
    std::size_t from = 0;
    for (const Run& run : runs_) {
      copyText(std::string_view(text_).substr(from, run.at - from));
      copyRun(run.c, run.count);
      from = run.at;
    }
    copyText(std::string_view(text_).substr(from));
    copyRun(lastChar_, lastCount_);
  }
  // The characters kept.
  std::size_t size() const { return size_; }
  void clear();

 private:
  struct Run {
    std::size_t at;  // the run comes before text_[at]
    char c;
    std::size_t count;
  };
  // Ends the last run: a short one joins the plain text, a long one is kept as a run.
  void closeRun();

  std::pmr::string text_;
  std::pmr::vector<Run> runs_;
  char lastChar_ = 0;  // the run still open at the end
  std::size_t lastCount_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quillet
