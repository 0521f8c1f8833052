"""html_to_text: the fixed conversion pipeline, checked case by case and
against a step-by-step reference built on Python's backtracking `re`."""
import html.entities
import random
import re

import pytest

import _corvane as c

CASES = [
    ("", ""),
    ("<div><span></span>  </div><script>x()</script><!-- c -->", ""),
    ("  plain   text \t here  \n\n\n\n\nnext  ", "plain text here\n\nnext"),
    ("a < b and c > d", "a d"),
    ("&lt;b&gt; stays", "<b> stays"),
    ("<h2 class='t'>Intro <em>now</em></h2>", "## Intro now"),
    ("<h1>a\nb</h1>", "# a\nb"),
    ("<h3>x</h3 >", "### x"),
    ("<h1>open", "open"),
    ("<h12>x</h12>", "x"),
    ("<ul><li>one</li><li>two</li></ul>", "- one\n- two"),
    ("<tr><td>a</td><td>b</td></tr>", "a b"),
    ("<b>x</b> <br> <blockquote>q</blockquote>", "**x**\n\nq"),
    ("<B class=z>x</b ><strong>y</STRONG>", "**x****y**"),
    ("<img alt='Logo' src='x.png'>", "[image: Logo]"),
    ('<img src="a" alt="A b">', "[image: A b]"),
    ("<img src='x.png'/>", ""),
    ("<imgalt='x'>", ""),
    ("<img data-alt='x'>", "[image: x]"),
    ("<img alt=\"it's\">", "[image: it]"),
    ("<img \u00e9alt='x'>", ""),
    ("<img\u3000alt='x'>", "[image: x]"),
    ("<img alt='a' title='b' alt=\"c\">", "[image: c]"),
    # The alternative text may hold ">", but "alt=" is sought only before the first one.
    ("<img alt=\"a>alt='q'\">", "[image: a>alt=]"),
    ("<img alt='a' x='>' alt='b'>", "[image: a]' alt='b'>"),
    ("&amp;lt;", "&lt;"),
    ("&#65;&#x41;&#X41;&#0000066;", "AAAB"),
    ("x&#xD800;y&#4294967296;z&#x110000;w", "xyzw"),
    ("&#x00000000041;&#X10fFfF;", "A\U0010ffff"),
    ("a&#xFFFFFFFF;b&#x100000000;c&#4294967295;d", "abcd"),
    ("&#xd7ff;&#xDFFF;&#xE000;", "\ud7ff\ue000"),
    ("&#0;", "\x00"),
    ("&#\u0661\u0662;", ""),
    ("&#38;#x41;", "A"),
    ("&#38;amp;", "&"),
    ("a&nbsp;&nbsp;b", "a b"),
    ("&euro; &hearts; &lt &amp", "&euro; &hearts; &lt &amp"),
    ("<header>Top</header>", "Top"),
    ("<HEAD><title>x</title></HEAD>rest", "rest"),
    ("<headline>kept</headline>", "kept"),
    ("<script>never closed", "never closed"),
    ("a\n \n \nb", "a\n\n\nb"),
    ("x\u3000\u00a0\u2003y", "x y"),
    ("<li\u00e9>x", "x"),
    ("<li\u3000>x", "- x"),
    ("<p>one</p><p>two</p>", "one\n\ntwo"),
    ("<pre>code</pre ><dl><dt>t<dd>d</dl>", "code\n\nt\nd"),
    ("3 < 4", "3 < 4"),
]


@pytest.mark.parametrize("src,want", CASES)
def test_cases(src, want):
    assert c.html_to_text(src) == want


def test_keyword_and_errors():
    assert c.html_to_text(html_str="<p>x</p>") == "x"
    with pytest.raises(TypeError, match="argument 'html_str'"):
        c.html_to_text(None)
    with pytest.raises(UnicodeEncodeError):
        c.html_to_text("\ud800")


NAMED = [
    "lt", "gt", "quot", "#39", "apos", "nbsp", "mdash", "ndash", "laquo", "raquo", "hellip",
    "bull", "lsquo", "rsquo", "ldquo", "rdquo", "copy", "reg", "trade", "sect", "para", "deg",
    "times", "divide", "frac12", "frac14", "frac34", "plusmn", "micro", "aelig", "AElig",
    "oslash", "Oslash", "aring", "Aring", "auml", "Auml", "ouml", "Ouml", "uuml", "Uuml",
    "szlig", "ntilde", "Ntilde", "ccedil", "Ccedil", "eacute", "Eacute", "egrave", "Egrave",
    "ecirc", "Ecirc", "agrave", "Agrave", "aacute", "Aacute", "acirc", "Acirc", "iacute",
    "Iacute", "igrave", "Igrave", "ocirc", "Ocirc", "oacute", "Oacute", "ograve", "Ograve",
    "uacute", "Uacute", "ugrave", "Ugrave",
]


