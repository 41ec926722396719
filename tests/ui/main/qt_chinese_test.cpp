/*
 * Checks that installing Qt's Chinese translations makes a QDialogButtonBox show its stock Yes, No
 * and Cancel buttons in Chinese, with the Y and N mnemonics kept. The test is skipped when
 * install_qt_chinese_translations reports failure, because then nothing can be compared.
 */
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include "ui/main/qt_chinese.h"

using namespace qj;

class QtChineseTest : public QObject
{
    Q_OBJECT

private slots:
    void stock_buttons_speak_chinese();
};

void QtChineseTest::stock_buttons_speak_chinese()
{
    if (!install_qt_chinese_translations(*QCoreApplication::instance()))
        QSKIP("Qt's Chinese translations (qt6-translations-l10n) are not installed");
    QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("是(&Y)"));
    QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("否(&N)"));
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

QTEST_MAIN(QtChineseTest)
#include "qt_chinese_test.moc"
