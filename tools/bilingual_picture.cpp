// Draws a bilingual book page as Qt's own HTML renderer shows it (the picture in docs/): a sample chapter goes
// through the book code's page translation with a fixed English-to-Chinese table standing in for the service.
//
//   xvfb-run -a build/tools/bilingual_picture docs      (or QT_QPA_PLATFORM=offscreen)

#include <cstdio>
#include <map>
#include <string>

#include <QApplication>
#include <QTextBrowser>

#include "book/epub_book.h"
#include "text/unicode_conversion.h"

namespace {

const char* const k_page = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en" xml:lang="en">
<head><title>The Lighthouse</title><style type="text/css">body { font-family: serif; margin: 24px; }</style></head>
<body>
<h1 id="ch1">Chapter One: The Lighthouse</h1>
<p>The keeper climbed the stairs every evening at dusk.</p>
<p>From the lamp room he could see the whole bay, the fishing boats and the lights of the town.</p>
<ul><li><p>He wound the clock.</p></li><li><p>He trimmed the wick.</p></li></ul>
<p>Nobody in the village remembered a night when the light had failed.</p>
</body>
</html>
)";

const std::map<std::string, std::string> k_table = {
    { "The Lighthouse", "灯塔" },
    { "Chapter One: The Lighthouse", "第一章：灯塔" },
    { "The keeper climbed the stairs every evening at dusk.", "守塔人每天黄昏都会爬上楼梯。" },
    { "From the lamp room he could see the whole bay, the fishing boats and the lights of the town.",
        "从灯室里，他能看见整个海湾、渔船和镇上的灯火。" },
    { "He wound the clock.", "他给时钟上弦。" },
    { "He trimmed the wick.", "他修剪灯芯。" },
    { "Nobody in the village remembered a night when the light had failed.", "村里没有人记得哪一晚灯光熄灭过。" },
};

// The page's text runs, separated as the book code sends them, each looked up in the table.
std::string translate_runs(std::string_view text, qj::TranslationReport*)
{
    // This separator must match the one the book code places between text runs; it is written back
    // between the translated runs so their count and order stay the same.
    const std::string marker = "<\x01>";
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(marker, from);
        // When no separator remains, at is npos and substr takes the rest of the text. For
        // "A<\x01>B", the first pass takes "A" and sets from to 4, and the second pass takes "B"
        // and then stops.
        const std::string run = qj::text_to_utf8(text.substr(from, at == std::string_view::npos ? at : at - from));
        const auto found = k_table.find(run);
        // A run missing from the table is passed through unchanged, so a key must match the run's
        // text exactly to be replaced.
        out += qj::utf8_to_text(found == k_table.end() ? run : found->second);
        if (at == std::string_view::npos)
            break;
        out += marker;
        from = at + marker.size();
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Without an argument the picture goes to docs, relative to the working directory.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    qj::BilingualStyle style;
    style.target_language = "zh-CN";
    style.attributes = qj::LanguageAttributes::lang_and_xml_lang;
    const qj::DocumentOutcome page = qj::translate_book_document(k_page, false, true, style, translate_runs);
    // The output is checked as XML before it is shown, so a broken page ends the program with
    // status 1 instead of producing a picture.
    if (!qj::well_formed_xml(page.bytes)) {
        std::printf("the bilingual page does not parse\n");
        return 1;
    }
    QTextBrowser browser;
    browser.setFrameShape(QFrame::NoFrame);
    browser.resize(720, 390);
    // The bytes are read as UTF-8 with an explicit length, so the text does not need to end in a
    // terminating zero.
    browser.setHtml(QString::fromUtf8(page.bytes.data(), static_cast<qsizetype>(page.bytes.size())));
    browser.show();
    const QString path = folder + QStringLiteral("/bilingual-page.png");
    // grab draws the browser at its 720 by 390 size. The exit status reports whether the PNG was
    // written.
    const bool saved = browser.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved ? 0 : 1;
}
