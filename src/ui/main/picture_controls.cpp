/*
 * Paints the header strip's controls and handles their input: picture buttons drawn from an SVG, a
 * banner card painted entirely in code, link captions, and the strip's background. Both button
 * types keep a hovered_ flag that enter and leave events set and clear, repainting on each change.
 * Both send Return and Enter through clicked_by_key to the same click() that Space and the mouse
 * reach. A link label arms held_ on a left press and emits clicked only when that press is
 * released inside it.
 */
#include "ui/main/picture_controls.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace qj {

namespace {

const QColor k_link_colour(0x1a, 0x5f, 0xa8);
const QColor k_link_hover_colour(0xc2, 0x4a, 0x16);

// The keyboard focus on a picture: a dotted frame just inside its edge.
void draw_focus_frame(QPainter& painter, const QRect& area)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x1a, 0x5f, 0xa8), 1, Qt::DotLine));
    // Insetting by 1.5 keeps the whole 1-pixel dotted stroke inside the widget, so no side of the
    // frame is clipped at the edge.
    painter.drawRoundedRect(QRectF(area).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
}

// Return and Enter click a button that has the focus, as Space does.
bool clicked_by_key(QAbstractButton& button, const QKeyEvent& event)
{
    // Any other key returns false, so the caller passes it on to QAbstractButton, which handles
    // Space itself.
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return false;
    button.click();
    return true;
}

} // namespace

PictureButton::PictureButton(const QString& picture, const QString& tool_tip, QWidget* parent)
    : QAbstractButton(parent)
    , renderer_(new QSvgRenderer(picture, this))
{
    setToolTip(tool_tip);
    setCursor(Qt::PointingHandCursor);
    // With NoFocus the button takes no focus from a click or Tab, so the focus frame and key
    // handling appear only when focus is given some other way.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF area = rect();
    // Held down, the drawing shifts one pixel lower; in a 64×64 button it fills rows 1 to 64, so
    // its bottom row is clipped.
    if (isDown())
        area.translate(0, 1);
    renderer_->render(&painter, area);
    // The veil is left out while the button is held, so the hover and pressed looks never stack.
    if (hovered_ && !isDown()) {
        // A light veil over the tile, drawn within the picture's own rounded square.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 40));
        // The veil is laid out on a 64-unit grid scaled by the width alone. At 64 pixels the scale
        // is 1, giving a square from 8 to 56 across and 4 to 52 down. At 96 pixels the scale is
        // 1.5, giving 12 to 84 across and 6 to 78 down.
        const qreal scale = width() / 64.0;
        painter.drawRoundedRect(QRectF(8 * scale, 4 * scale, 48 * scale, 48 * scale), 11 * scale, 11 * scale);
    }
    if (hasFocus())
        draw_focus_frame(painter, rect());
}

