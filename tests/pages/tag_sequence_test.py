#!/usr/bin/env python3
"""The markup comparator of the real-pages test: how it cuts pages into tokens and what it lets differ."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tag_sequence  # noqa: E402


def texts(page):
    return [(t.kind, t.text) for t in tag_sequence.tokens(page)]


class Tokens(unittest.TestCase):
    def test_cuts_pages_as_browsers_read_them(self):
        S, E, C, D, P, X, R = (tag_sequence.START, tag_sequence.END, tag_sequence.COMMENT,
                               tag_sequence.DECLARATION, tag_sequence.PROCESSING, tag_sequence.CDATA,
                               tag_sequence.RAW)
        cases = [
            ("quoted > in a value", '<a title="x > y" href=\'a>b\'>t</a>',
             [(S, '<a title="x > y" href=\'a>b\'>'), (E, "</a>")]),
            ("space around =", '<a title = "1>2">t</a>', [(S, '<a title = "1>2">'), (E, "</a>")]),
            ("a quote not after = opens nothing", '<a b"c>d">', [(S, '<a b"c>')]),
            ("unquoted value ends at >", "<a href=x>y>", [(S, "<a href=x>")]),
            ("comment holding > and tags", "<!-- a > b <p> -->x", [(C, "<!-- a > b <p> -->")]),
            ("empty comment", "<!---->", [(C, "<!---->")]),
            ("doctype", "<!DOCTYPE html>", [(D, "<!DOCTYPE html>")]),
            ("XML declaration", '<?xml version="1.0"?>', [(P, '<?xml version="1.0"?>')]),
            ("CDATA holding >", "<![CDATA[a > b]]>", [(X, "<![CDATA[a > b]]>")]),
            ("text and entities are not markup", "a < b &lt;p&gt; &amp; &nbsp; 3<4", []),
            ("script contents raw, tags inside included", '<script>if (a<b) s = "</p>";</script>',
             [(S, "<script>"), (R, 'if (a<b) s = "</p>";'), (E, "</script>")]),
            ("style contents raw, closing tag in any case", "<STYLE>p > a { x: 1 }</Style >",
             [(S, "<STYLE>"), (R, "p > a { x: 1 }"), (E, "</Style >")]),
            ("</scripts> does not close a script", "<script>a</scripts>b</script>",
             [(S, "<script>"), (R, "a</scripts>b"), (E, "</script>")]),
            ("empty script", '<script src="x.js"></script>', [(S, '<script src="x.js">'), (E, "</script>")]),
            ("title holds no tags", "<title>a <b> c</title>", [(S, "<title>"), (E, "</title>")]),
            ("unterminated tag runs to the end", '<a href="x', [(S, '<a href="x')]),
            ("</ without a letter", "</ x>", [(D, "</ x>")]),
        ]
        for name, page, expected in cases:
            with self.subTest(name):
                self.assertEqual(texts(page), expected)

    def test_bytes_of_any_charset_round_trip(self):
        page = '<p title="中文">汉字 &lt;</p>'
        for charset in ("utf-8", "gb18030"):
            with self.subTest(charset):
                decoded = page.encode(charset).decode("latin-1")
                found = [t.text.encode("latin-1").decode(charset) for t in tag_sequence.tokens(decoded)]
                self.assertEqual(found, ['<p title="中文">', "</p>"])


class Comparison(unittest.TestCase):
    ORIGINAL = ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html lang="en"><head>'
                '<meta charset="utf-8"><meta http-equiv="Content-Type" content="text/html; charset=UTF-8">'
                '<link href="debian.css" rel="stylesheet"><style>p { color: red }</style></head>\n'
                '<body><!-- note --><p id="a">Hello <code>x &lt; y</code></p><pre>a > b</pre></body></html>')

    def differences(self, first, second, subsequence=False):
        a, b = tag_sequence.tokens(first), tag_sequence.tokens(second)
        if subsequence:
            return tag_sequence.compare_subsequence(a, b)
        return tag_sequence.compare_equal(a, b)

    def test_same_markup(self):
        page = self.ORIGINAL
        cases = [
            ("the page itself", page),
            ("text translated", page.replace("Hello", "\uff28\uff45\uff4c\uff4c\uff4f").replace("a > b", "c")),
            ("charsets declared anew",
             page.replace('charset="utf-8"', 'charset="gb18030"').replace("charset=UTF-8", "charset=GB18030")
                 .replace('encoding="utf-8"', 'encoding="gb18030"')),
        ]
        for name, second in cases:
            with self.subTest(name):
                self.assertEqual(self.differences(page, second), [])

    def test_changed_markup(self):
        page = self.ORIGINAL
        cases = [
            ("attribute value", page.replace("debian.css", "naibed.css"), 1),
            ("letters in a charset name", page.replace('charset="utf-8"', 'charset="\uff55tf-8"'), 1),
            ("charset name made non-ASCII", page.replace("charset=UTF-8", "charset=UTF-８"), 1),
            ("other meta content", page.replace("text/html", "text/plain"), 1),
            ("XML version", page.replace('version="1.0"', 'version="1.1"'), 1),
            ("tag name", page.replace("<code>", "<cｏde>"), 1),
            ("script or style contents", page.replace("color: red", "color: rot"), 1),
            ("comment", page.replace("note", "Notiz"), 1),
            ("doctype", page.replace("DOCTYPE html", "DOCTYPE htm"), 1),
            ("html lang", page.replace('lang="en"', 'lang="zh-CN"'), 1),
            ("a tag dropped", page.replace("<pre>", ""), 1),
            ("a tag added", page.replace("<pre>", "<pre><b>"), 1),
            ("two tags swapped", page.replace("<code>x &lt; y</code>", "</code>x &lt; y<code>"), 2),
        ]
        for name, second, count in cases:
            with self.subTest(name):
                self.assertEqual(len(self.differences(page, second)), count)

    def test_changes_far_apart_in_a_long_page_are_counted_once(self):
        body = "".join(f'<p id="p{k}"><a href="#p{k}">x</a></p>\n' for k in range(3000))
        page = "<html><body>\n" + body + "</body></html>"
        second = page.replace('<p id="p10">', '<p id="p10"><b>').replace('href="#p2000"', 'href="#q2000"')
        second = second.replace('<a href="#p2500">', "")
        differences = self.differences(page, second)
        self.assertEqual(len(differences), 3)
        first_tokens = tag_sequence.tokens(page)
        changed = sorted(first_tokens[i].text for i, _ in differences if i is not None)
        self.assertEqual(changed, ['<a href="#p2000">', '<a href="#p2500">'])

    def test_bilingual_output_holds_the_original_in_order(self):
        page = self.ORIGINAL
        copy = '<p id="a-qj" class="qj-translation" lang="zh-CN">\uff28\uff49 <code>x &lt; y</code></p>'
        bilingual = (page.replace('<html lang="en">', '<html lang="zh-CN" xml:lang="zh-CN">')
                     .replace("</head>", "<style>.qj-translation { opacity: .8 }</style></head>")
                     .replace("</p>", "</p>" + copy, 1).replace('charset="utf-8"', 'charset="gb18030"'))
        self.assertEqual(self.differences(page, bilingual, subsequence=True), [])
        cases = [
            ("a tag of the original changed", bilingual.replace("debian.css", "x.css"), 1),
            ("a tag of the original left out", bilingual.replace("<pre>", ""), 1),
            ("the original's order broken",
             bilingual.replace("<!-- note -->", "").replace("</body>", "<!-- note --></body>"), 1),
            ("plain translation in its place", page.replace("<link", "<lｉｎk").replace("<pre>", "<ｐre>"), 2),
        ]
        for name, second, count in cases:
            with self.subTest(name):
                self.assertEqual(len(self.differences(page, second, subsequence=True)), count)


class Program(unittest.TestCase):
    def run_main(self, first, second, *options):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, content in (("first.html", first), ("second.html", second)):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(content)
                paths.append(path)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = tag_sequence.main([*options, *paths])
            return status, out.getvalue()

    def test_exit_status_and_report(self):
        page = '<p class="x">汉字</p>'.encode("gb18030")
        cases = [
            ("equal", page, page.replace("汉字".encode("gb18030"), b"abc"), (), 0,
             "; 0 of the first's changed or missing, 0 added", ""),
            ("changed", page, page.replace(b'"x"', b'"y"'), (), 1,
             "; 1 of the first's changed or missing, 0 added", '<p class="y">'),
            ("added", page, page + b"<br>", (), 1, "; 0 of the first's changed or missing, 1 added", "<br>"),
            ("subsequence kept", page, page + b"<p>copy</p>", ("--subsequence",), 0, "; 0 of the first's missing", ""),
            ("subsequence broken", page, b"<p>copy</p>", ("--subsequence",), 1, "; 1 of the first's missing",
             '<p class="x">'),
        ]
        for name, first, second, options, status, summary, shown in cases:
            with self.subTest(name):
                got_status, report = self.run_main(first, second, *options)
                self.assertEqual(got_status, status)
                lines = report.splitlines()
                self.assertIn(summary, lines[0])
                self.assertIn(shown, "\n".join(lines[1:]))
                if not status:
                    self.assertEqual(len(lines), 1)

    def test_missing_file_is_an_error(self):
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(tag_sequence.main(["/nonexistent/a.html", "/nonexistent/b.html"]), 2)


if __name__ == "__main__":
    unittest.main()
