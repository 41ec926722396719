/*
 * Checks to_qstring and from_qstring, which convert between GB18030 byte strings and QString. Each
 * data row pairs a byte string with the QString it must become. The round-trip test converts both
 * ways, so every row checks both decoding and encoding. A separate test shows that input with no
 * counterpart on the other side becomes '?'.
 */
#include <QTest>
#include <string>

#include "text/unicode_conversion.h"
#include "ui/dialog/qt_text.h"

using namespace qj;

class QtTextTest : public QObject
{
    Q_OBJECT

private slots:
    void texts_cross_to_qstring_and_back_data();
    void texts_cross_to_qstring_and_back();
    void undecodable_bytes_become_question_marks();
};

void QtTextTest::texts_cross_to_qstring_and_back_data()
{
    QTest::addColumn<QByteArray>("text"); // GB18030
    QTest::addColumn<QString>("string");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII with CR LF") << QByteArray("a\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("GBK Chinese") << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
    QTest::newRow("full-width space") << QByteArray("\xA1\xA1") << QString(QChar(0x3000));
    // GB18030 four-byte sequences reach code points beyond the BMP. QString holds these as a
    // surrogate pair, so the expected value is built with fromUcs4.
    QTest::newRow("four-byte character outside the BMP")
        << QByteArray("\x95\x32\x82\x36") << QString::fromUcs4(U"\U00020000");
    QTest::newRow("four-byte character in the BMP") << QByteArray("\x81\x30\x84\x32") << QString(QChar(0x00A0));
}

void QtTextTest::texts_cross_to_qstring_and_back()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, string);
    QCOMPARE(to_qstring(text.toStdString()), string);
    QCOMPARE(QByteArray::fromStdString(from_qstring(string)), text);
}

void QtTextTest::undecodable_bytes_become_question_marks()
{
    QCOMPARE(to_qstring(std::string("a\xFF"
                                    "b")),
        QStringLiteral("a?b"));
    // 0xD800 is a high surrogate with no low surrogate after it, so it has no encoding and must
    // come out as '?'.
    QCOMPARE(from_qstring(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")), "a?b");
}

QTEST_APPLESS_MAIN(QtTextTest)
#include "qt_text_test.moc"
