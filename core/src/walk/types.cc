// The built-in table of file types. Each row names one type and the globs
// of the file names it covers; rows are sorted by name so lookups can
// bisect.
#include "walk/types.h"

#include <algorithm>
#include <array>

namespace corvane::walk {
namespace {

using G = std::string_view;

constexpr std::array<G, 2> T0 = {"*.agda", "*.lagda"};
constexpr std::array<G, 1> T1 = {"*.aidl"};
constexpr std::array<G, 2> T2 = {"*.bp", "*.mk"};
constexpr std::array<G, 3> T3 = {"*.adoc", "*.asc", "*.asciidoc"};
constexpr std::array<G, 3> T4 = {"*.S", "*.asm", "*.s"};
constexpr std::array<G, 6> T5 = {"*.ascx", "*.ascx.cs", "*.ascx.vb",
                                 "*.aspx", "*.aspx.cs", "*.aspx.vb"};
constexpr std::array<G, 4> T6 = {"*.ats", "*.dats", "*.hats", "*.sats"};
constexpr std::array<G, 3> T7 = {"*.avdl", "*.avpr", "*.avsc"};
constexpr std::array<G, 1> T8 = {"*.awk"};
constexpr std::array<G, 6> T9 = {"*.BUILD", "*.bazel", "*.bazelrc", "*.bzl", "BUILD", "WORKSPACE"};
constexpr std::array<G, 5> T10 = {"*.bb", "*.bbappend", "*.bbclass", "*.conf", "*.inc"};
constexpr std::array<G, 1> T11 = {"*.br"};
constexpr std::array<G, 1> T12 = {"*.bst"};
constexpr std::array<G, 2> T13 = {"*.bz2", "*.tbz2"};
constexpr std::array<G, 3> T14 = {"*.[chH]", "*.[chH].in", "*.cats"};
constexpr std::array<G, 1> T15 = {"*.cabal"};
constexpr std::array<G, 1> T16 = {"*.cbor"};
constexpr std::array<G, 1> T17 = {"*.ceylon"};
constexpr std::array<G, 4> T18 = {"*.clj", "*.cljc", "*.cljs", "*.cljx"};
constexpr std::array<G, 2> T19 = {"*.cmake", "CMakeLists.txt"};
constexpr std::array<G, 1> T20 = {"*.coffee"};
constexpr std::array<G, 4> T21 = {"*.cfg", "*.conf", "*.config", "*.ini"};
constexpr std::array<G, 1> T22 = {"*.v"};
constexpr std::array<G, 11> T23 = {"*.[ChH]",  "*.[ChH].in",  "*.[ch]pp", "*.[ch]pp.in",
                                   "*.[ch]xx", "*.[ch]xx.in", "*.cc",     "*.cc.in",
                                   "*.hh",     "*.hh.in",     "*.inl"};
constexpr std::array<G, 1> T24 = {"*.creole"};
constexpr std::array<G, 2> T25 = {"*.cr", "Projectfile"};
constexpr std::array<G, 1> T26 = {"*.cs"};
constexpr std::array<G, 1> T27 = {"*.cs"};
constexpr std::array<G, 1> T28 = {"*.cshtml"};
constexpr std::array<G, 2> T29 = {"*.css", "*.scss"};
constexpr std::array<G, 1> T30 = {"*.csv"};
constexpr std::array<G, 3> T31 = {"*.pxd", "*.pxi", "*.pyx"};
constexpr std::array<G, 1> T32 = {"*.d"};
constexpr std::array<G, 1> T33 = {"*.dart"};
constexpr std::array<G, 1> T34 = {"*.dhall"};
constexpr std::array<G, 2> T35 = {"*.diff", "*.patch"};
constexpr std::array<G, 1> T36 = {"*Dockerfile*"};
constexpr std::array<G, 2> T37 = {"*.dvc", "Dvcfile"};
constexpr std::array<G, 1> T38 = {"*.ebuild"};
constexpr std::array<G, 1> T39 = {"*.edn"};
constexpr std::array<G, 1> T40 = {"*.el"};
constexpr std::array<G, 3> T41 = {"*.eex", "*.ex", "*.exs"};
constexpr std::array<G, 1> T42 = {"*.elm"};
constexpr std::array<G, 1> T43 = {"*.erb"};
constexpr std::array<G, 2> T44 = {"*.erl", "*.hrl"};
constexpr std::array<G, 1> T45 = {"*.fidl"};
constexpr std::array<G, 1> T46 = {"*.fish"};
constexpr std::array<G, 1> T47 = {"*.fbs"};
constexpr std::array<G, 9> T48 = {"*.F",   "*.F77", "*.F90", "*.F95", "*.f",
                                  "*.f77", "*.f90", "*.f95", "*.pfo"};
constexpr std::array<G, 3> T49 = {"*.fs", "*.fsi", "*.fsx"};
constexpr std::array<G, 1> T50 = {".fut"};
constexpr std::array<G, 5> T51 = {"*.g", "*.gap", "*.gd", "*.gi", "*.tst"};
constexpr std::array<G, 2> T52 = {"*.gn", "*.gni"};
constexpr std::array<G, 1> T53 = {"*.go"};
constexpr std::array<G, 1> T54 = {"*.gradle"};
constexpr std::array<G, 2> T55 = {"*.gradle", "*.groovy"};
constexpr std::array<G, 2> T56 = {"*.gz", "*.tgz"};
constexpr std::array<G, 2> T57 = {"*.h", "*.hpp"};
constexpr std::array<G, 1> T58 = {"*.haml"};
constexpr std::array<G, 5> T59 = {"*.c2hs", "*.cpphs", "*.hs", "*.hsc", "*.lhs"};
constexpr std::array<G, 1> T60 = {"*.hbs"};
constexpr std::array<G, 2> T61 = {"*.hs", "*.lhs"};
constexpr std::array<G, 3> T62 = {"*.ejs", "*.htm", "*.html"};
constexpr std::array<G, 2> T63 = {"*.idr", "*.lidr"};
constexpr std::array<G, 4> T64 = {"*.java", "*.jsp", "*.jspx", "*.properties"};
constexpr std::array<G, 3> T65 = {"*.j2", "*.jinja", "*.jinja2"};
constexpr std::array<G, 1> T66 = {"*.jl"};
constexpr std::array<G, 3> T67 = {"*.js", "*.jsx", "*.vue"};
constexpr std::array<G, 2> T68 = {"*.json", "composer.lock"};
constexpr std::array<G, 1> T69 = {"*.jsonl"};
constexpr std::array<G, 1> T70 = {"*.jl"};
constexpr std::array<G, 2> T71 = {"*.ipynb", "*.jpynb"};
constexpr std::array<G, 1> T72 = {"*.k"};
constexpr std::array<G, 2> T73 = {"*.kt", "*.kts"};
constexpr std::array<G, 1> T74 = {"*.less"};
constexpr std::array<G, 31> T75 = {
    "*[.-]LICEN[CS]E*",  "AGPL-*[0-9]*",    "APACHE-*[0-9]*", "BSD-*[0-9]*",    "CC-BY-*",
    "COPYING",           "COPYING[.-]*",    "COPYRIGHT",      "COPYRIGHT[.-]*", "EULA",
    "EULA[.-]*",         "GFDL-*[0-9]*",    "GNU-*[0-9]*",    "GPL-*[0-9]*",    "LGPL-*[0-9]*",
    "LICEN[CS]E",        "LICEN[CS]E[.-]*", "MIT-*[0-9]*",    "MPL-*[0-9]*",    "NOTICE",
    "NOTICE[.-]*",       "OFL-*[0-9]*",     "PATENTS",        "PATENTS[.-]*",   "UNLICEN[CS]E",
    "UNLICEN[CS]E[.-]*", "agpl[.-]*",       "gpl[.-]*",       "lgpl[.-]*",      "licen[cs]e",
    "licen[cs]e.*"};
constexpr std::array<G, 6> T76 = {"*.el", "*.jl", "*.lisp", "*.lsp", "*.sc", "*.scm"};
constexpr std::array<G, 2> T77 = {"*.lock", "package-lock.json"};
constexpr std::array<G, 1> T78 = {"*.log"};
constexpr std::array<G, 1> T79 = {"*.lua"};
constexpr std::array<G, 1> T80 = {"*.lz4"};
constexpr std::array<G, 1> T81 = {"*.lzma"};
constexpr std::array<G, 2> T82 = {"*.ac", "*.m4"};
constexpr std::array<G, 8> T83 = {"*.mak",
                                  "*.mk",
                                  "[Gg][Nn][Uu]makefile",
                                  "[Gg][Nn][Uu]makefile.am",
                                  "[Gg][Nn][Uu]makefile.in",
                                  "[Mm]akefile",
                                  "[Mm]akefile.am",
                                  "[Mm]akefile.in"};
constexpr std::array<G, 2> T84 = {"*.mako", "*.mao"};
constexpr std::array<G, 2> T85 = {"*.[0-9][cEFMmpSx]", "*.[0-9lnpx]"};
constexpr std::array<G, 4> T86 = {"*.markdown", "*.md", "*.mdown", "*.mkdn"};
constexpr std::array<G, 1> T87 = {"*.m"};
constexpr std::array<G, 4> T88 = {"*.markdown", "*.md", "*.mdown", "*.mkdn"};
constexpr std::array<G, 2> T89 = {"meson.build", "meson_options.txt"};
constexpr std::array<G, 3> T90 = {"*.min.css", "*.min.html", "*.min.js"};
constexpr std::array<G, 1> T91 = {"*.mint"};
constexpr std::array<G, 1> T92 = {"mkfile"};
constexpr std::array<G, 1> T93 = {"*.ml"};
constexpr std::array<G, 6> T94 = {"*.csproj", "*.fsproj",  "*.proj",
                                  "*.props",  "*.targets", "*.vcxproj"};
constexpr std::array<G, 4> T95 = {"*.nim", "*.nimble", "*.nimf", "*.nims"};
constexpr std::array<G, 1> T96 = {"*.nix"};
constexpr std::array<G, 2> T97 = {"*.h", "*.m"};
constexpr std::array<G, 2> T98 = {"*.h", "*.mm"};
constexpr std::array<G, 4> T99 = {"*.ml", "*.mli", "*.mll", "*.mly"};
constexpr std::array<G, 2> T100 = {"*.org", "*.org_archive"};
constexpr std::array<G, 5> T101 = {"*.dpr", "*.inc", "*.lpr", "*.pas", "*.pp"};
constexpr std::array<G, 1> T102 = {"*.pdf"};
constexpr std::array<G, 7> T103 = {"*.PL", "*.perl", "*.pl", "*.plh", "*.plx", "*.pm", "*.t"};
constexpr std::array<G, 5> T104 = {"*.php", "*.php3", "*.php4", "*.php5", "*.phtml"};
constexpr std::array<G, 1> T105 = {"*.po"};
constexpr std::array<G, 1> T106 = {"*.pod"};
constexpr std::array<G, 2> T107 = {"*.eps", "*.ps"};
constexpr std::array<G, 1> T108 = {"*.proto"};
constexpr std::array<G, 5> T109 = {"*.cdxml", "*.ps1", "*.ps1xml", "*.psd1", "*.psm1"};
constexpr std::array<G, 3> T110 = {"*.erb", "*.pp", "*.rb"};
constexpr std::array<G, 1> T111 = {"*.purs"};
constexpr std::array<G, 1> T112 = {"*.py"};
constexpr std::array<G, 3> T113 = {"*.prf", "*.pri", "*.pro"};
constexpr std::array<G, 1> T114 = {"*.qml"};
constexpr std::array<G, 4> T115 = {"*.R", "*.Rmd", "*.Rnw", "*.r"};
constexpr std::array<G, 1> T116 = {"*.rkt"};
constexpr std::array<G, 1> T117 = {"*.rdoc"};
constexpr std::array<G, 2> T118 = {"*README", "README*"};
constexpr std::array<G, 3> T119 = {"*.r", "*.red", "*.reds"};
constexpr std::array<G, 1> T120 = {"*.robot"};
constexpr std::array<G, 1> T121 = {"*.rst"};
constexpr std::array<G, 7> T122 = {"*.gemspec", "*.rb",     "*.rbw",    ".irbrc",
                                   "Gemfile",   "Rakefile", "config.ru"};
constexpr std::array<G, 1> T123 = {"*.rs"};
constexpr std::array<G, 2> T124 = {"*.sass", "*.scss"};
constexpr std::array<G, 2> T125 = {"*.sbt", "*.scala"};
constexpr std::array<G, 34> T126 = {
    "*.bash",     "*.bashrc",    "*.csh",        "*.cshrc",     "*.ksh",        "*.kshrc",
    "*.sh",       "*.tcsh",      "*.zsh",        ".bash_login", ".bash_logout", ".bash_profile",
    ".bashrc",    ".cshrc",      ".kshrc",       ".login",      ".logout",      ".profile",
    ".tcshrc",    ".zlogin",     ".zlogout",     ".zprofile",   ".zshenv",      ".zshrc",
    "bash_login", "bash_logout", "bash_profile", "bashrc",      "profile",      "zlogin",
    "zlogout",    "zprofile",    "zshenv",       "zshrc"};
constexpr std::array<G, 3> T127 = {"*.skim", "*.slim", "*.slime"};
constexpr std::array<G, 1> T128 = {"*.tpl"};
constexpr std::array<G, 2> T129 = {"*.sig", "*.sml"};
constexpr std::array<G, 1> T130 = {"*.soy"};
constexpr std::array<G, 1> T131 = {"*.spark"};
constexpr std::array<G, 1> T132 = {"*.spec"};
constexpr std::array<G, 2> T133 = {"*.psql", "*.sql"};
constexpr std::array<G, 1> T134 = {"*.styl"};
constexpr std::array<G, 5> T135 = {"*.h", "*.sv", "*.svh", "*.v", "*.vg"};
constexpr std::array<G, 1> T136 = {"*.svg"};
constexpr std::array<G, 1> T137 = {"*.swift"};
constexpr std::array<G, 2> T138 = {"*.def", "*.i"};
constexpr std::array<G, 13> T139 = {"*.automount", "*.conf",   "*.device",  "*.link",  "*.mount",
                                    "*.path",      "*.scope",  "*.service", "*.slice", "*.socket",
                                    "*.swap",      "*.target", "*.timer"};
constexpr std::array<G, 1> T140 = {"*.taskpaper"};
constexpr std::array<G, 1> T141 = {"*.tcl"};
constexpr std::array<G, 7> T142 = {"*.bib", "*.cls", "*.dtx", "*.ins", "*.ltx", "*.sty", "*.tex"};
constexpr std::array<G, 1> T143 = {"*.textile"};
constexpr std::array<G, 1> T144 = {"*.tf"};
constexpr std::array<G, 1> T145 = {"*.thrift"};
constexpr std::array<G, 2> T146 = {"*.toml", "Cargo.lock"};
constexpr std::array<G, 2> T147 = {"*.ts", "*.tsx"};
constexpr std::array<G, 1> T148 = {"*.twig"};
constexpr std::array<G, 1> T149 = {"*.txt"};
constexpr std::array<G, 2> T150 = {"*.ts", "*.typoscript"};
constexpr std::array<G, 1> T151 = {"*.vala"};
constexpr std::array<G, 1> T152 = {"*.vb"};
constexpr std::array<G, 1> T153 = {"*.vcl"};
constexpr std::array<G, 4> T154 = {"*.sv", "*.svh", "*.v", "*.vh"};
constexpr std::array<G, 2> T155 = {"*.vhd", "*.vhdl"};
constexpr std::array<G, 1> T156 = {"*.vim"};
constexpr std::array<G, 1> T157 = {"*.vim"};
constexpr std::array<G, 3> T158 = {"*.idl", "*.webidl", "*.widl"};
constexpr std::array<G, 2> T159 = {"*.mediawiki", "*.wiki"};
constexpr std::array<G, 10> T160 = {"*.dtd", "*.rng",      "*.sch", "*.xhtml", "*.xjb",
                                    "*.xml", "*.xml.dist", "*.xsd", "*.xsl",   "*.xslt"};
constexpr std::array<G, 2> T161 = {"*.txz", "*.xz"};
constexpr std::array<G, 1> T162 = {"*.y"};
constexpr std::array<G, 2> T163 = {"*.yaml", "*.yml"};
constexpr std::array<G, 1> T164 = {"*.yang"};
constexpr std::array<G, 1> T165 = {"*.Z"};
constexpr std::array<G, 1> T166 = {"*.zig"};
constexpr std::array<G, 11> T167 = {"*.zsh",    ".zlogin", ".zlogout", ".zprofile",
                                    ".zshenv",  ".zshrc",  "zlogin",   "zlogout",
                                    "zprofile", "zshenv",  "zshrc"};
constexpr std::array<G, 2> T168 = {"*.zst", "*.zstd"};

constexpr std::array<FileType, 169> TABLE = {{
    {"agda", T0},         {"aidl", T1},        {"amake", T2},
    {"asciidoc", T3},     {"asm", T4},         {"asp", T5},
    {"ats", T6},          {"avro", T7},        {"awk", T8},
    {"bazel", T9},        {"bitbake", T10},    {"brotli", T11},
    {"buildstream", T12}, {"bzip2", T13},      {"c", T14},
    {"cabal", T15},       {"cbor", T16},       {"ceylon", T17},
    {"clojure", T18},     {"cmake", T19},      {"coffeescript", T20},
    {"config", T21},      {"coq", T22},        {"cpp", T23},
    {"creole", T24},      {"crystal", T25},    {"cs", T26},
    {"csharp", T27},      {"cshtml", T28},     {"css", T29},
    {"csv", T30},         {"cython", T31},     {"d", T32},
    {"dart", T33},        {"dhall", T34},      {"diff", T35},
    {"docker", T36},      {"dvc", T37},        {"ebuild", T38},
    {"edn", T39},         {"elisp", T40},      {"elixir", T41},
    {"elm", T42},         {"erb", T43},        {"erlang", T44},
    {"fidl", T45},        {"fish", T46},       {"flatbuffers", T47},
    {"fortran", T48},     {"fsharp", T49},     {"fut", T50},
    {"gap", T51},         {"gn", T52},         {"go", T53},
    {"gradle", T54},      {"groovy", T55},     {"gzip", T56},
    {"h", T57},           {"haml", T58},       {"haskell", T59},
    {"hbs", T60},         {"hs", T61},         {"html", T62},
    {"idris", T63},       {"java", T64},       {"jinja", T65},
    {"jl", T66},          {"js", T67},         {"json", T68},
    {"jsonl", T69},       {"julia", T70},      {"jupyter", T71},
    {"k", T72},           {"kotlin", T73},     {"less", T74},
    {"license", T75},     {"lisp", T76},       {"lock", T77},
    {"log", T78},         {"lua", T79},        {"lz4", T80},
    {"lzma", T81},        {"m4", T82},         {"make", T83},
    {"mako", T84},        {"man", T85},        {"markdown", T86},
    {"matlab", T87},      {"md", T88},         {"meson", T89},
    {"minified", T90},    {"mint", T91},       {"mk", T92},
    {"ml", T93},          {"msbuild", T94},    {"nim", T95},
    {"nix", T96},         {"objc", T97},       {"objcpp", T98},
    {"ocaml", T99},       {"org", T100},       {"pascal", T101},
    {"pdf", T102},        {"perl", T103},      {"php", T104},
    {"po", T105},         {"pod", T106},       {"postscript", T107},
    {"protobuf", T108},   {"ps", T109},        {"puppet", T110},
    {"purs", T111},       {"py", T112},        {"qmake", T113},
    {"qml", T114},        {"r", T115},         {"racket", T116},
    {"rdoc", T117},       {"readme", T118},    {"red", T119},
    {"robot", T120},      {"rst", T121},       {"ruby", T122},
    {"rust", T123},       {"sass", T124},      {"scala", T125},
    {"sh", T126},         {"slim", T127},      {"smarty", T128},
    {"sml", T129},        {"soy", T130},       {"spark", T131},
    {"spec", T132},       {"sql", T133},       {"stylus", T134},
    {"sv", T135},         {"svg", T136},       {"swift", T137},
    {"swig", T138},       {"systemd", T139},   {"taskpaper", T140},
    {"tcl", T141},        {"tex", T142},       {"textile", T143},
    {"tf", T144},         {"thrift", T145},    {"toml", T146},
    {"ts", T147},         {"twig", T148},      {"txt", T149},
    {"typoscript", T150}, {"vala", T151},      {"vb", T152},
    {"vcl", T153},        {"verilog", T154},   {"vhdl", T155},
    {"vim", T156},        {"vimscript", T157}, {"webidl", T158},
    {"wiki", T159},       {"xml", T160},       {"xz", T161},
    {"yacc", T162},       {"yaml", T163},      {"yang", T164},
    {"z", T165},          {"zig", T166},       {"zsh", T167},
    {"zstd", T168},
}};

}  // namespace

std::span<const FileType> file_types() { return TABLE; }

const FileType* find_file_type(std::string_view name) {
  auto it = std::lower_bound(TABLE.begin(), TABLE.end(), name,
                             [](const FileType& t, std::string_view n) { return t.name < n; });
  if (it == TABLE.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace corvane::walk
