/*
 * Checks the geometry functions behind the text dialog. prompt_height counts the wrapped lines a
 * prompt starts at a given client width. text_dialog_geometry places the prompt, body, tool row
 * and two buttons inside a client size. The second test recomputes each rectangle from
 * prompt_height and the margin.
 */
#include <QTest>
#include <string>

#include "text/unicode_conversion.h"
#include "ui/dialog/text_dialog_layout.h"

using namespace qj;

class TextDialogLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void prompt_height_counts_started_lines_data();
    void prompt_height_counts_started_lines();
    void parts_follow_the_client_size_data();
    void parts_follow_the_client_size();
};

void TextDialogLayoutTest::prompt_height_counts_started_lines_data()
{
    QTest::addColumn<QByteArray>("prompt"); // GB18030 bytes
    QTest::addColumn<int>("client_width");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("height");

    const auto text = [](const char* utf8) { return QByteArray::fromStdString(utf8_to_text(utf8)); };
    // The rows fit 12 pixels per line and 6 pixels per byte across client_width less two margins.
    // At 400 px with margin 5, 390 / 6 = 65 bytes per line, so 100 bytes start 2 lines, or 24 px.
    QTest::newRow("no prompt has no lines") << QByteArray() << 400 << 5 << 0;
    QTest::newRow("65 per line at 400 px: 100 characters take 2") << QByteArray(100, 'x') << 400 << 5 << 24;
    QTest::newRow("exactly one full line") << QByteArray(65, 'x') << 400 << 5 << 12;
    QTest::newRow("one past a full line") << QByteArray(66, 'x') << 400 << 5 << 24;
    // Only CR LF splits lines. Each split starts a new line, even an empty one, but a CR LF at the
    // very end starts nothing after it.
    QTest::newRow("empty line between two CR LF counts") << QByteArray("a\r\n\r\nb") << 400 << 5 << 36;
    QTest::newRow("CR LF at the end adds no line") << QByteArray("a\r\n") << 400 << 5 << 12;
    QTest::newRow("lone CR LF is one empty line") << QByteArray("\r\n") << 400 << 5 << 12;
    QTest::newRow("lone LF does not split") << QByteArray("a\nb") << 400 << 5 << 12;
    // Bytes are counted, not characters: 35 two-byte characters make 70 bytes, past 65, so they
    // take two lines.
    QTest::newRow("a Chinese character counts two")
        << text("请输入数据请输入数据请输入数据请输入数据请输入数据请输入数据请输入数据") << 400 << 5
        << 24; // 35 characters, 70 bytes
    QTest::newRow("margin 0 or less means 5") << QByteArray(100, 'x') << 400 << 0 << 24;
    QTest::newRow("margin -3 means 5") << QByteArray(100, 'x') << 400 << -3 << 24;
    // Margin 10 leaves 380 px, and 380 / 6 rounds down to 63, so 65 bytes spill onto a second
    // line.
    QTest::newRow("a wider margin narrows the lines") << QByteArray(65, 'x') << 400 << 10 << 24; // 63 per line
    // 12 − 10 leaves 2 px, and 0 − 10 is negative, yet both still place one byte per line, so 3
    // bytes take 36 px.
    QTest::newRow("narrower than one character: one per line") << QByteArray(3, 'x') << 12 << 5 << 36;
    QTest::newRow("client narrower than the margins") << QByteArray(3, 'x') << 0 << 5 << 36;
}

void TextDialogLayoutTest::prompt_height_counts_started_lines()
{
    QFETCH(QByteArray, prompt);
    QFETCH(int, client_width);
    QFETCH(int, margin);
    QFETCH(int, height);
    QCOMPARE(prompt_height(prompt.toStdString(), client_width, margin), height);
}

void TextDialogLayoutTest::parts_follow_the_client_size_data()
{
    QTest::addColumn<QByteArray>("prompt");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<int>("margin");

    QTest::newRow("help: no prompt") << QByteArray() << QSize(640, 440) << 5;
    QTest::newRow("two-line prompt at 400 px") << QByteArray(100, 'x') << QSize(400, 300) << 5;
    QTest::newRow("widened") << QByteArray(100, 'x') << QSize(900, 300) << 5;
    QTest::newRow("margin 12") << QByteArray("a\r\n\r\nb") << QSize(500, 400) << 12;
}

void TextDialogLayoutTest::parts_follow_the_client_size()
{
    QFETCH(QByteArray, prompt);
    QFETCH(QSize, client);
    QFETCH(int, margin);

    const TextDialogGeometry g = text_dialog_geometry(prompt.toStdString(), client, margin);
    const int m = margin;
    const int prompt_h = prompt_height(prompt.toStdString(), client.width(), m);

    // The prompt spans the client width less both margins, and the body starts one margin below
    // it.
    QCOMPARE(g.prompt, QRect(m, m, client.width() - 2 * m, prompt_h));
    QCOMPARE(g.body.topLeft(), QPoint(m, m + prompt_h + m));
    QCOMPARE(g.body.width(), client.width() - 2 * m);
    // The tool row sits directly under the body and ends at the client's bottom edge.
    QCOMPARE(g.tool_row.topLeft(), QPoint(m, g.body.top() + g.body.height()));
    // The tool row is fixed at 336 × 34 whatever the client width.
    QCOMPARE(g.tool_row.size(), QSize(336, 34));
    QCOMPARE(g.tool_row.top() + g.tool_row.height(), client.height());
    // "取消" keeps m pixels from the right edge, "确定" touches it on the left, both centred on the tool row.
    QCOMPARE(g.cancel, QRect(client.width() - m - 64, g.tool_row.top() + 17 - 12, 64, 24));
    QCOMPARE(g.accept, QRect(g.cancel.left() - 64, g.cancel.top(), 64, 24));
}

QTEST_APPLESS_MAIN(TextDialogLayoutTest)
#include "text_dialog_layout_test.moc"