void PictureButton::keyPressEvent(QKeyEvent* event)
{
    if (!clicked_by_key(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void PictureButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

BannerButton::BannerButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("访问墨禾官网"));
}

void BannerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The card is inset one pixel at the top and sides and two at the bottom, which leaves room
    // for the shadow drawn 1.5 pixels lower.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -2);

    // Shadow, then the card in deep ink green with a lighter sheen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 40, 30, 45));
    painter.drawRoundedRect(card.translated(0, 1.5), 10, 10);
    QLinearGradient wash(card.topLeft(), card.bottomRight());
    // Hovering lightens both ends of the gradient.
    wash.setColorAt(0, hovered_ ? QColor(0x1f, 0x7d, 0x6c) : QColor(0x17, 0x6b, 0x5c));
    wash.setColorAt(1, hovered_ ? QColor(0x12, 0x52, 0x47) : QColor(0x0d, 0x45, 0x3b));
    painter.setBrush(wash);
    painter.drawRoundedRect(card, 10, 10);

    // Bamboo slips: thin light strokes at the left, the picture behind the name 青简.
    painter.setPen(QPen(QColor(255, 255, 255, 46), 4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // The slips stand at left+13, +20 and +27; with a 4-pixel round-capped pen they end well
        // before the text, which starts at left+36.
        const qreal x = card.left() + 13 + i * 7;
        painter.drawLine(QPointF(x, card.top() + 11), QPointF(x, card.bottom() - 11));
    }

    // The name and the invitation, between the slips and the seal.
    const qreal text_left = card.left() + 36;
    // At the default 195-pixel width the card is 193 wide, so the text gets 193 − 36 − 46 = 111
    // pixels and the right 46 stay free for the seal.
    const qreal text_width = card.width() - 36 - 46;
    QFont name_font = font();
    name_font.setPixelSize(18);
    name_font.setBold(true);
    painter.setFont(name_font);
    painter.setPen(QColor(0xf6, 0xfb, 0xf8));
    painter.drawText(QRectF(text_left, card.top() + 8, text_width, 26), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("墨禾·青简通"));

    QFont line_font = font();
    line_font.setPixelSize(11);
    painter.setFont(line_font);
    painter.setPen(QColor(0xcd, 0xe8, 0xdf));
    painter.drawText(QRectF(text_left + 1, card.top() + 35, text_width, 16), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("访问墨禾官网 ›"));

    // A red seal with the maker's character.
    const QRectF seal(card.right() - 40, card.top() + 16, 28, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xc0, 0x39, 0x2b));
    painter.drawRoundedRect(seal, 5, 5);
    painter.setPen(QPen(QColor(255, 236, 226), 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(seal.adjusted(3, 3, -3, -3), 3, 3);
    QFont seal_font = font();
    seal_font.setPixelSize(16);
    seal_font.setBold(true);
    painter.setFont(seal_font);
    painter.setPen(QColor(255, 240, 232));
    painter.drawText(seal, Qt::AlignCenter, QStringLiteral("禾"));
    // The focus frame is drawn last, so it shows over the card and the seal.
    if (hasFocus())
        draw_focus_frame(painter, rect());
}

void BannerButton::keyPressEvent(QKeyEvent* event)
{
    if (!clicked_by_key(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void BannerButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BannerButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

LinkLabel::LinkLabel(const QString& caption, const QString& address, QWidget* parent)
    : QLabel(caption, parent)
{
    // The address lives in a dynamic property that address() reads back; an empty address gets no
    // tooltip.
    setProperty("address", address);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setCursor(Qt::PointingHandCursor);
    if (!address.isEmpty())
        setToolTip(address);
    QPalette palette = this->palette();
    // QLabel draws its text in the WindowText role, so setting it in the palette colours the
    // caption without a style sheet.
    palette.setColor(QPalette::WindowText, k_link_colour);
    setPalette(palette);
}

void LinkLabel::set_underlined(bool underlined)
{
    // Enter passes true, giving underline and the hover colour; leave passes false, restoring the
    // plain link colour.
    QFont font = this->font();
    font.setUnderline(underlined);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, underlined ? k_link_hover_colour : k_link_colour);
    setPalette(palette);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    // Presses of other buttons go to QLabel and never arm held_.
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    held_ = true;
    emit pressed();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A release with no left press before it in this label goes to QLabel and emits nothing.
    if (event->button() != Qt::LeftButton || !held_) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    held_ = false;
    // The position is in the label's own coordinates; releasing after dragging off the label
    // disarms it without a click.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    set_underlined(true);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    set_underlined(false);
    QLabel::leaveEvent(event);
}

HeaderStrip::HeaderStrip(QWidget* parent)
    : QWidget(parent)
{ }

void HeaderStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient wash(0, 0, 0, height());
    wash.setColorAt(0, QColor(0xf7, 0xfb, 0xf8));
    wash.setColorAt(1, QColor(0xe2, 0xef, 0xe8));
    painter.fillRect(rect(), wash);
    // Faint vertical slips, as on a bamboo book.
    painter.setPen(QColor(0x9c, 0xc4, 0xb3, 34));
    // Lines fall every 14 pixels from x = 6 (6, 20, 34 …) across the full height; an alpha of 34
    // keeps them faint.
    for (int x = 6; x < width(); x += 14)
        painter.drawLine(x, 0, x, height());
}

} // namespace qj
