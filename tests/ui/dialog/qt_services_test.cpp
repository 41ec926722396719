/*
 * Checks qt_file_filter, which turns a filter string of alternating name and pattern fields split
 * by '|' into Qt's ';;'-separated "name (patterns)" form. Each data row pairs an input with the
 * expected output, and the test function fetches both and compares them.
 */
#include <QTest>

#include "ui/dialog/qt_services.h"

using namespace qj;

class QtServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void file_filters_in_qt_form_data();
    void file_filters_in_qt_form();
};

void QtServicesTest::file_filters_in_qt_form_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qt");

    QTest::newRow("import filter") << QStringLiteral("文本文本|*.txt;*.text;*.ini;*.htn;*.html|全部文件|*.*")
                                   << QStringLiteral("文本文本 (*.txt *.text *.ini *.htn *.html);;全部文件 (*)");
    // A pattern list the name already shows in parentheses is replaced by the real patterns:
    // "(*.html)" gives way to "(*.htm *.html)". Separators ';' become spaces, and "*.*" becomes
    // "*".
    QTest::newRow("names that show their patterns")
        << QStringLiteral("文本文件(*.txt)|*.txt|网页文件(*.html)|*.htm;*.html|全部文件(*.*)|*.*")
        << QStringLiteral("文本文件 (*.txt);;网页文件 (*.htm *.html);;全部文件 (*)");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("name without patterns is dropped") << QStringLiteral("a|*.a|b") << QStringLiteral("a (*.a)");
    QTest::newRow("empty patterns take everything") << QStringLiteral("all|") << QStringLiteral("all (*)");
}

void QtServicesTest::file_filters_in_qt_form()
{
    QFETCH(QString, filter);
    QFETCH(QString, qt);
    QCOMPARE(qt_file_filter(filter), qt);
}

QTEST_APPLESS_MAIN(QtServicesTest)
#include "qt_services_test.moc"
