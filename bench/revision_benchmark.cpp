// Speed of the revision file's inner loops, apart from the costs of starting a process and
// touching files (bench/whole_run.sh times whole runs): parsing a long file into the keyword
// list, writing it back out, and looking names up.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "revision/revision_reader.h"
#include "revision/revision_writer.h"

namespace {

std::pmr::memory_resource& heap() { return *std::pmr::new_delete_resource(); }

std::string keyName(std::size_t i) {
  std::string digits = std::to_string(i);
  return "KEY" + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') + digits;
}

// The three counters, the two paths and `lines` keywords of 22 bytes a line, as in the
// million-line file of bench/whole_run.sh; `lineEnd` ends every line.
std::string makeRevisionText(std::size_t lines, std::string_view lineEnd) {
  std::string text;
  text.reserve(lines * 24 + 100);
  for (const char* line : {"VERSION=1", "REVISION=4", "BUILD=77", "PROTO=p", "TARGET=t"}) {
    text.append(line).append(lineEnd);
  }
  for (std::size_t i = 0; i < lines; ++i) {
    text.append(keyName(i)).append("=value").append(keyName(i), 3).append(lineEnd);
  }
  return text;
}

// Parses `text` and looks `names` up, as a run does next: a lookup scans the appended entries
// as far as it must look, all of them for a name that no line has, and lookups index them all
// once their scans add up.
void parseInto(const std::string& text, benchmark::State& state, const std::vector<std::string>& names = {"BUILD"}) {
  for (auto _ : state) {
    quillet::KeywordList list(heap());
    benchmark::DoNotOptimize(quillet::parseRevisionText(text, list, {.build = true}));
    for (const std::string& name : names) benchmark::DoNotOptimize(list.findKeyword(name));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// A file of the given number of lines, LF line ends.
void BM_ParseRevisionText(benchmark::State& state) {
  parseInto(makeRevisionText(static_cast<std::size_t>(state.range(0)), "\n"), state);
}
BENCHMARK(BM_ParseRevisionText)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The million-line file, then lookups of the given number of names that no line has, each of
// the size of the file's names and alike in its first bytes, so that a scan compares them: the
// first lookups scan every entry, a later one indexes them all.
void BM_ParseAndLookUpAbsentNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    names.push_back(keyName(static_cast<std::size_t>(i)));
    names.back().back() = 'x';
  }
  parseInto(makeRevisionText(1'000'000, "\n"), state, names);
}
BENCHMARK(BM_ParseAndLookUpAbsentNames)->Arg(1)->Arg(2)->Arg(3)->Arg(16)->Unit(benchmark::kMillisecond);

// The same with CR LF and with lone CR line ends, which must cost about as much.
void BM_ParseRevisionTextCrLf(benchmark::State& state) {
  parseInto(makeRevisionText(static_cast<std::size_t>(state.range(0)), "\r\n"), state);
}
BENCHMARK(BM_ParseRevisionTextCrLf)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ParseRevisionTextCr(benchmark::State& state) {
  parseInto(makeRevisionText(static_cast<std::size_t>(state.range(0)), "\r"), state);
}
BENCHMARK(BM_ParseRevisionTextCr)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One line whose value is the given number of bytes.
void BM_ParseLongValue(benchmark::State& state) {
  const std::string text =
      "VERSION=1\nREVISION=4\nBUILD=77\nLONG=" + std::string(static_cast<std::size_t>(state.range(0)), 'v') + "\n";
  parseInto(text, state);
}
BENCHMARK(BM_ParseLongValue)->Arg(100'000'000)->Unit(benchmark::kMillisecond);

// The whole file made again from the list, as the rewrite does.
void BM_FormatRevisionFile(benchmark::State& state) {
  const std::string text = makeRevisionText(static_cast<std::size_t>(state.range(0)), "\n");
  quillet::KeywordList list(heap());
  quillet::parseRevisionText(text, list, {});
  for (auto _ : state) {
    const std::pmr::string file = quillet::formatRevisionFile(list, heap());
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FormatRevisionFile)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Lookups of names that the list holds and of names that it lacks, over lists of different
// lengths: the expander makes one for every placeholder.
void BM_FindKeyword(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  quillet::KeywordList list(heap());
  for (std::size_t i = 0; i < count; ++i) list.append(keyName(i), "v");
  constexpr std::size_t lookups = 4096;
  std::vector<std::string> names(lookups);
  // A stride coprime with the list sizes visits the entries in no simple order; every other
  // name is one that the list lacks.
  for (std::size_t i = 0; i < lookups; ++i) names[i] = i % 2 == 0 ? keyName(i * 7919 % count) : keyName(count + i);
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(list.findKeyword(name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lookups));
}
BENCHMARK(BM_FindKeyword)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
