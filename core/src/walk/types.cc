// The built-in table of file types: one row per type, its name and the
// globs of the file names it covers. Rows are sorted by name (checked when
// compiling) so that lookups can bisect.
#include "walk/types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace corvane::walk {
namespace {

// A row as written by hand. Rows exist to keep the source readable; lookups go through TABLE,
// where the globs of each row are already split.
struct Row {
  std::string_view name;
  std::string_view globs;  // separated by single spaces (no glob holds one)
};

// A new row goes at its place in byte order, where a name comes before the longer names it begins:
// "c" before "cabal". Nothing else needs changing, as the array sizes are computed from the rows.
// A list too long for one line is written as adjacent string literals, which the language joins
// with nothing between them, so each piece but the last must end in a space; otherwise two globs
// would fuse into one. The same glob may stand in several rows, as "*.conf" does in "bitbake",
// "config" and "systemd".
constexpr Row ROWS[] = {
    {"agda", "*.agda *.lagda"},
    {"aidl", "*.aidl"},
    {"amake", "*.bp *.mk"},
    {"asciidoc", "*.adoc *.asc *.asciidoc"},
    {"asm", "*.S *.asm *.s"},
    {"asp", "*.ascx *.ascx.cs *.ascx.vb *.aspx *.aspx.cs *.aspx.vb"},
    {"ats", "*.ats *.dats *.hats *.sats"},
    {"avro", "*.avdl *.avpr *.avsc"},
    {"awk", "*.awk"},
    {"bazel", "*.BUILD *.bazel *.bazelrc *.bzl BUILD WORKSPACE"},
    {"bitbake", "*.bb *.bbappend *.bbclass *.conf *.inc"},
    {"brotli", "*.br"},
    {"buildstream", "*.bst"},
    {"bzip2", "*.bz2 *.tbz2"},
    {"c", "*.[chH] *.[chH].in *.cats"},
    {"cabal", "*.cabal"},
    {"cbor", "*.cbor"},
    {"ceylon", "*.ceylon"},
    {"clojure", "*.clj *.cljc *.cljs *.cljx"},
    {"cmake", "*.cmake CMakeLists.txt"},
    {"coffeescript", "*.coffee"},
    {"config", "*.cfg *.conf *.config *.ini"},
    {"coq", "*.v"},
    {"cpp",
     "*.[ChH] *.[ChH].in *.[ch]pp *.[ch]pp.in *.[ch]xx *.[ch]xx.in *.cc *.cc.in *.hh *.hh.in "
     "*.inl"},
    {"creole", "*.creole"},
    {"crystal", "*.cr Projectfile"},
    {"cs", "*.cs"},
    {"csharp", "*.cs"},
    {"cshtml", "*.cshtml"},
    {"css", "*.css *.scss"},
    {"csv", "*.csv"},
    {"cython", "*.pxd *.pxi *.pyx"},
    {"d", "*.d"},
    {"dart", "*.dart"},
    {"dhall", "*.dhall"},
    {"diff", "*.diff *.patch"},
    {"docker", "*Dockerfile*"},
    {"dvc", "*.dvc Dvcfile"},
    {"ebuild", "*.ebuild"},
    {"edn", "*.edn"},
    {"elisp", "*.el"},
    {"elixir", "*.eex *.ex *.exs"},
    {"elm", "*.elm"},
    {"erb", "*.erb"},
    {"erlang", "*.erl *.hrl"},
    {"fidl", "*.fidl"},
    {"fish", "*.fish"},
    {"flatbuffers", "*.fbs"},
    {"fortran", "*.F *.F77 *.F90 *.F95 *.f *.f77 *.f90 *.f95 *.pfo"},
    {"fsharp", "*.fs *.fsi *.fsx"},
    {"fut", ".fut"},
    {"gap", "*.g *.gap *.gd *.gi *.tst"},
    {"gn", "*.gn *.gni"},
    {"go", "*.go"},
    {"gradle", "*.gradle"},
    {"groovy", "*.gradle *.groovy"},
    {"gzip", "*.gz *.tgz"},
    {"h", "*.h *.hpp"},
    {"haml", "*.haml"},
    {"haskell", "*.c2hs *.cpphs *.hs *.hsc *.lhs"},
    {"hbs", "*.hbs"},
    {"hs", "*.hs *.lhs"},
    {"html", "*.ejs *.htm *.html"},
    {"idris", "*.idr *.lidr"},
    {"java", "*.java *.jsp *.jspx *.properties"},
    {"jinja", "*.j2 *.jinja *.jinja2"},
    {"jl", "*.jl"},
    {"js", "*.js *.jsx *.vue"},
    {"json", "*.json composer.lock"},
    {"jsonl", "*.jsonl"},
    {"julia", "*.jl"},
    {"jupyter", "*.ipynb *.jpynb"},
    {"k", "*.k"},
    {"kotlin", "*.kt *.kts"},
    {"less", "*.less"},
    {"license",
     "*[.-]LICEN[CS]E* AGPL-*[0-9]* APACHE-*[0-9]* BSD-*[0-9]* CC-BY-* COPYING COPYING[.-]* "
     "COPYRIGHT COPYRIGHT[.-]* EULA EULA[.-]* GFDL-*[0-9]* GNU-*[0-9]* GPL-*[0-9]* LGPL-*[0-9]* "
     "LICEN[CS]E LICEN[CS]E[.-]* MIT-*[0-9]* MPL-*[0-9]* NOTICE NOTICE[.-]* OFL-*[0-9]* PATENTS "
     "PATENTS[.-]* UNLICEN[CS]E UNLICEN[CS]E[.-]* agpl[.-]* gpl[.-]* lgpl[.-]* licen[cs]e "
     "licen[cs]e.*"},
    {"lisp", "*.el *.jl *.lisp *.lsp *.sc *.scm"},
    {"lock", "*.lock package-lock.json"},
    {"log", "*.log"},
    {"lua", "*.lua"},
    {"lz4", "*.lz4"},
    {"lzma", "*.lzma"},
    {"m4", "*.ac *.m4"},
    {"make",
     "*.mak *.mk [Gg][Nn][Uu]makefile [Gg][Nn][Uu]makefile.am [Gg][Nn][Uu]makefile.in [Mm]akefile "
     "[Mm]akefile.am [Mm]akefile.in"},
    {"mako", "*.mako *.mao"},
    {"man", "*.[0-9][cEFMmpSx] *.[0-9lnpx]"},
    {"markdown", "*.markdown *.md *.mdown *.mkdn"},
    {"matlab", "*.m"},
    {"md", "*.markdown *.md *.mdown *.mkdn"},
    {"meson", "meson.build meson_options.txt"},
    {"minified", "*.min.css *.min.html *.min.js"},
    {"mint", "*.mint"},
    {"mk", "mkfile"},
    {"ml", "*.ml"},
    {"msbuild", "*.csproj *.fsproj *.proj *.props *.targets *.vcxproj"},
    {"nim", "*.nim *.nimble *.nimf *.nims"},
    {"nix", "*.nix"},
    {"objc", "*.h *.m"},
    {"objcpp", "*.h *.mm"},
    {"ocaml", "*.ml *.mli *.mll *.mly"},
    {"org", "*.org *.org_archive"},
    {"pascal", "*.dpr *.inc *.lpr *.pas *.pp"},
    {"pdf", "*.pdf"},
    {"perl", "*.PL *.perl *.pl *.plh *.plx *.pm *.t"},
    {"php", "*.php *.php3 *.php4 *.php5 *.phtml"},
    {"po", "*.po"},
    {"pod", "*.pod"},
    {"postscript", "*.eps *.ps"},
    {"protobuf", "*.proto"},
    {"ps", "*.cdxml *.ps1 *.ps1xml *.psd1 *.psm1"},
    {"puppet", "*.erb *.pp *.rb"},
    {"purs", "*.purs"},
    {"py", "*.py"},
    {"qmake", "*.prf *.pri *.pro"},
    {"qml", "*.qml"},
    {"r", "*.R *.Rmd *.Rnw *.r"},
    {"racket", "*.rkt"},
    {"rdoc", "*.rdoc"},
    {"readme", "*README README*"},
    {"red", "*.r *.red *.reds"},
    {"robot", "*.robot"},
    {"rst", "*.rst"},
    {"ruby", "*.gemspec *.rb *.rbw .irbrc Gemfile Rakefile config.ru"},
    {"rust", "*.rs"},
    {"sass", "*.sass *.scss"},
    {"scala", "*.sbt *.scala"},
    {"sh",
     "*.bash *.bashrc *.csh *.cshrc *.ksh *.kshrc *.sh *.tcsh *.zsh .bash_login .bash_logout "
     ".bash_profile .bashrc .cshrc .kshrc .login .logout .profile .tcshrc .zlogin .zlogout "
     ".zprofile .zshenv .zshrc bash_login bash_logout bash_profile bashrc profile zlogin zlogout "
     "zprofile zshenv zshrc"},
    {"slim", "*.skim *.slim *.slime"},
    {"smarty", "*.tpl"},
    {"sml", "*.sig *.sml"},
    {"soy", "*.soy"},
    {"spark", "*.spark"},
    {"spec", "*.spec"},
    {"sql", "*.psql *.sql"},
    {"stylus", "*.styl"},
    {"sv", "*.h *.sv *.svh *.v *.vg"},
    {"svg", "*.svg"},
    {"swift", "*.swift"},
    {"swig", "*.def *.i"},
    {"systemd",
     "*.automount *.conf *.device *.link *.mount *.path *.scope *.service *.slice *.socket *.swap "
     "*.target *.timer"},
    {"taskpaper", "*.taskpaper"},
    {"tcl", "*.tcl"},
    {"tex", "*.bib *.cls *.dtx *.ins *.ltx *.sty *.tex"},
    {"textile", "*.textile"},
    {"tf", "*.tf"},
    {"thrift", "*.thrift"},
    {"toml", "*.toml Cargo.lock"},
    {"ts", "*.ts *.tsx"},
    {"twig", "*.twig"},
    {"txt", "*.txt"},
    {"typoscript", "*.ts *.typoscript"},
    {"vala", "*.vala"},
    {"vb", "*.vb"},
    {"vcl", "*.vcl"},
    {"verilog", "*.sv *.svh *.v *.vh"},
    {"vhdl", "*.vhd *.vhdl"},
    {"vim", "*.vim"},
    {"vimscript", "*.vim"},
    {"webidl", "*.idl *.webidl *.widl"},
    {"wiki", "*.mediawiki *.wiki"},
    {"xml", "*.dtd *.rng *.sch *.xhtml *.xjb *.xml *.xml.dist *.xsd *.xsl *.xslt"},
    {"xz", "*.txz *.xz"},
    {"yacc", "*.y"},
    {"yaml", "*.yaml *.yml"},
    {"yang", "*.yang"},
    {"z", "*.Z"},
    {"zig", "*.zig"},
    {"zsh", "*.zsh .zlogin .zlogout .zprofile .zshenv .zshrc zlogin zlogout zprofile zshenv zshrc"},
    {"zstd", "*.zst *.zstd"},
};

// One more than the number of spaces: "*.bp *.mk" has one space and gives 2. An empty list would
// count as 1, which agrees with the single empty glob that the splitting below would store for it.
constexpr std::size_t globs_in(std::string_view globs) {
  return 1 + static_cast<std::size_t>(std::ranges::count(globs, ' '));
}

// The total over all rows, needed as a constant because it is the size of the GLOBS array. It has
// to count exactly as the splitting does, or the array would be too short or end in empty globs.
constexpr std::size_t count_globs() {
  std::size_t n = 0;
  for (const Row& r : ROWS) n += globs_in(r.globs);
  return n;
}

// Every glob of the table, row after row.
constexpr auto GLOBS = [] {
  // The pieces are views into the string literals of ROWS, so no text is copied and they stay
  // valid for the whole program.
  std::array<std::string_view, count_globs()> out{};
  std::size_t k = 0;
  for (const Row& r : ROWS) {
    std::string_view rest = r.globs;
    // For "*.adoc *.asc *.asciidoc" the first space is at 6, which stores "*.adoc" and drops 7
    // bytes; the next is at 5, which stores "*.asc" and drops 6. A doubled space would store an
    // empty glob between its neighbours.
    for (std::size_t sp; (sp = rest.find(' ')) != std::string_view::npos;
         rest.remove_prefix(sp + 1))
      out[k++] = rest.substr(0, sp);
    // What follows the last space, or the whole list when it has none, such as "*.awk".
    out[k++] = rest;
  }
  return out;
}();

// Pairs each name with its slice of GLOBS. Row i of TABLE is row i of ROWS, so the order checked
// on ROWS below holds for TABLE too.
constexpr auto TABLE = [] {
  std::array<FileType, std::size(ROWS)> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t n = globs_in(ROWS[i].globs);
    // `at` is the sum of the counts of the rows before this one: "agda" takes 2 globs from 0,
    // "aidl" 1 from 2 and "amake" 2 from 3. This works only because GLOBS was filled in the same
    // row order.
    out[i] = FileType{ROWS[i].name, std::span<const std::string_view>(GLOBS.data() + at, n)};
    at += n;
  }
  return out;
}();

// A row out of order would make the bisection in find_file_type() miss names that are in the
// table, so it stops the build instead.
static_assert(std::ranges::is_sorted(ROWS, {}, &Row::name), "type rows must be sorted by name");
// Comparing neighbours is enough, because sorting puts equal names side by side. With a duplicate,
// the lookup would only ever return the first of the two.
static_assert(std::ranges::adjacent_find(ROWS, {}, &Row::name) == std::end(ROWS),
              "type names must be unique");

}  // namespace

// The span and the globs it leads to are constants with static storage, so callers may keep them
// and read them from several threads.
std::span<const FileType> file_types() { return TABLE; }

// Gives a pointer into TABLE that is valid for the whole program, or null for an unknown name.
// Names are compared byte for byte, so "Rust" does not find "rust".
const FileType* find_file_type(std::string_view name) {
  // Finds the first row whose name is not less than `name`, which need not be equal: "cp" lands on
  // "cpp".
  auto it = std::lower_bound(TABLE.begin(), TABLE.end(), name,
                             [](const FileType& t, std::string_view n) { return t.name < n; });
  // A name after the last row, such as "zzz", gives end(), which must be ruled out before the
  // row's name is read.
  if (it == TABLE.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace corvane::walk