def named_value(name):
    if name == "nbsp":
        return " "
    if name == "#39":
        return "'"
    return html.entities.html5[name + ";"]


def test_named_reference_table():
    assert len(NAMED) == 72
    for name in NAMED:
        assert c.html_to_text(f"x&{name};y") == f"x{named_value(name)}y".replace("\u00a0", " ")
    assert c.html_to_text("&amp;" + "&amp;".join(f"{n};" for n in NAMED)) == "&" + "&".join(
        f"{n};" for n in NAMED)


# A step-by-step reference with Python's `re`, whose \b, \w, \s and \d are
# Unicode too; the generated inputs avoid the few characters on which its
# classes differ from the Unicode properties.
BLOCKS = ("p|div|section|article|table|tr|ul|ol|blockquote|header|footer|nav|main|aside|"
          "figure|figcaption|details|summary|dl|dt|dd|pre|address")


def reference(t):
    t = re.sub(r"(?is)<head[\s>].*?</head>", "", t)
    t = re.sub(r"(?is)<script[\s>].*?</script>", "", t)
    t = re.sub(r"(?is)<style[\s>].*?</style>", "", t)
    t = re.sub(r"(?s)<!--.*?-->", "", t)
    for n in range(1, 7):
        t = re.sub(rf"(?is)<h{n}\b[^>]*>(.*?)</h{n}\s*>",
                   lambda m, n=n: "\n" + "#" * n + " " + m.group(1) + "\n", t)
    t = re.sub(r"(?i)<li\b[^>]*>", "\n- ", t)
    t = re.sub(r"(?is)<b\b[^>]*>(.*?)</b\s*>", lambda m: "**" + m.group(1) + "**", t)
    t = re.sub(r"(?is)<strong\b[^>]*>(.*?)</strong\s*>", lambda m: "**" + m.group(1) + "**", t)
    t = re.sub(r"""(?i)<img\b[^>]*\balt=["']([^"']*)["'][^>]*/?\s*>""",
               lambda m: "[image: " + m.group(1) + "]", t)
    t = re.sub(r"(?i)<img\b[^>]*/?\s*>", "", t)
    t = re.sub(r"(?i)<(td|th)\b[^>]*>", "\t", t)
    t = re.sub(r"(?i)<br\b[^>]*/?\s*>", "\n", t)
    t = re.sub(rf"(?i)<({BLOCKS})\b[^>]*>", "\n", t)
    t = re.sub(rf"(?i)</({BLOCKS}|h[1-6])>", "\n", t)
    t = re.sub(r"<[^>]+>", "", t)
    for name in NAMED:
        t = t.replace(f"&{name};", named_value(name).replace("\u00a0", " "))

    def num(m, base):
        d = m.group(1)
        if not d.isascii():
            return ""
        v = int(d, base)
        if v > 0xFFFFFFFF or 0xD800 <= v <= 0xDFFF or v > 0x10FFFF:
            return ""
        return chr(v)

    t = re.sub(r"&#(\d+);", lambda m: num(m, 10), t)
    t = re.sub(r"(?i)&#x([0-9a-f]+);", lambda m: num(m, 16), t)
    t = t.replace("&amp;", "&")
    t = re.sub(r"[^\S\n]+", " ", t)
    t = re.sub(r"\n{3,}", "\n\n", t)
    return "\n".join(line.strip() for line in t.split("\n")).strip()


TOKENS = ["<", ">", "/", "</", "h1", "h2", "H3", "h6", "li", "b", "B", "br", "strong", "img",
          " alt=", "alt=", "'", '"', "x", "head", "script", "style", "<!--", "-->", "td", "th",
          "p", "pre", "div", "header", "&", "#", ";", "&#", "amp", "lt", "nbsp", "x41", "65",
          "39", " ", "  ", "\n", "\n\n\n", "\t", "\r", "\u00e9", "\u3000", "\u00a0", "\u0661",
          "=", "a", "1", "_", "-", "\u00c9", "&amp;", "&lt;"]


def test_matches_reference_on_generated_documents():
    rng = random.Random(20240601)
    for _ in range(3000):
        doc = "".join(rng.choice(TOKENS) for _ in range(rng.randrange(0, 40)))
        assert c.html_to_text(doc) == reference(doc), repr(doc)
