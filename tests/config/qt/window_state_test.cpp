/*
 * Tests the Qt helpers that save and restore checkable controls and window geometry through a
 * ConfigStore. Settings gives each test a store over a fresh temporary settings file, loaded with
 * given text and with the section 主界面 selected, and content() returns the whole text for exact
 * comparison. make_checkable puts a radio button, check box, checkable group box or checkable
 * action behind one CheckableKind, so the data-driven tests run the same rows against all four. A
 * check state is stored under the control's caption as its key, with 真 or 假. A window's place is
 * stored in a section named after the window with ".尺寸" added, and that section stays selected in
 * the store afterwards.
 */
#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "config/config_store.h"
#include "config/qt/window_state.h"
#include "text/unicode_conversion.h"

using namespace qj;

namespace {

// text turns UTF-8 literals into the store's own text, and shown turns store text back into a
// QString, so every comparison below is made on QString.
std::string text(const char* utf8) { return utf8_to_text(utf8); }
QString q(const char* utf8) { return QString::fromUtf8(utf8); }
QString shown(const std::string& text) { return QString::fromStdString(text_to_utf8(text)); }

// A store over a settings file in a fresh folder, holding `content` (UTF-8, lines joined by CR LF).
class Settings
{
public:
    // The file is opened before the content is replaced, and the section is selected last, so that
    // writes made by the helpers land in 主界面 unless a helper selects another section. The default
    // empty content gives a store with no sections.
    explicit Settings(const char* content = "")
    {
        store_.open_file(dir_.filePath(QStringLiteral("settings.ini")).toStdString());
        store_.replace_content(text(content));
        store_.select_section(text("主界面"));
    }
    ConfigStore& store() { return store_; }
    QString content() const { return shown(store_.content_text()); }

private:
    // dir_ is declared before store_, so store_ is destroyed first and the temporary folder is
    // removed only after the store no longer uses its file.
    QTemporaryDir dir_;
    ConfigStore store_;
};

// One kind of checkable control, seen through the pair of operations that serves it.
struct CheckableKind
{
    std::function<void(bool)> set;
    std::function<bool()> get;
    std::function<bool(ConfigStore&)> save;
    std::function<bool(ConfigStore&)> restore;
};

// The control of `kind`, captioned "普通模式(句子翻译)", owned by `owner`.
CheckableKind make_checkable(const QString& kind, QWidget* owner)
{
    const QString caption = q("普通模式(句子翻译)");
    // QRadioButton and QCheckBox both go through save_check_state and restore_check_state on
    // QAbstractButton; the static_cast gives both branches of the conditional that common type.
    if (kind == QStringLiteral("radio") || kind == QStringLiteral("check box")) {
        QAbstractButton* button = kind == QStringLiteral("radio")
            ? static_cast<QAbstractButton*>(new QRadioButton(caption, owner))
            : new QCheckBox(caption, owner);
        // The lambdas keep raw pointers; `owner` deletes the control, so a CheckableKind must not
        // be used after its owner is gone.
        return { [button](bool on) { button->setChecked(on); }, [button] { return button->isChecked(); },
            [button](ConfigStore& s) { return save_check_state(s, *button); },
            [button](ConfigStore& s) { return restore_check_state(s, *button); } };
    }
    if (kind == QStringLiteral("group box")) {
        auto* box = new QGroupBox(caption, owner);
        box->setCheckable(true);
        return { [box](bool on) { box->setChecked(on); }, [box] { return box->isChecked(); },
            [box](ConfigStore& s) { return save_group_state(s, *box); },
            [box](ConfigStore& s) { return restore_group_state(s, *box); } };
    }
    // Any kind other than the three named ones gets a checkable action.
    auto* action = new QAction(caption, owner);
    action->setCheckable(true);
    return { [action](bool on) { action->setChecked(on); }, [action] { return action->isChecked(); },
        [action](ConfigStore& s) { return save_action_state(s, *action); },
        [action](ConfigStore& s) { return restore_action_state(s, *action); } };
}

} // namespace

class WindowStateTest : public QObject
{
    Q_OBJECT

private slots:
    void check_state_is_kept_under_the_caption_data();
    void check_state_is_kept_under_the_caption();
    void check_state_comes_back_as_stored_data();
    void check_state_comes_back_as_stored();
    void radio_group_takes_the_stored_states_as_they_are_data();
    void radio_group_takes_the_stored_states_as_they_are();
    void normal_window_saves_state_edges_and_size();
    void maximized_window_saves_its_state_alone();
    void window_place_comes_back_as_stored_data();
    void window_place_comes_back_as_stored();
    void window_place_section_stays_selected();
};

