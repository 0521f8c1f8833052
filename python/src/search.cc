// ripgrep_files: code search over source roots.
#include "exports.h"
#include "grep/grep.h"

namespace corvane::py {
namespace {

// The options record with the values it borrows for the call.
struct SearchCall : grep::SearchOptions {
  std::vector<std::string> source_dirs;
  std::string_view pattern;
  std::optional<std::vector<std::string>> skip_dir_list;
  Ref transform_callable;
};

using P = Params<SearchCall>;
constexpr Param<SearchCall> RIPGREP_FILES_PARAMS[] = {
    P::pos<&SearchCall::source_dirs>("source_dirs", TEXTS),
    P::pos<&SearchCall::pattern>("pattern", TEXT),
    P::kw<&SearchCall::glob>("glob", TEXT, "'*'"),
    P::kw<&SearchCall::type_filter>("type_filter", OPTIONAL_TEXT, "None"),
    P::kw<&SearchCall::output_mode>("output_mode", TEXT, "'content'"),
    P::kw<&SearchCall::case_insensitive>("case_insensitive", FLAG, "False"),
    P::kw<&SearchCall::multiline>("multiline", FLAG, "False"),
    P::kw<&SearchCall::context_before>("context_before", UNSIGNED, "0"),
    P::kw<&SearchCall::context_after>("context_after", UNSIGNED, "0"),
    P::kw<&SearchCall::context>("context", UNSIGNED, "0"),
    P::kw<&SearchCall::line_numbers>("line_numbers", FLAG, "True"),
    P::kw<&SearchCall::max_results>("max_results", OPTIONAL_UNSIGNED, "None"),
    P::kw<&SearchCall::offset>("offset", UNSIGNED, "0"),
    P::kw<&SearchCall::match_limit>("match_limit", OPTIONAL_UNSIGNED, "None"),
    P::kw<&SearchCall::skip_dirs, &SearchCall::skip_dir_list>("skip_dirs", OPTIONAL_TEXTS, "None"),
    P::kw<&SearchCall::relative_to>("relative_to", OPTIONAL_TEXT, "None"),
    P::kw<&SearchCall::respect_gitignore>("respect_gitignore", FLAG, "True"),
    P::kw<&SearchCall::transform_callable>("transform", OBJECT, "None"),
};

std::string run_ripgrep_files(SearchCall& c) {
  CallbackScope<TransformFn> transform(c.transform_callable, c.transform);
  return grep::ripgrep_files(c.source_dirs, c.pattern, c);
}

constexpr auto RIPGREP_FILES = function("ripgrep_files", RIPGREP_FILES_PARAMS, run_ripgrep_files);

}  // namespace

PyMethodDef* ripgrep_files_def() { return function_def<RIPGREP_FILES>(); }

}  // namespace corvane::py
