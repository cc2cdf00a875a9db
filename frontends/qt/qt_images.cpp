/*
 * Paints the program's built-in pictures in code: the dialog's background, its banner and the
 * window icon. The two pictures are opaque images, which the dialog shows at their own pixel size,
 * while the icon is drawn at three sizes with transparent corners. A shared helper draws the card
 * in all of them, placed by the painter's current transform. Nothing is kept between calls, so
 * each call paints afresh.
 */
#include "frontends/qt/qt_images.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace frontends::qt {

namespace {

// A card with a magnetic stripe and a chip, the motif of the pictures.
void DrawCard(QPainter& painter, const QRectF& rect, const QColor& body, const QColor& stripe) {
    // All measures but the chip's corners follow the card's size. The rounding ends at 12% of the
    // height and the stripe starts at 18%, so its square ends stay inside the card's straight
    // sides.
    const qreal radius = rect.height() * 0.12;
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawRoundedRect(rect, radius, radius);
    painter.setBrush(stripe);
    painter.drawRect(
        QRectF(rect.left(), rect.top() + rect.height() * 0.18, rect.width(), rect.height() * 0.16));
    // Takes the body's alpha: on a card with alpha 20 an opaque chip would stand out.
    QColor chip(230, 190, 90, body.alpha());
    painter.setBrush(chip);
    painter.drawRoundedRect(
        QRectF(rect.left() + rect.width() * 0.1, rect.top() + rect.height() * 0.48,
               rect.width() * 0.16, rect.height() * 0.22),
        2, 2);
}

}  // namespace

QImage MakeBackgroundImage() {
    // A new QImage holds undefined pixels; the opaque gradient below must cover all of it first.
    QImage image(kBackgroundSize, kBackgroundSize, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kBackgroundSize);
    sky.setColorAt(0.0, QColor(252, 254, 255));
    sky.setColorAt(0.35, QColor(236, 245, 252));
    sky.setColorAt(1.0, QColor(205, 224, 240));
    painter.fillRect(image.rect(), sky);

    // Soft light from the upper left.
    QRadialGradient glow(QPointF(120, 60), 420);
    glow.setColorAt(0.0, QColor(255, 255, 255, 170));
    // Reaches zero alpha at the radius, so the area beyond it stays unchanged.
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.fillRect(image.rect(), glow);

    // Faint sweeping bands along the lower part.
    for (int i = 0; i < 5; ++i) {
        QPainterPath band;
        // Steps of 26 match a band's height at the right edge (y - 20 to y + 6), so neighbours
        // meet there; at the left they are 10 high with gaps between. Alpha rises from 18 to 34
        // downwards.
        const qreal y = 230 + i * 26;
        band.moveTo(0, y);
        band.cubicTo(220, y - 70, 450, y + 80, kBackgroundSize, y - 20);
        band.lineTo(kBackgroundSize, y + 6);
        band.cubicTo(450, y + 92, 220, y - 58, 0, y + 10);
        band.closeSubpath();
        painter.fillPath(band, QColor(120, 180, 230, 18 + i * 4));
    }

    // A few cards, barely there, so the text in front stays easy to read.
    painter.save();
    // Moving before turning makes the card pivot on its top left corner. The save and restore keep
    // this transform from adding to the next card's.
    painter.translate(250, 205);
    painter.rotate(-14);
    DrawCard(painter, QRectF(0, 0, 120, 76), QColor(90, 150, 210, 20), QColor(40, 80, 130, 16));
    painter.restore();
    painter.save();
    painter.translate(265, 30);
    painter.rotate(9);
    DrawCard(painter, QRectF(0, 0, 96, 61), QColor(0, 170, 240, 16), QColor(20, 70, 120, 14));
    painter.restore();
    return image;
}

QImage MakeBannerImage() {
    QImage image(kBannerWidth, kBannerHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient night(0, 0, kBannerWidth, 0);
    night.setColorAt(0.0, QColor(8, 32, 66));
    night.setColorAt(0.6, QColor(16, 78, 140));
    night.setColorAt(1.0, QColor(30, 128, 200));
    painter.fillRect(image.rect(), night);

    // A thin bright line along the bottom edge.
    QLinearGradient line(0, 0, kBannerWidth, 0);
    line.setColorAt(0.0, QColor(0, 190, 255, 40));
    line.setColorAt(0.5, QColor(0, 190, 255, 255));
    line.setColorAt(1.0, QColor(160, 230, 255, 200));
    painter.fillRect(QRect(0, kBannerHeight - 3, kBannerWidth, 3), line);

    // Two cards leaving a printer slot on the right.
    painter.setBrush(QColor(4, 20, 44, 200));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(248, 27, 78, 8), 3, 3);
    painter.save();
    painter.translate(292, 4);
    painter.rotate(12);
    DrawCard(painter, QRectF(0, 0, 34, 22), QColor(235, 245, 255, 150), QColor(10, 40, 80, 150));
    painter.restore();
    painter.save();
    // Drawn second, so this nearly opaque card lies over the paler one.
    painter.translate(262, 6);
    painter.rotate(-6);
    DrawCard(painter, QRectF(0, 0, 34, 22), QColor(255, 255, 255, 235), QColor(8, 36, 70, 220));
    painter.restore();

    QFont font(QStringLiteral("DejaVu Sans"));
    // Sized in pixels, as the banner is, so the screen's resolution does not change the fit.
    font.setPixelSize(17);
    font.setBold(true);
    font.setLetterSpacing(QFont::PercentageSpacing, 108);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(QRect(12, 0, 200, kBannerHeight - 4), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("TESSIVON"));
    return image;
}

QIcon MakeApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // Clears the undefined pixels, which would otherwise show around the rounded tile.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing below is laid out on a 32 by 32 grid; size 48 scales it by 1.5.
        painter.scale(size / 32.0, size / 32.0);
        QLinearGradient blue(0, 0, 0, 32);
        blue.setColorAt(0.0, QColor(30, 128, 200));
        blue.setColorAt(1.0, QColor(8, 32, 66));
        painter.setBrush(blue);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        DrawCard(painter, QRectF(5, 6, 22, 14), QColor(255, 255, 255), QColor(8, 36, 70));
        // An arrow into the printer.
        QPainterPath arrow;
        // The tip points down, in the space between the card's lower edge at 20 and the tile's at
        // 31.
        arrow.moveTo(16, 29);
        arrow.lineTo(10, 23);
        arrow.lineTo(22, 23);
        arrow.closeSubpath();
        painter.fillPath(arrow, QColor(0, 190, 255));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace frontends::qt
