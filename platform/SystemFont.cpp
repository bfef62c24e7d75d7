/*
 * Answers two questions about the desktop, its general font and its pixel density, each from a
 * replaceable source if one is set and from Qt otherwise. The font answer depends on the density
 * one, so a replaced density also changes the height of a system font given in points.
 */
#include "SystemFont.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

std::function<std::optional<MessageFont>()> messageFontSource;
std::function<int()> pixelsPerInchSource;

std::optional<MessageFont> SystemMessageFont() {
    if (!QGuiApplication::instance())
        return std::nullopt;
    const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.family().isEmpty())
        return std::nullopt;
    MessageFont message;
    message.Face = font.family().toStdString();
    // Qt reports a pixel size of -1 for a font set in points, which is then converted: 10 points
    // at 96 pixels per inch are 13.33, stored as -13.
    if (font.pixelSize() > 0)
        message.Height = -font.pixelSize();
    else if (font.pointSizeF() > 0)
        message.Height =
            -static_cast<std::int32_t>(std::lround(font.pointSizeF() * ScreenPixelsPerInch() / 72));
    else
        return std::nullopt;
    return message;
}

int SystemPixelsPerInch() {
    const QScreen* screen =
        QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 96;
    return static_cast<int>(std::lround(screen->logicalDotsPerInch()));
}

} // namespace

std::optional<MessageFont> GetMessageFont() {
    return messageFontSource ? messageFontSource() : SystemMessageFont();
}

int ScreenPixelsPerInch() {
    return pixelsPerInchSource ? pixelsPerInchSource() : SystemPixelsPerInch();
}

void SetMessageFontSource(std::function<std::optional<MessageFont>()> source) {
    messageFontSource = std::move(source);
}

void SetPixelsPerInchSource(std::function<int()> source) {
    pixelsPerInchSource = std::move(source);
}
