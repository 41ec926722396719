#pragma once

// The controls of the main window's header strip: picture buttons, link labels under them, the sliding banner and
// the strip that holds them.

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace qj {

/// A picture that acts as a button: an SVG drawing, lighter under the mouse pointer and pressed in when held. With
/// the keyboard focus it shows a dotted frame and acts on Space, Return and Enter.
class PictureButton final : public QAbstractButton
{
    Q_OBJECT

public:
    PictureButton(const QString& picture, const QString& tool_tip, QWidget* parent);
    QSize sizeHint() const override { return { 64, 64 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSvgRenderer* renderer_;
    bool hovered_ = false;
};

/// The sliding banner that leads to the maker's web site: a painted card with the program's name and a seal; it
/// takes the keyboard like a picture button.
class BannerButton final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit BannerButton(QWidget* parent);
    QSize sizeHint() const override { return { 195, 64 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool hovered_ = false;
};

/// A link caption. `pressed` fires when the left mouse button goes down on it, `clicked` when it is released over
/// it; the address it stands for, if any, is its "address" property.
class LinkLabel final : public QLabel
{
    Q_OBJECT

public:
    LinkLabel(const QString& caption, const QString& address, QWidget* parent);
    QString address() const { return property("address").toString(); }

signals:
    void pressed();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void set_underlined(bool underlined);
    bool held_ = false;
};

/// The header strip's background: a pale bamboo-green wash with faint slips.
class HeaderStrip final : public QWidget
{
    Q_OBJECT

public:
    explicit HeaderStrip(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qj
