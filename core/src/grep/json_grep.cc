#include "grep/json_grep.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <span>

#include "grep/lines.h"
#include "util/json.h"
#include "util/json_depth.h"
#include "util/regex.h"

namespace corvane::json_grep {
namespace {

using nlohmann::json;

// Builds the document through the reader's event interface, so that a
// failure arrives as a message rather than an exception, and so that every
// failure can name its position (the reader's own message does for syntax
// errors; a number out of range gets the position added here). Containers
// are tracked on an explicit stack: nesting depth costs heap, not C stack.
class DomBuilder {
 public:
  explicit DomBuilder(std::string_view input) : input_(input) {}

  json& root() { return root_; }
  const std::string& error() const { return error_; }

  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(json::number_integer_t v) { return add(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return add(json(v)); }
  bool string(json::string_t& v) { return add(json(std::move(v))); }
  bool binary(json::binary_t& v) { return add(json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    json* slot = add_slot(json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(json::string_t& k) {
    key_slot_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* slot = add_slot(json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = util::json_error_text(ex.what());
    if (!error_.starts_with("parse error"))
      error_ = util::json_position_text(input_, position) + ": " + error_;
    return false;
  }

 private:
  // Places `v` where the next value goes and returns where it now lives.
  json* add_slot(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<json::array_t&>().push_back(std::move(v));
      return &top.get_ref<json::array_t&>().back();
    }
    *key_slot_ = std::move(v);
    return key_slot_;
  }
  bool add(json&& v) {
    add_slot(std::move(v));
    return true;
  }

  std::string_view input_;
  json root_;
  std::vector<json*> stack_;  // open containers; pointers stay valid since
                              // a container only grows while it is on top
  json* key_slot_ = nullptr;  // member value slot of the last key
  std::string error_;
};

// Searches one string value and appends its windows under `path`. The
// buffers are reused across values.
struct ValueSearch {
  const re2::RE2& regex;
  std::uint64_t context;
  std::vector<JsonGrepMatch>& out;
  std::string normalized;
  std::vector<std::string_view> lines;
  std::vector<grep::RipgrepLinesGroup> groups;

  std::size_t budget;  // bytes of field paths and content still allowed

  // False when the windows of this value would overrun the budget.
  bool search(const std::string& value, const std::string& path) {
    std::string_view text = value;
    if (text.find("\r\n") != std::string_view::npos) {
      normalized.clear();
      normalized.reserve(text.size());
      std::size_t from = 0;
      for (std::size_t at; (at = text.find("\r\n", from)) != std::string_view::npos;
           from = at + 1) {
        normalized.append(text.substr(from, at - from));
      }
      normalized.append(text.substr(from));
      text = normalized;
    }
    grep::split_lines(text, lines);
    groups.clear();
    grep::append_line_windows(lines, regex, context, groups);
    for (auto& g : groups) {
      // Each window copies its value's path, so a long path shared by many
      // windows (deep nesting, a long key) would grow the result far past
      // the document's size.
      const std::size_t size = path.size() + g.content.size();
      if (size > budget) return false;
      budget -= size;
      out.push_back(JsonGrepMatch{path, std::move(g.lines), g.context_start, g.context_end,
                                  std::move(g.content)});
    }
    return true;
  }
};

}  // namespace

// One path buffer is extended on the way down and cut back on the way up;
// the walk keeps its own stack so that deeply nested documents are safe.
bool append_value_windows(const util::Json& value, const re2::RE2& regex, std::uint64_t context,
                          std::size_t budget, std::vector<JsonGrepMatch>& out,
                          const ItemVisitor& after_item) {
  ValueSearch search{regex, context, out, {}, {}, {}, budget};
  std::string path;
  bool within = true;
  struct Frame {
    const json* container;
    std::size_t path_len;                   // length of the container's own path
    std::size_t index;                      // next array element
    json::object_t::const_iterator member;  // next object member
    bool item;                              // the container is an array item...
    std::size_t first;                      // ...whose windows begin here in `out`
  };
  std::vector<Frame> stack;
  auto visit = [&](const json& v, bool item) {
    if (v.is_string()) {
      within = search.search(v.get_ref<const std::string&>(), path);
    } else if (v.is_array() || v.is_object()) {
      Frame f{&v, path.size(), 0, {}, item && v.is_object() && after_item, out.size()};
      if (v.is_object()) f.member = v.get_ref<const json::object_t&>().begin();
      stack.push_back(f);
    }
  };
  visit(value, false);
  while (within && !stack.empty()) {
    Frame& f = stack.back();
    path.resize(f.path_len);
    if (f.container->is_array()) {
      const auto& items = f.container->get_ref<const json::array_t&>();
      if (f.index == items.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t i = f.index++;
      path.push_back('[');
      path.append(std::to_string(i));
      path.push_back(']');
      visit(items[i], true);  // may invalidate `f`
    } else {
      const auto& members = f.container->get_ref<const json::object_t&>();
      if (f.member == members.end()) {
        const Frame done = f;
        stack.pop_back();
        if (done.item) after_item(*done.container, done.first);
        continue;
      }
      const auto it = f.member++;
      if (!path.empty()) path.push_back('.');
      path.append(it->first);
      visit(it->second, false);  // may invalidate `f`
    }
  }
  return within;
}

std::expected<std::vector<JsonGrepMatch>, std::string> ripgrep_json_fields(
    std::string_view json_str, std::string_view pattern, std::uint64_t context) {
  auto regex = util::cached_regex(pattern);
  if (!regex) return std::unexpected("Invalid regex: " + regex.error());
  // Refused before parsing, as everywhere the module reads caller JSON:
  // every window of a value carries the whole path down to it.
  if (const auto at = util::json_too_deep_at(json_str)) {
    return std::unexpected("Invalid JSON: nesting deeper than " +
                           std::to_string(util::JSON_MAX_DEPTH) + " levels at byte " +
                           std::to_string(*at));
  }
  DomBuilder builder(json_str);
  // The reader would skip a leading UTF-8 byte order mark; strict JSON has
  // no place for one.
  if (json_str.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("Invalid JSON: " + util::json_position_text(json_str, 1) +
                           ": syntax error while parsing value - unexpected byte order mark; "
                           "expected '[', '{', or a literal");
  }
  if (!json::sax_parse(json_str, &builder, json::input_format_t::json, true)) {
    return std::unexpected("Invalid JSON: " + builder.error());
  }
  // The reader takes a NUL byte for the end of its input, so a document
  // followed by one (and anything after it) would pass. A raw NUL is never
  // valid JSON: inside a string it must be escaped, and it is no white space.
  if (const auto nul = json_str.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("Invalid JSON: " + util::json_position_text(json_str, nul + 1) +
                           ": syntax error while parsing value - unexpected NUL byte; expected "
                           "end of input");
  }
  std::vector<JsonGrepMatch> out;
  const std::size_t budget = result_budget(json_str.size());
  if (!append_value_windows(builder.root(), **regex, context, budget, out)) {
    return std::unexpected("Result too large: the matching windows hold more than " +
                           std::to_string(budget) + " bytes of field paths and content");
  }
  return out;
}

std::size_t result_budget(std::size_t document_size) {
  constexpr std::size_t FLOOR = std::size_t{64} << 20;
  return document_size > FLOOR / 2 ? 2 * document_size : FLOOR;
}

const re2::RE2* cached_regex() { return util::cached_regex_entry(); }

}  // namespace corvane::json_grep