void WindowStateTest::check_state_is_kept_under_the_caption_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : { "radio", "check box", "group box", "action" })
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void WindowStateTest::check_state_is_kept_under_the_caption()
{
    QFETCH(QString, kind);
    Settings settings;
    QWidget owner;
    CheckableKind control = make_checkable(kind, &owner);

    // The second save must overwrite the same key, not add a second line for it, and the content
    // ends without a trailing CR LF.
    control.set(true);
    QVERIFY(control.save(settings.store()));
    QCOMPARE(settings.content(), q("[主界面]\r\n普通模式(句子翻译)=真"));
    control.set(false);
    QVERIFY(control.save(settings.store()));
    QCOMPARE(settings.content(), q("[主界面]\r\n普通模式(句子翻译)=假"));
}

void WindowStateTest::check_state_comes_back_as_stored_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("stored"); // empty: no entry
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");
    struct Case
    {
        const char* name;
        const char* stored;
        bool before;
        bool after;
    };
    // For each row, `stored` is the value text after "普通模式(句子翻译)=", an empty string means no entry
    // at only, and "=" means an entry with an empty value. Only 真 checks the control; any other
    // present value clears it, and a missing entry leaves `before` as it was.
    const Case cases[] = {
        { "真 checks", "真", false, true },
        { "假 clears", "假", true, false },
        { "other text clears", "true", true, false },
        { "empty value clears", "=", true, false },
        { "missing keeps checked", "", true, true },
        { "missing keeps clear", "", false, false },
    };
    for (const char* kind : { "radio", "check box", "group box", "action" })
        for (const Case& c : cases)
            QTest::addRow("%s, %s", kind, c.name) << QString::fromLatin1(kind) << q(c.stored) << c.before << c.after;
}

void WindowStateTest::check_state_comes_back_as_stored()
{
    QFETCH(QString, kind);
    QFETCH(QString, stored);
    QFETCH(bool, before);
    QFETCH(bool, after);
    // The 其他 entry makes the section exist even when the key is absent, so the "missing" rows test
    // a missing key inside an existing section.
    std::string content = "[主界面]\r\n其他=1";
    if (stored == QStringLiteral("="))
        content += "\r\n普通模式(句子翻译)=";
    else if (!stored.isEmpty())
        content += "\r\n普通模式(句子翻译)=" + stored.toStdString();
    Settings settings(content.c_str());
    QWidget owner;
    CheckableKind control = make_checkable(kind, &owner);
    control.set(before);

    // restore returns the state the control has afterwards, including the untouched state when the
    // key is missing.
    QCOMPARE(control.restore(settings.store()), after);
    QCOMPARE(control.get(), after);
}

void WindowStateTest::radio_group_takes_the_stored_states_as_they_are_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("normal");
    QTest::addColumn<bool>("professional");
    // The button named first in each row's content is the professional one; normal_button is
    // checked before restoring, so the "neither" row shows that restoring can clear the only
    // checked radio button.
    QTest::newRow("neither") << q("[主界面]\r\n专业模式(词组翻译)=假\r\n普通模式(句子翻译)=假") << false << false;
    QTest::newRow("both") << q("[主界面]\r\n专业模式(词组翻译)=真\r\n普通模式(句子翻译)=真") << true << true;
    QTest::newRow("the other one") << q("[主界面]\r\n专业模式(词组翻译)=真\r\n普通模式(句子翻译)=假") << false << true;
}

void WindowStateTest::radio_group_takes_the_stored_states_as_they_are()
{
    QFETCH(QString, content);
    QFETCH(bool, normal);
    QFETCH(bool, professional);
    Settings settings(content.toUtf8().constData());
    QWidget owner;
    QRadioButton normal_button(q("普通模式(句子翻译)"), &owner);
    QRadioButton professional_button(q("专业模式(词组翻译)"), &owner);
    normal_button.setChecked(true);

    // Each radio button is restored on its own. The "neither" and "both" rows need the stored
    // states applied even against Qt's auto-exclusive rule, which would refuse to clear the only
    // checked button or would uncheck one button when the other is checked.
    restore_check_state(settings.store(), normal_button);
    restore_check_state(settings.store(), professional_button);
    QCOMPARE(normal_button.isChecked(), normal);
    QCOMPARE(professional_button.isChecked(), professional);

    // The group rule still holds for the user's clicks afterwards.
    professional_button.click();
    normal_button.click();
    QVERIFY(normal_button.isChecked());
    QVERIFY(!professional_button.isChecked());
}

