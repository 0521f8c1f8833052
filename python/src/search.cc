// ripgrep_files: code search over source roots.
#include "exports.h"
#include "grep/grep.h"

namespace corvane::py {
namespace {

// The options record with the values it borrows for the call.
struct SearchCall : grep::SearchOptions {
  // Held as owned strings, so the roots stay valid for the whole search whatever happens to the
  // Python list they came from.
  std::vector<std::string> source_dirs;
  std::string_view pattern;
  // Owns the names behind the skip_dirs keyword, which lists this member beside the inherited
  // option. Unset means the argument was omitted, which is not the same as an empty list.
  std::optional<std::vector<std::string>> skip_dir_list;
  Ref transform_callable;
};

std::string run_ripgrep_files(SearchCall& c) {
  // Connects the Python callable to the inherited transform option for as long as this local
  // lives. Created after the search, or as an unnamed temporary, it would not cover the calls the
  // search makes.
  CallbackScope<TransformFn> transform(c.transform_callable, c.transform);
  // The last argument is the same record seen as SearchOptions, so a new inherited option needs
  // only a keyword entry below to reach the core.
  return grep::ripgrep_files(c.source_dirs, c.pattern, c);
}

constexpr auto RIPGREP_FILES = function(
    "ripgrep_files", run_ripgrep_files,
    {
        pos<&SearchCall::source_dirs>("source_dirs", TEXTS),
        pos<&SearchCall::pattern>("pattern", TEXT),
        kw<&SearchCall::glob>("glob", TEXT, "'*'"),
        kw<&SearchCall::type_filter>("type_filter", OPTIONAL_TEXT, "None"),
        kw<&SearchCall::output_mode>("output_mode", TEXT, "'content'"),
        kw<&SearchCall::case_insensitive>("case_insensitive", FLAG, "False"),
        kw<&SearchCall::multiline>("multiline", FLAG, "False"),
        kw<&SearchCall::context_before>("context_before", UNSIGNED, "0"),
        kw<&SearchCall::context_after>("context_after", UNSIGNED, "0"),
        kw<&SearchCall::context>("context", UNSIGNED, "0"),
        kw<&SearchCall::line_numbers>("line_numbers", FLAG, "True"),
        kw<&SearchCall::max_results>("max_results", OPTIONAL_UNSIGNED, "None"),
        kw<&SearchCall::offset>("offset", UNSIGNED, "0"),
        kw<&SearchCall::match_limit>("match_limit", OPTIONAL_UNSIGNED, "None"),
        kw<&SearchCall::skip_dirs, &SearchCall::skip_dir_list>("skip_dirs", OPTIONAL_TEXTS, "None"),
        kw<&SearchCall::relative_to>("relative_to", OPTIONAL_TEXT, "None"),
        kw<&SearchCall::respect_gitignore>("respect_gitignore", FLAG, "True"),
        kw<&SearchCall::transform_callable>("transform", OBJECT, "None"),
    });

}  // namespace

PyMethodDef* ripgrep_files_def() { return function_def<RIPGREP_FILES>(); }

}  // namespace corvane::py
