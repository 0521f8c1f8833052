// collapse_code_blocks, compact_text and compact_discussion.
#include "exports.h"
#include "github/compact.h"

namespace corvane::py {
namespace {

// Gives Python three ways to shorten text. For each one, a call record receives the arguments, a
// run function passes them to the compact library and packs the result into a tuple, and a
// constexpr description ties the Python name to that run function and to the record's members. The
// cache travels through the call as JSON text, in as an argument and out as the last tuple item,
// so this code keeps no state between calls.
struct CollapseCall {
  std::string_view text;
  std::optional<std::string_view> cache_json;
};

PyObject* run_collapse_code_blocks(CollapseCall& c) {
  const auto out = compact::collapse_code_blocks(c.text, c.cache_json);
  return to_py_tuple({to_py(out.text), to_py(out.cache)});
}

constexpr auto COLLAPSE_CODE_BLOCKS =
    function("collapse_code_blocks", run_collapse_code_blocks,
             {pos<&CollapseCall::text>("text", TEXT),
              opt<&CollapseCall::cache_json>("cache_json", OPTIONAL_TEXT, "None")});

struct CompactTextCall {
  std::string_view text;
  std::uint64_t limit;
  std::optional<std::string_view> cache_json;
};

PyObject* run_compact_text(CompactTextCall& c) {
  const auto out = compact::compact_text(c.text, c.limit, c.cache_json);
  // The truncated flag sits between text and cache, so this tuple has three items where the other
  // two functions return two. Callers unpack by position, which makes the order part of the
  // interface.
  return to_py_tuple({to_py(out.text), to_py_bool(out.truncated), to_py(out.cache)});
}

constexpr auto COMPACT_TEXT =
    function("compact_text", run_compact_text,
             {
                 pos<&CompactTextCall::text>("text", TEXT),
                 pos<&CompactTextCall::limit>("limit", UNSIGNED),
                 opt<&CompactTextCall::cache_json>("cache_json", OPTIONAL_TEXT, "None"),
             });

struct CompactDiscussionCall {
  std::string_view discussion_json;
  std::optional<std::string_view> cache_json;
  // An empty optional is not the same as 0: the first means no budget was given, the second is a
  // budget of zero, and both reach the library as they are.
  std::optional<std::uint64_t> budget, item_budget;
};

PyObject* run_compact_discussion(CompactDiscussionCall& c) {
  const auto out =
      compact::compact_discussion(c.discussion_json, c.cache_json, c.budget, c.item_budget);
  // Of the three calls, this one can report failure. The test must come before out-> is used,
  // since the result holds no document or cache when it holds an error.
  if (!out) return value_error(out.error());
  return to_py_tuple({to_py(out->document), to_py(out->cache)});
}

constexpr auto COMPACT_DISCUSSION =
    function("compact_discussion", run_compact_discussion,
             {
                 pos<&CompactDiscussionCall::discussion_json>("discussion_json", TEXT),
                 opt<&CompactDiscussionCall::cache_json>("cache_json", OPTIONAL_TEXT, "None"),
                 opt<&CompactDiscussionCall::budget>("budget", OPTIONAL_UNSIGNED, "None"),
                 opt<&CompactDiscussionCall::item_budget>("item_budget", OPTIONAL_UNSIGNED, "None"),
             });

}  // namespace

PyMethodDef* collapse_code_blocks_def() { return function_def<COLLAPSE_CODE_BLOCKS>(); }
PyMethodDef* compact_text_def() { return function_def<COMPACT_TEXT>(); }
PyMethodDef* compact_discussion_def() { return function_def<COMPACT_DISCUSSION>(); }

}  // namespace corvane::py
