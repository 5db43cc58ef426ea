// Speed of the placeholder expansion, apart from the costs of starting a process and touching
// files (bench/whole_run.sh times whole runs).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "revision/derived_keywords.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "stamp/placeholder_expansion.h"

namespace {

std::pmr::memory_resource& heap() { return *std::pmr::new_delete_resource(); }

// The keywords of a typical run: the revision file's lines followed by the derived keywords.
struct TypicalKeywords {
  TypicalKeywords() : list(heap()) {
    list.append("VERSION", "1");
    list.append("REVISION", "4");
    list.append("BUILD", "78");
    list.append("PROTO", "version.h.proto");
    list.append("TARGET", "version.h");
    list.append("AUTHOR", "The Quillet developers");
    // The derived keywords' values put in the list, where the expander alone finds them.
    quillet::DerivedKeywords derived(counters, moment);
    for (const std::string_view name : quillet::derivedKeywordNames) {
      list.addKeyword(name, derived.find(name)->value, quillet::EntryKind::derived);
    }
  }

  const quillet::Counters counters{.version = 1, .revision = 4, .build = 78};
  const quillet::platform::DateStamp moment{16865, 9 * 60 + 7, 150};  // 05.03.2024 09:07:03
  quillet::KeywordList list;
};

// Lines of 100 bytes, each holding one placeholder; a few carry a field width, one names no
// keyword.
std::string makePrototype(std::size_t size) {
  static constexpr const char* placeholders[] = {
      "${FULLVER}", "${DATE}", "${-12VERREV}", "${BUILD}", "${AUTHOR}", "${20TIME}", "${NOSUCH}",
  };
  std::string prototype;
  prototype.reserve(size + 100);
  for (std::size_t line = 0; prototype.size() < size; ++line) {
    const std::string placeholder = placeholders[line % std::size(placeholders)];
    const std::size_t start = prototype.size();
    prototype += "#define FIELD_";
    prototype += std::to_string(line);
    prototype += " \"";
    prototype += placeholder;
    prototype += "\" /* ";
    prototype.append(start + 99 - prototype.size() - 3, 'x');
    prototype += " */\n";
  }
  prototype.resize(size);
  return prototype;
}

// The whole prototype in memory, expanded into one string.
void BM_ExpandPrototype(benchmark::State& state) {
  const TypicalKeywords keywords;
  const std::string prototype = makePrototype(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::pmr::string out = quillet::expandPrototype(prototype, keywords.list, heap());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(prototype.size()));
}
BENCHMARK(BM_ExpandPrototype)->Arg(4 << 10)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);

// As a run expands: the prototype fed in pieces of the size the target writer reads, the
// expansion handed on in pieces to a sink (here one that only counts them).
class CountingSink final : public quillet::ExpansionSink {
 public:
  void write(std::string_view piece) override { written += piece.size(); }
  std::size_t written = 0;
};

std::size_t expandInPieces(std::string_view prototype, const quillet::KeywordList& list) {
  constexpr std::size_t readSize = 128 * 1024;
  CountingSink sink;
  quillet::PlaceholderExpander expander(list, sink, heap());
  for (std::size_t at = 0; at < prototype.size(); at += readSize) {
    expander.feed(prototype.substr(at, readSize));
  }
  expander.finish();
  return sink.written;
}

void BM_ExpandInPieces(benchmark::State& state) {
  const TypicalKeywords keywords;
  const std::string prototype = makePrototype(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(expandInPieces(prototype, keywords.list));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(prototype.size()));
}
BENCHMARK(BM_ExpandInPieces)->Arg(4 << 10)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);

// Placeholders one after another and nothing else, "${DAY}" again and again, expanded as a run
// does: the cost of each placeholder, which an ordinary prototype of the same size (above) pays
// once every 100 bytes.
void BM_ExpandDense(benchmark::State& state) {
  const TypicalKeywords keywords;
  std::string prototype;
  const auto size = static_cast<std::size_t>(state.range(0));
  prototype.reserve(size);
  while (prototype.size() + 6 <= size) prototype += "${DAY}";
  for (auto _ : state) benchmark::DoNotOptimize(expandInPieces(prototype, keywords.list));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(prototype.size()));
}
BENCHMARK(BM_ExpandDense)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMicrosecond);

