// The glob and ignore compilers: the fuzzer's bytes are an ignore file's
// text (and single override globs in both syntaxes), compiled into sets and
// matched against paths generated from the same bytes, alone and through an
// ignore chain of two files. No crash, answers within range, a literal
// anchored pattern matches its own path, and compiling and matching stay
// linear in the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "walk/glob.h"
#include "walk/ignore.h"

namespace glob = corvane::walk::glob;

namespace {

// Paths over a small alphabet, so they meet the patterns' literal parts.
std::string path(FuzzedDataProvider& in) {
  static constexpr char ALPHABET[] = {'a', 'b', '.', '/', 'x', '-', '\\', '[', '*', '\xc3', '\xa9'};
  std::string p;
  const int n = in.ConsumeIntegralInRange(1, 24);
  for (int i = 0; i < n; ++i) p += in.PickValueInArray(ALPHABET);
  return p;
}

std::string_view final_component(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool has_special(std::string_view g) {
  return g.find_first_of("*?[]\\{},!") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  const glob::Syntax syntax{.alternates = (mode & 1) != 0, .strict = (mode & 2) != 0};
  const std::string text = in.ConsumeRandomLengthString(4096);
  std::vector<std::string> paths;
  for (int i = 0; i < 16 && in.remaining_bytes(); ++i) paths.push_back(path(in));

  corvane::fuzz::linear_text("parse_ignore_text", text,
                             [](std::string_view t) { (void)glob::parse_ignore_text(t); });
  const std::vector<glob::Pattern> patterns = glob::parse_ignore_text(text);
  for (const glob::Pattern& p : patterns) {
    if (p.glob.find('\n') != std::string::npos) std::abort();
  }
  corvane::fuzz::linear(
      "GlobSet::build", text.size(),
      [&](std::size_t copies) {
        std::vector<glob::Pattern> out;
        for (std::size_t i = 0; i < copies; ++i)
          out.insert(out.end(), patterns.begin(), patterns.end());
        return out;
      },
      [&](const std::vector<glob::Pattern>& p) { (void)glob::GlobSet::build(p, syntax); });
  std::expected<glob::GlobSet, std::string> set = glob::GlobSet::build(patterns, syntax);
  if (!set) return 0;

  for (const std::string& p : paths) {
    for (const bool is_dir : {false, true}) {
      const int i = set->last_match(p, final_component(p), is_dir);
      if (i < -1 || i >= static_cast<int>(set->size())) std::abort();
      if (i >= 0) (void)set->negated(i);
    }
  }
  // Each line alone, as an override glob, in both syntaxes; an anchored
  // literal glob matches the path that spells it.
  for (const std::string& line : corvane::fuzz::split_lines(text)) {
    for (const bool strict : {false, true}) {
      auto parsed = glob::parse_line(line, {.alternates = syntax.alternates, .strict = strict});
      if (!parsed || !*parsed) continue;
      glob::Pattern p = **parsed;
      auto one = glob::GlobSet::build({p}, {.alternates = syntax.alternates, .strict = strict});
      if (!one) continue;
      if (p.anchored && !p.negated && !p.dir_only && !has_special(p.glob) &&
          p.glob.find("//") == std::string::npos && !p.glob.empty() &&
          one->last_match(p.glob, final_component(p.glob), false) != 0) {
        std::fprintf(stderr, "literal glob does not match itself: %s\n", p.glob.c_str());
        std::abort();
      }
      for (const std::string& path : paths)
        (void)one->last_match(path, final_component(path), false);
    }
  }

  // An ignore chain: the set as a file inside the walk and again as a file
  // above the root.
  auto shared = std::make_shared<const glob::GlobSet>(std::move(*set));
  corvane::walk::IgnoreNode node;
  node.ignores.push_back({shared, static_cast<std::size_t>(mode >> 4), ""});
  node.gits.push_back({shared, 0, "sub/dir/"});
  std::string scratch;
  for (const std::string& p : paths)
    (void)corvane::walk::ignore_mark(node, p, final_component(p), (mode & 4) != 0, scratch);
  return 0;
}
