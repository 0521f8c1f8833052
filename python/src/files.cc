// read_file.
#include "exports.h"
#include "files/read_file.h"

namespace corvane::py {
namespace {

// The options record with the values it borrows for the call, and the two
// arguments the binding interprets before filling it.
struct ReadFileCall : files::ReadFileOptions {
  std::string_view file_path;
  std::vector<std::string> allowed_dirs;
  std::optional<std::vector<std::uint64_t>> row_list;
  Ref transform_arg;
};

PyObject* run_read_file(ReadFileCall& c) {
  // A name selects a built-in transform; only "html" exists. Any other
  // object is the caller's function.
  Ref callable;
  if (c.transform_arg && PyUnicode_Check(c.transform_arg.get())) {
    if (PyUnicode_CompareWithASCIIString(c.transform_arg.get(), "html") != 0)
      return PyUnicode_FromFormat("Error: unknown transform '%U'. Available: html",
                                  c.transform_arg.get());
    c.html = true;
  } else {
    callable = std::move(c.transform_arg);
  }
  // Only a pair selects rows; any other length is ignored.
  if (c.row_list && c.row_list->size() == 2) c.rows = std::pair((*c.row_list)[0], (*c.row_list)[1]);

  std::string result;
  {
    CallbackScope<TransformFn> transform(callable, c.transform);
    result = files::read_file(c.file_path, c.allowed_dirs, c);
  }
  return to_py(result);
}

constexpr auto READ_FILE =
    function("read_file", run_read_file,
             {
                 pos<&ReadFileCall::file_path>("file_path", TEXT),
                 pos<&ReadFileCall::allowed_dirs>("allowed_dirs", TEXTS),
                 kw<&ReadFileCall::section>("section", OPTIONAL_TEXT, "None"),
                 kw<&ReadFileCall::start_line>("start_line", OPTIONAL_UNSIGNED, "None"),
                 kw<&ReadFileCall::end_line>("end_line", OPTIONAL_UNSIGNED, "None"),
                 kw<&ReadFileCall::row_list>("rows", OPTIONAL_UNSIGNED_LIST, "None"),
                 kw<&ReadFileCall::max_chars>("max_chars", OPTIONAL_UNSIGNED, "None"),
                 kw<&ReadFileCall::transform_arg>("transform", OBJECT, "None"),
                 kw<&ReadFileCall::grep>("grep", OPTIONAL_TEXT, "None"),
                 kw<&ReadFileCall::grep_context>("grep_context", OPTIONAL_UNSIGNED, "None"),
                 kw<&ReadFileCall::max_matches>("max_matches", OPTIONAL_UNSIGNED, "None"),
             });

}  // namespace

PyMethodDef* read_file_def() { return function_def<READ_FILE>(); }

}  // namespace corvane::py