// The same 100,000 placeholders, expanded as a run does, over lists of different lengths. The
// names all have the same length and are spread over the whole list, so the prototypes differ
// only in which names they ask for, and a search from the head of the list would pay for its
// length.
void BM_LookupByListSize(benchmark::State& state) {
  const auto keywordCount = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t placeholderCount = 100'000;
  auto name = [](std::size_t i) {
    std::string digits = std::to_string(i);
    return "KEY" + std::string(5 - digits.size(), '0') + digits;
  };

  quillet::KeywordList list(heap());
  for (std::size_t i = 0; i < keywordCount; ++i) list.append(name(i), "value" + std::to_string(i));

  std::string prototype;
  prototype.reserve(placeholderCount * 12);
  for (std::size_t i = 0; i < placeholderCount; ++i) {
    // A stride coprime with both list sizes visits every entry in no simple order.
    prototype += "${" + name(i * 7919 % keywordCount) + "} ";
  }

  for (auto _ : state) benchmark::DoNotOptimize(expandInPieces(prototype, list));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * placeholderCount);
  state.counters["keywords"] = static_cast<double>(keywordCount);
}
BENCHMARK(BM_LookupByListSize)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A realistic header, as a run expands it once: 40 placeholders over 20 names of the kind that
// headers use (APP_VERSION_MAJOR, APP_BUILD_DATE_TEXT), against the same header with names of 6
// bytes. The text around the placeholders is the same in both, so the ratio of the two rows is
// the cost of a long name over a short one; the goal is at most 1.3 (bench/README.md).
constexpr const char* longNames[] = {
    "APP_VERSION_MAJOR", "APP_VERSION_MINOR", "APP_VERSION_PATCH", "APP_VERSION_TEXT",    "APP_REVISION",
    "APP_BUILD_NUMBER",  "APP_BUILD_DATE",    "APP_BUILD_TIME",    "APP_BUILD_DATE_TEXT", "APP_BUILD_YEAR",
    "APP_BUILD_MONTH",   "APP_BUILD_DAY",     "APP_PRODUCT_NAME",  "APP_COMPANY_NAME",    "APP_COPYRIGHT",
    "APP_FILE_VERSION",  "APP_ORIGINAL_FILE", "APP_INTERNAL_NAME", "APP_GIT_COMMIT",      "APP_BUILD_HOST",
};
constexpr const char* sixByteNames[] = {
    "VMAJOR", "VMINOR", "VPATCH", "VTEXT_", "REVISN", "BUILDN", "BDATE_", "BTIME_", "BDTEXT", "BYEAR_",
    "BMONTH", "BDAY__", "PRODCT", "COMPNY", "COPYRT", "FILEVR", "ORIGFL", "INTNAM", "GITCOM", "BHOST_",
};

struct HeaderKeywords {
  explicit HeaderKeywords(const char* const (&names)[20]) : list(heap()) {
    // The counters and paths that every revision file has come first, as they do in one.
    for (const char* name : {"VERSION", "REVISION", "BUILD", "PROTO", "TARGET"}) list.append(name, "1");
    for (std::size_t i = 0; i < std::size(names); ++i) list.append(names[i], "value " + std::to_string(i));
  }
  quillet::KeywordList list;
};

// Each name twice, in the order a header would use them: a #define for each, then a table that
// names them again.
std::string makeHeader(const char* const (&names)[20]) {
  std::string header = "/* Generated from version.h.proto: do not edit. */\n#pragma once\n\n";
  for (std::size_t i = 0; i < std::size(names); ++i) {
    header += "#define STAMP_" + std::to_string(100 + i) + " \"${" + names[i] + "}\"\n";
  }
  header += "\nstatic const char* const stamps[] = {\n";
  for (std::size_t i = 0; i < std::size(names); ++i)
    header += std::string("    \"${") + names[(i * 7) % std::size(names)] + "}\",\n";
  header += "};\n";
  return header;
}

void BM_ExpandHeader(benchmark::State& state, const char* const (&names)[20]) {
  const HeaderKeywords keywords(names);
  const std::string header = makeHeader(names);
  for (auto _ : state) benchmark::DoNotOptimize(expandInPieces(header, keywords.list));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * std::ssize(names));
}
BENCHMARK_CAPTURE(BM_ExpandHeader, six_byte_names, sixByteNames)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ExpandHeader, long_names, longNames)->Unit(benchmark::kMicrosecond);

// 100,000 placeholders over ten names of one length, which share their first, middle and last
// byte, as numbered names do: the cost of a placeholder that the cache finds, by the name's size.
void BM_LookupByNameSize(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t placeholderCount = 100'000;
  const auto name = [size](std::size_t i) {
    return std::string("KEYWORD_LONG_NAME_WORDS").substr(0, size - 2) + static_cast<char>('0' + i) + "_";
  };
  quillet::KeywordList list(heap());
  for (std::size_t i = 0; i < 10; ++i) list.append(name(i), "value" + std::to_string(i));
  std::string prototype;
  for (std::size_t i = 0; i < placeholderCount; ++i) prototype += "${" + name(i * 3 % 10) + "} ";
  for (auto _ : state) benchmark::DoNotOptimize(expandInPieces(prototype, list));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * placeholderCount);
}
BENCHMARK(BM_LookupByNameSize)->Arg(6)->Arg(11)->Arg(13)->Arg(17)->Arg(23)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
