/*
 * Builds and runs the modal dialog that edits the "翻译服务" section of the settings through a
 * ConfigStore. Each widget starts from the stored value, or from a fallback when the key is
 * missing or unreadable. A list of Field entries records what each widget showed at the start, so
 * that on save only the changed keys are written or removed. Before anything is written, Save
 * checks the service address and, when an explicit proxy is chosen, the proxy address. For this
 * check, service_address_problem and proxy_address_problem use libcurl's URL parser through
 * read_url to explain a refusal. The clear button and the usage label go through the optional
 * callbacks in the options.
 */
#include "ui/dialog/service_settings_dialog.h"

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "config/config_store.h"
#include "text/unicode_conversion.h"
#include "ui/dialog/qt_text.h"
#include "ui/dialog/services.h"
#include "web/web_address.h"

namespace qj {

namespace {

// The section name is written in UTF-8 here and converted to the settings' text encoding on every
// call.
std::string section() { return utf8_to_text("翻译服务"); }

QString true_text() { return QStringLiteral("真"); }
QString false_text() { return QStringLiteral("假"); }
QString direct_text() { return QStringLiteral("直连"); }

// The parts of an address as libcurl reads it; `problem` is set when it refuses the address.
struct UrlParts
{
    QString problem;
    QString scheme;
    QString host;
    QString path;
    QString query;
    // Stays 0 when libcurl yields no port, which the range check then reports.
    long port = 0;
};

// With any_scheme, libcurl also accepts schemes it does not itself support, so a proxy scheme can
// be parsed and judged by the caller instead of refused here.
UrlParts read_url(const QString& address, bool any_scheme)
{
    UrlParts parts;
    // The libcurl handle is freed through curl_url_cleanup on every return path.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    const QByteArray bytes = address.toUtf8();
    const CURLUcode code
        = curl_url_set(url.get(), CURLUPART_URL, bytes.constData(), any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
    if (code != CURLUE_OK) {
        // A port libcurl refuses while parsing gets the same wording as one that is out of range
        // below.
        parts.problem = code == CURLUE_BAD_PORT_NUMBER
            ? QStringLiteral("端口必须是 1 到 65535 之间的数字")
            : QStringLiteral("无法识别的地址（%1）").arg(QString::fromUtf8(curl_url_strerror(code)));
        return parts;
    }
    // Each part libcurl hands out is copied into a QString and freed with curl_free; a part
    // libcurl cannot give comes back as an empty string.
    auto part = [&url](CURLUPart which, unsigned flags = 0) {
        char* value = nullptr;
        QString text;
        if (curl_url_get(url.get(), which, &value, flags) == CURLUE_OK && value)
            text = QString::fromUtf8(value);
        curl_free(value);
        return text;
    };
    parts.scheme = part(CURLUPART_SCHEME).toLower();
    parts.host = part(CURLUPART_HOST);
    parts.path = part(CURLUPART_PATH);
    parts.query = part(CURLUPART_QUERY);
    parts.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).toLong();
    if (parts.host.isEmpty())
        parts.problem = QStringLiteral("地址中没有主机名");
    else if (parts.port < 1 || parts.port > 65535)
        parts.problem = QStringLiteral("端口必须是 1 到 65535 之间的数字");
    return parts;
}

QString with_scheme(const QString& address)
{
    return address.contains(QStringLiteral("://")) ? address : QStringLiteral("http://") + address;
}

// One value of the section: the widget shows it, `read` gives what to store (empty: remove the key).
struct Field
{
    // A UTF-8 key, converted with utf8_to_text before each store call.
    const char* key;
    // Filled from `read` once all widgets hold their stored values, so the comparison on save is
    // against what was displayed.
    QString shown_at_start;
    std::function<QString()> read;
};

QSpinBox* add_spin(QWidget* parent, const char* name, int low, int high, int value, const QString& suffix)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setRange(low, high);
    box->setValue(value);
    box->setSuffix(suffix);
    // Example: the object name "数值框超时" gives the accessible name "超时".
    box->setAccessibleName(QString::fromUtf8(name).mid(3)); // the name without the kind "数值框"
    return box;
}

} // namespace

