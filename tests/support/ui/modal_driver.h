#pragma once

// Driving a modal window from a test: create a ModalDriver with what to do, then make the call that opens the
// window and waits in its event loop.

#include <QPointer>
#include <QTimer>
#include <functional>

class QWidget;

namespace qj {

class ModalDriver
{
public:
    /// Runs `action` once on the next modal window as soon as it is shown. A window that `action` leaves open
    /// is closed by force, as a test failure, a few seconds later, so a failed check cannot hang the test.
    explicit ModalDriver(std::function<void(QWidget* modal)> action);
    /// Stops looking for the window, so a later test's window is not taken for it.
    ~ModalDriver();

    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    /// Whether the action ran.
    bool acted() const { return acted_; }

private:
    std::function<void(QWidget*)> action_;
    QTimer poll_;
    bool acted_ = false;
};

} // namespace qj
