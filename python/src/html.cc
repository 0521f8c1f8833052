// html_to_text.
#include "files/html.h"

#include "exports.h"

namespace corvane::py {
namespace {

// Exposes the HTML conversion to Python: one string goes to the library as a view, and the
// resulting text comes back as an owned string.
struct HtmlCall {
  std::string_view html_str;
};

std::string run_html_to_text(HtmlCall& c) { return html::html_to_text(c.html_str); }

constexpr auto HTML_TO_TEXT =
    function("html_to_text", run_html_to_text, {pos<&HtmlCall::html_str>("html_str", TEXT)});

}  // namespace

PyMethodDef* html_to_text_def() { return function_def<HTML_TO_TEXT>(); }

}  // namespace corvane::py