void WindowStateTest::normal_window_saves_state_edges_and_size()
{
    Settings settings("[主界面]\r\n来源语言=0");
    QWidget window;
    // Move and resize give the geometry the saved edges and size are expected to equal.
    window.move(30, 40);
    window.resize(500, 300);

    // The name 批量 picks the section 批量.尺寸. It is added after the untouched 主界面 section, with state
    // 1 for a normal window and the window's position and size.
    save_window_place(settings.store(), window, text("批量"));
    QCOMPARE(settings.content(),
        q("[主界面]\r\n来源语言=0\r\n[批量.尺寸]\r\n高度=300\r\n宽度=500\r\n顶边=40\r\n左边=30\r\n位置=1"));
}

void WindowStateTest::maximized_window_saves_its_state_alone()
{
    Settings settings("[主界面.尺寸]\r\n位置=1\r\n左边=30\r\n顶边=40\r\n宽度=500\r\n高度=300");
    QWidget window;
    window.resize(200, 100);
    window.setWindowState(Qt::WindowMaximized);

    // Without a name the section is 主界面.尺寸. For a maximized window only the state changes, to 3;
    // the earlier edges and size stay as stored rather than taking the maximized geometry.
    save_window_place(settings.store(), window);
    QCOMPARE(settings.content(), q("[主界面.尺寸]\r\n位置=3\r\n左边=30\r\n顶边=40\r\n宽度=500\r\n高度=300"));
}

void WindowStateTest::window_place_comes_back_as_stored_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QRect>("place"); // pos() and size()
    // A plain normal window: every stored value is applied.
    QTest::newRow("normal") << q("[主界面.尺寸]\r\n位置=1\r\n左边=30\r\n顶边=40\r\n宽度=500\r\n高度=300") << false
                            << QRect(30, 40, 500, 300);
    // Values are read as numbers and cut towards zero: state 1.9 gives 1 (normal), -3.5 gives -3,
    // 40.9 gives 40, 500.5 gives 500 and 300.2 gives 300.
    QTest::newRow("fractions cut towards zero")
        << q("[主界面.尺寸]\r\n位置=1.9\r\n左边=-3.5\r\n顶边=40.9\r\n宽度=500.5\r\n高度=300.2") << false
        << QRect(-3, 40, 500, 300);
    // State 7 is not a known state, so the window stays normal; only 左边 is stored, so x becomes 30
    // while y, width and height keep their current 20, 200 and 100.
    QTest::newRow("unknown state is normal")
        << q("[主界面.尺寸]\r\n位置=7\r\n左边=30") << false << QRect(30, 20, 200, 100);
    // State 3 maximizes the window, and the stored edges are not applied, so its normal position
    // stays at 10, 20.
    QTest::newRow("maximized, not moved")
        << q("[主界面.尺寸]\r\n位置=3\r\n左边=30\r\n顶边=40") << true << QRect(10, 20, 200, 100);
    // No content at all: nothing is stored, so the window keeps the geometry set in the test.
    QTest::newRow("first run leaves it where it is") << QString() << false << QRect(10, 20, 200, 100);
    // The keys sit in 主界面 and in 批量.尺寸, never in 主界面.尺寸, which is the section an empty name reads;
    // neither is applied.
    QTest::newRow("another section's place is not taken")
        << q("[主界面]\r\n左边=30\r\n[批量.尺寸]\r\n左边=50") << false << QRect(10, 20, 200, 100);
}

void WindowStateTest::window_place_comes_back_as_stored()
{
    QFETCH(QString, content);
    QFETCH(bool, maximized);
    QFETCH(QRect, place);
    Settings settings(content.toUtf8().constData());
    QWidget window;
    // This starting geometry, 10, 20, 200 by 100, is what the rows expect wherever no stored value
    // applies.
    window.move(10, 20);
    window.resize(200, 100);

    restore_window_place(settings.store(), window, {});
    QCOMPARE(window.isMaximized(), maximized);
    QCOMPARE(QRect(window.pos(), window.size()), place);
}

void WindowStateTest::window_place_section_stays_selected()
{
    Settings settings;
    QWidget window;
    window.resize(200, 100);

    // After saving, the store stays on 主界面.尺寸, so the next write_text lands there; callers that
    // mean to write elsewhere must select their section again.
    save_window_place(settings.store(), window, {});
    QCOMPARE(settings.store().section(), text("主界面.尺寸"));
    settings.store().write_text(text("过滤"), text("*.txt"));
    QVERIFY(settings.content().startsWith(q("[主界面.尺寸]\r\n过滤=*.txt\r\n")));

    // Restoring leaves its own section selected too, here 批量.尺寸, even though that section holds no
    // entries.
    restore_window_place(settings.store(), window, text("批量"));
    QCOMPARE(settings.store().section(), text("批量.尺寸"));
}

QTEST_MAIN(WindowStateTest)
#include "window_state_test.moc"