QString service_address_problem(const QString& address)
{
    // An empty or all-blank address means the default service and has nothing to report.
    QString origin = address.trimmed();
    if (origin.isEmpty())
        return {};
    // Read as the settings' reader reads it: "http://" when no scheme is given, trailing "/" dropped.
    origin = with_scheme(origin);
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    // is_service_origin decides; everything after it only explains a refusal in the user's words.
    if (is_service_origin(origin.toStdString()))
        return {};
    // Refused: libcurl's parts say why.
    const UrlParts parts = read_url(origin, true);
    if (!parts.problem.isEmpty())
        return parts.problem;
    if (parts.scheme != QStringLiteral("http") && parts.scheme != QStringLiteral("https"))
        return QStringLiteral("只支持 http:// 或 https:// 地址");
    // A path of "/" is what libcurl reports for a bare origin, so only a longer path or any query
    // is blamed.
    if ((!parts.path.isEmpty() && parts.path != QStringLiteral("/")) || !parts.query.isEmpty())
        return QStringLiteral("服务地址只写到主机和端口，不带路径");
    // The origin check refused an address that libcurl accepted with no path and an http(s)
    // scheme, so no specific reason is known.
    return QStringLiteral("无法识别的地址");
}

QString proxy_address_problem(const QString& proxy)
{
    const QString trimmed = proxy.trimmed();
    // Only reached for an explicit proxy, where an empty entry would leave nothing to connect to.
    if (trimmed.isEmpty())
        return QStringLiteral("请填写代理的主机和端口");
    UrlParts parts = read_url(with_scheme(trimmed), true);
    static const QStringList schemes = { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("socks4"),
        QStringLiteral("socks4a"), QStringLiteral("socks5"), QStringLiteral("socks5h") };
    if (parts.problem.isEmpty() && !schemes.contains(parts.scheme))
        parts.problem = QStringLiteral("不支持的代理类型 %1://").arg(parts.scheme);
    return parts.problem;
}

