#include "support/ui/modal_driver.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <utility>

namespace qj {

namespace {
constexpr int k_poll_ms = 5;
constexpr int k_force_close_ms = 5000;

void close_by_force(const QPointer<QWidget>& modal)
{
    if (!modal || !modal->isVisible())
        return;
    QTest::qFail("the test left a modal window open", __FILE__, __LINE__);
    if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
        dialog->done(QDialog::Rejected);
    else
        modal->hide();
}
} // namespace

ModalDriver::ModalDriver(std::function<void(QWidget* modal)> action)
    : action_(std::move(action))
{
    QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll_.stop();
        acted_ = true;
        QPointer<QWidget> guard(modal);
        action_(modal);
        QTimer::singleShot(k_force_close_ms, qApp, [guard] { close_by_force(guard); });
    });
    poll_.start(k_poll_ms);
}

ModalDriver::~ModalDriver() = default;

} // namespace qj
