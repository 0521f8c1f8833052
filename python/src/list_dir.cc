// list_dir: a directory as an annotated tree.
#include "files/list_dir.h"

#include "exports.h"

namespace corvane::py {
namespace {

// The options record with the values it borrows for the call.
struct ListDirCall : list_dir::ListDirOptions {
  std::string_view path;
  // Owns the strings behind the inherited skip_dirs option. The LIST_DIR entry names both members
  // for that reason, and this list has to live as long as the options are in use.
  std::optional<std::vector<std::string>> skip_dir_list;
  Ref annotate_callable;
};

std::expected<std::string, std::string> run_list_dir(ListDirCall& c) {
  // Connects the Python callable to the annotate option for the length of this scope. It must be a
  // named local: a temporary would end at the semicolon, before list_dir runs.
  CallbackScope<AnnotateFn> annotate(c.annotate_callable, c.annotate);
  // c serves as the options argument through its ListDirOptions base; path is passed apart because
  // it is not an option.
  return list_dir::list_dir(c.path, c);
}

constexpr auto LIST_DIR =
    function("list_dir", run_list_dir,
             {
                 pos<&ListDirCall::path>("path", TEXT),
                 kw<&ListDirCall::depth>("depth", UNSIGNED, "1"),
                 kw<&ListDirCall::glob>("glob", OPTIONAL_TEXT, "None"),
                 kw<&ListDirCall::dirs_only>("dirs_only", FLAG, "False"),
                 kw<&ListDirCall::relative_to>("relative_to", OPTIONAL_TEXT, "None"),
                 kw<&ListDirCall::respect_gitignore>("respect_gitignore", FLAG, "True"),
                 kw<&ListDirCall::skip_dirs, &ListDirCall::skip_dir_list>("skip_dirs",
                                                                          OPTIONAL_TEXTS, "None"),
                 kw<&ListDirCall::include_size>("include_size", FLAG, "False"),
                 kw<&ListDirCall::annotate_callable>("annotate", OBJECT, "None"),
             });

}  // namespace

PyMethodDef* list_dir_def() { return function_def<LIST_DIR>(); }

}  // namespace corvane::py
