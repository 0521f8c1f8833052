// Text-level helpers shared by the manifest and skill readers: how a plain
// YAML scalar resolves under the YAML 1.2 core schema, which tags are the
// standard ones, the input bytes YAML never allows, and the quoted form in
// which messages show names and values. No YAML library is used here. Pure
// and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::server::yaml_text {

// What a plain (unquoted, untagged) scalar means under the core schema.
enum class Plain { null, boolean, integer, floating, string };

// "~", "null"/"Null"/"NULL" and the empty text are null; "true"/"True"/"TRUE"
// and "false"/"False"/"FALSE" are booleans; decimal, "0o" octal and "0x"
// hexadecimal digits (decimal with an optional sign) are integers; decimal
// fractions and exponents, ".inf" and ".nan" in their three spellings are
// floats; everything else ("yes", "on", "1_000") is a string.
Plain resolve_plain(std::string_view text);

// The boolean a plain scalar spells, if any.
std::optional<bool> plain_bool(std::string_view text);

// True for the tags of the core schema ("tag:yaml.org,2002:str" and its
// siblings) and for the non-specific tags "!" and "?", which do not make a
// value "tagged".
bool is_standard_tag(std::string_view tag);

// True when the node whose properties (anchor, tag) begin at `offset` of
// `text` is written as a quoted or block scalar, not a plain one. A reader
// that keeps an explicit tag in place of the plain/quoted mark loses that
// difference, and only the source shows it.
bool written_non_plain(std::string_view text, std::size_t offset);

// Offset of the first byte that YAML never allows in a stream (C0 controls
// other than tab, LF and CR, and DEL), if any.
std::optional<std::size_t> find_forbidden_control(std::string_view text);

// `text` in double quotes, with '"', '\\' and control characters escaped
// ("\n", "\t", "\r", "\0", others as "\u{1b}").
std::string quoted(std::string_view text);

// `text` written as one YAML scalar on one line, for a block mapping value:
// plain where every YAML 1.1 and 1.2 reader reads the plain form back as this
// very text, otherwise in double quotes with YAML escapes, which read back
// exactly. `text` is UTF-8.
std::string scalar(std::string_view text);

// A list in quoted form: ["a", "b"].
std::string quoted_list(std::span<const std::string_view> items);

// 1-based line and column of `offset` in `text`, as "line L column C".
std::string location(std::string_view text, std::size_t offset);

}  // namespace corvane::server::yaml_text
