// ripgrep_lines and ripgrep_json_fields: line search over a list of lines
// and over the string values of a JSON document.
#include "grep/lines.h"

#include "exports.h"
#include "grep/json_grep.h"

namespace corvane::py {
namespace {

// Searches a list of lines, or the string values of a JSON document, for a pattern and returns the
// hits to Python as a list of dicts. Both run functions take the same path: call the search with
// pattern and context, turn an error into a ValueError, and otherwise build one dict per result.
// They share the helper that turns line numbers into a Python list.
PyObject* lines_of(const std::vector<std::uint64_t>& lines) {
  return to_py_list(lines, [](std::uint64_t n) { return to_py(n); });
}

struct LinesCall {
  // These strings are owned copies, unlike the pattern, which is a view, so the search works on
  // its own data rather than on the items of the Python list.
  std::vector<std::string> text_lines;
  std::string_view pattern;
  // There is no initialiser because the description lists context as a required argument, so a
  // value is set before the run function reads it.
  std::uint64_t context;
};

PyObject* run_ripgrep_lines(LinesCall& c) {
  auto groups = grep::ripgrep_lines(c.text_lines, c.pattern, c.context);
  // Only a reported error raises. A search that succeeds with no groups passes this test and
  // yields an empty list.
  if (!groups) return value_error(groups.error());
  return to_py_list(*groups, [](const grep::RipgrepLinesGroup& g) {
    // A group may cover several matching lines, so "lines" is a list even when it holds a single
    // number, while context_start and context_end bound the whole of content.
    return to_py_dict({{"lines", lines_of(g.lines)},
                       {"context_start", to_py(g.context_start)},
                       {"context_end", to_py(g.context_end)},
                       {"content", to_py(g.content)}});
  });
}

constexpr auto RIPGREP_LINES = function("ripgrep_lines", run_ripgrep_lines,
                                        {
                                            pos<&LinesCall::text_lines>("text_lines", TEXTS),
                                            pos<&LinesCall::pattern>("pattern", TEXT),
                                            pos<&LinesCall::context>("context", UNSIGNED),
                                        });

struct JsonCall {
  std::string_view json_str, pattern;
  std::uint64_t context;
};

PyObject* run_ripgrep_json_fields(JsonCall& c) {
  auto matches = json_grep::ripgrep_json_fields(c.json_str, c.pattern, c.context);
  if (!matches) return value_error(matches.error());
  return to_py_list(*matches, [](const json_grep::JsonGrepMatch& m) {
    // Uses the same keys as ripgrep_lines plus "field", so Python code can handle both results
    // alike. The key names are part of the interface.
    return to_py_dict({{"field", to_py(m.field)},
                       {"lines", lines_of(m.lines)},
                       {"context_start", to_py(m.context_start)},
                       {"context_end", to_py(m.context_end)},
                       {"content", to_py(m.content)}});
  });
}

constexpr auto RIPGREP_JSON_FIELDS = function("ripgrep_json_fields", run_ripgrep_json_fields,
                                              {
                                                  pos<&JsonCall::json_str>("json_str", TEXT),
                                                  pos<&JsonCall::pattern>("pattern", TEXT),
                                                  pos<&JsonCall::context>("context", UNSIGNED),
                                              });

}  // namespace

PyMethodDef* ripgrep_lines_def() { return function_def<RIPGREP_LINES>(); }
PyMethodDef* ripgrep_json_fields_def() { return function_def<RIPGREP_JSON_FIELDS>(); }

}  // namespace corvane::py