bool show_service_settings_dialog(ConfigStore& store, Services& services, const ServiceSettingsDialogOptions& options)
{
    // Missing keys read as empty, and the trimmed value is what every widget starts from.
    auto stored
        = [&store](const char* key) { return to_qstring(store.get_value(section(), utf8_to_text(key), {})).trimmed(); };
    // An empty or non-numeric stored value falls back, e.g. no "超时" key gives 90.
    auto stored_number = [&stored](const char* key, int fallback) {
        bool ok = false;
        const int value = stored(key).toInt(&ok);
        return ok ? value : fallback;
    };
    auto stored_flag = [&stored](const char* key, bool fallback) {
        const QString value = stored(key);
        // Only the exact texts "真" and "假" count; anything else, empty included, takes the
        // fallback.
        return value == true_text() ? true : value == false_text() ? false : fallback;
    };

    QDialog dialog(options.owner);
    dialog.setObjectName(QStringLiteral("翻译服务设置"));
    dialog.setWindowTitle(QStringLiteral("翻译服务设置"));
    dialog.setModal(true);
    dialog.setMinimumWidth(520);
    auto* form = new QFormLayout;

    auto* address = new QLineEdit(stored("服务地址"), &dialog);
    address->setObjectName(QStringLiteral("编辑框服务地址"));
    address->setPlaceholderText(QStringLiteral("https://translate.googleapis.com（默认）"));
    address->setAccessibleName(QStringLiteral("服务地址"));
    form->addRow(QStringLiteral("服务地址："), address);

    auto* proxy_kind = new QComboBox(&dialog);
    proxy_kind->setObjectName(QStringLiteral("组合框代理"));
    proxy_kind->addItems({ QStringLiteral("使用系统代理设置"), direct_text(), QStringLiteral("指定代理：") });
    proxy_kind->setAccessibleName(QStringLiteral("代理"));
    auto* proxy = new QLineEdit(&dialog);
    proxy->setObjectName(QStringLiteral("编辑框代理"));
    proxy->setPlaceholderText(QStringLiteral("主机:端口，如 127.0.0.1:8080"));
    proxy->setAccessibleName(QStringLiteral("代理地址"));
    proxy->setMinimumWidth(220);
    const QString stored_proxy = stored("代理");
    // Index 0 is the system setting (key absent), 1 a direct connection ("直连"), 2 an explicit
    // host:port; any other stored text is taken as an explicit proxy.
    proxy_kind->setCurrentIndex(stored_proxy.isEmpty() ? 0 : stored_proxy == direct_text() ? 1 : 2);
    if (proxy_kind->currentIndex() == 2)
        proxy->setText(stored_proxy);
    proxy->setEnabled(proxy_kind->currentIndex() == 2);
    // The proxy entry is usable only for the explicit choice; choosing it also moves focus there
    // so the user can type at once.
    QObject::connect(proxy_kind, &QComboBox::currentIndexChanged, proxy, [proxy](int index) {
        proxy->setEnabled(index == 2);
        if (index == 2)
            proxy->setFocus();
    });
    auto* proxy_row = new QHBoxLayout;
    proxy_row->addWidget(proxy_kind);
    proxy_row->addWidget(proxy, 1);
    form->addRow(QStringLiteral("代理："), proxy_row);

    const QString seconds = QStringLiteral(" 秒");
    // The spin box clamps a stored value into its range, so a stored 1000 shows as 600.
    auto* timeout = add_spin(&dialog, "数值框超时", 1, 600, stored_number("超时", 90), seconds);
    form->addRow(QStringLiteral("超时："), timeout);
    auto* retries = add_spin(&dialog, "数值框重试次数", 0, 10, stored_number("重试次数", 3), QString());
    retries->setToolTip(QStringLiteral("请求失败后再试的次数，0 表示不重试"));
    form->addRow(QStringLiteral("重试次数："), retries);
    auto* longest_wait = add_spin(&dialog, "数值框最长等待秒数", 0, 3600, stored_number("最长等待秒数", 60), seconds);
    longest_wait->setToolTip(QStringLiteral("重试前一次等待的最长时间"));
    form->addRow(QStringLiteral("最长等待秒数："), longest_wait);
    auto* jobs = add_spin(&dialog, "数值框并发请求数", 1, 16, stored_number("并发请求数", 4), QString());
    jobs->setToolTip(QStringLiteral("同时发出的请求数，1 表示逐个发送"));
    form->addRow(QStringLiteral("并发请求数："), jobs);

    auto* memory = new QCheckBox(QStringLiteral("使用翻译记忆（已翻译过的句子不再发送）"), &dialog);
    memory->setObjectName(QStringLiteral("复选框翻译记忆"));
    memory->setChecked(stored_flag("翻译记忆", true));
    form->addRow(QStringLiteral("翻译记忆："), memory);
    auto* memory_limit = add_spin(
        &dialog, "数值框翻译记忆上限MB", 1, 1048576, stored_number("翻译记忆上限MB", 256), QStringLiteral(" MB"));
    auto* clear = new QPushButton(QStringLiteral("清空翻译记忆"), &dialog);
    clear->setObjectName(QStringLiteral("按钮清空翻译记忆"));
    clear->setAutoDefault(false);
    // Without a clear callback the button stays disabled, and the click handler below also checks
    // for it.
    clear->setEnabled(static_cast<bool>(options.clear_memory));
    auto* memory_use = new QLabel(&dialog);
    memory_use->setObjectName(QStringLiteral("标签翻译记忆用量"));
    memory_use->setAccessibleName(QStringLiteral("翻译记忆用量"));
    memory_use->setVisible(static_cast<bool>(options.memory_statistics));
    // The lambda holds `options` by reference, which is safe because the dialog runs and closes
    // inside this call.
    auto show_memory_use = [&options, memory_use] {
        if (!options.memory_statistics)
            return;
        const TranslationMemoryStatistics use = options.memory_statistics();
        memory_use->setText(QStringLiteral("已存 %1 条，%2 MB")
                                .arg(use.entries)
                                .arg(static_cast<double>(use.bytes) / (1024 * 1024), 0, 'f', 1));
        memory_use->setAccessibleName(QStringLiteral("翻译记忆") + memory_use->text());
    };
    show_memory_use();
    auto* memory_row = new QHBoxLayout;
    memory_row->addWidget(memory_limit, 1);
    memory_row->addWidget(memory_use);
    memory_row->addWidget(clear);
    form->addRow(QStringLiteral("翻译记忆上限："), memory_row);
    QObject::connect(memory, &QCheckBox::toggled, memory_limit, &QWidget::setEnabled);
    // The toggled signal fires only on a change, so the limit's starting state is set by hand from
    // the checkbox.
    memory_limit->setEnabled(memory->isChecked());

    auto* bilingual = new QCheckBox(QStringLiteral("译文后附原文（双语对照）"), &dialog);
    bilingual->setObjectName(QStringLiteral("复选框双语对照"));
    bilingual->setChecked(stored_flag("双语对照", false));
    form->addRow(QStringLiteral("双语对照："), bilingual);

    auto* translate_code = new QCheckBox(QStringLiteral("翻译代码（code、pre 等元素中的文字）"), &dialog);
    translate_code->setObjectName(QStringLiteral("复选框翻译代码"));
    translate_code->setToolTip(QStringLiteral("不选时，code、kbd、samp、var 和 pre 元素中的文字保留原文"));
    translate_code->setChecked(stored_flag("翻译代码", false));
    form->addRow(QStringLiteral("代码："), translate_code);

    auto* note = new QLabel(QStringLiteral("修改保存在设置文件的“[翻译服务]”一节，从下一次翻译起生效。"), &dialog);
    note->setObjectName(QStringLiteral("标签说明"));
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("按钮确定"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("按钮取消"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);

    auto flag = [](const QCheckBox* box) { return box->isChecked() ? true_text() : false_text(); };
    // The system setting stores nothing, so its key is removed on save; the direct choice stores
    // "直连".
    auto proxy_value = [proxy_kind, proxy] {
        return proxy_kind->currentIndex() == 0 ? QString()
            : proxy_kind->currentIndex() == 1  ? direct_text()
                                               : proxy->text().trimmed();
    };
    auto number = [](const QSpinBox* box) { return QString::number(box->value()); };
    std::vector<Field> fields = {
        { "服务地址", {}, [address] { return address->text().trimmed(); } },
        { "代理", {}, proxy_value },
        { "超时", {}, [timeout, number] { return number(timeout); } },
        { "重试次数", {}, [retries, number] { return number(retries); } },
        { "最长等待秒数", {}, [longest_wait, number] { return number(longest_wait); } },
        { "并发请求数", {}, [jobs, number] { return number(jobs); } },
        { "翻译记忆", {}, [memory, flag] { return flag(memory); } },
        { "翻译记忆上限MB", {}, [memory_limit, number] { return number(memory_limit); } },
        { "双语对照", {}, [bilingual, flag] { return flag(bilingual); } },
        { "翻译代码", {}, [translate_code, flag] { return flag(translate_code); } },
    };
    // Taken after every widget has its starting value, so an untouched widget reads back the same
    // text and is not written.
    for (Field& field : fields)
        field.shown_at_start = field.read();

    QObject::connect(clear, &QPushButton::clicked, &dialog, [&] {
        // With no callback this counts as a failure, and the warning is shown.
        const bool cleared = options.clear_memory && options.clear_memory();
        show_memory_use();
        services.show_message_box(&dialog,
            cleared ? QStringLiteral("翻译记忆已清空。") : QStringLiteral("翻译记忆未能清空。"),
            QStringLiteral("翻译服务设置"), MessageButtons::ok,
            cleared ? MessageIcon::information : MessageIcon::warning);
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Save is wired to this check instead of straight to accept, so a bad address keeps the dialog
    // open with focus on the faulty field.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        QString problem = service_address_problem(address->text());
        QWidget* culprit = address;
        // The proxy text is checked only when an explicit proxy is chosen, and only after the
        // service address passed.
        if (problem.isEmpty() && proxy_kind->currentIndex() == 2) {
            problem = proxy_address_problem(proxy->text());
            culprit = proxy;
        }
        if (!problem.isEmpty()) {
            services.show_message_box(&dialog,
                (culprit == address ? QStringLiteral("服务地址有误：") : QStringLiteral("代理地址有误：")) + problem,
                QStringLiteral("翻译服务设置"), MessageButtons::ok, MessageIcon::warning);
            culprit->setFocus();
            return;
        }
        // Only what the user changed is written, so the file keeps no values nobody chose.
        for (const Field& field : fields) {
            const QString value = field.read();
            if (value == field.shown_at_start)
                continue;
            // An emptied field, such as a cleared service address or the system proxy choice,
            // removes its key instead of storing an empty text.
            if (value.isEmpty())
                store.delete_entry(section(), utf8_to_text(field.key));
            else
                store.set_value(section(), utf8_to_text(field.key), from_qstring(value));
        }
        dialog.accept();
    });

    // Only the save handler calls accept, so cancelling, Escape or the close control all return
    // false.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace qj
