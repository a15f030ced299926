#include "platform/linux/desktop/qt_look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QToolTip>
#include <cmath>

// Resources of a static library are registered by hand.
static void InitTervalonResources() {
    Q_INIT_RESOURCE(tervalon);
}

namespace tervalon::linux_layer {

QString QtText(TextView text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

Text FromQtText(const QString& text) {
    return Text(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

namespace {

// The family that stands in for "MS Sans Serif": the Wine bitmap-metric
// outline font when present, its bitmap cousin next, else empty.
const QString& msSansSerifFamily() {
    static const QString family = [] {
        for (const char* file : {"/usr/share/wine/fonts/ms_sans_serif.ttf", "/usr/share/wine/fonts/sserife.fon"}) {
            int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            if (id < 0) continue;
            QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) return families.front();
        }
        return QString();
    }();
    return family;
}

}  // namespace

int PixelSize(double points) {
    return static_cast<int>(std::lround(points * 96.0 / 72.0));
}

QFont QtFont(const Font& font) {
    QFont f;
    QString family = QtText(font.name);
    if (family.compare(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive) == 0) family = msSansSerifFamily();
    if (family.isEmpty()) {
        f.setStyleHint(QFont::SansSerif);
        f.setFamilies({QStringLiteral("Sans Serif")});
    } else {
        f.setFamilies({family});
    }
    f.setPixelSize(PixelSize(font.size));
    f.setBold(font.bold);
    return f;
}

void UseFormsFontEverywhere() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const QFont font = QtFont(Font{});
    if (QApplication::font() == font && QToolTip::font() == font) return;
    QApplication::setFont(font);
    QToolTip::setFont(font);  // tips take a font of their own from the desktop
}

QColor QtColor(std::uint32_t color, const QPalette& palette) {
    if ((color & 0x80000000u) == 0) {
        return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                      static_cast<int>((color >> 16) & 0xFF));
    }
    switch (color & 0xFF) {
        case 5:  // window background
            return palette.color(QPalette::Base);
        case 8:   // window text
        case 18:  // button text
            return palette.color(QPalette::WindowText);
        case 16:  // 3D shadow
            return palette.color(QPalette::Mid);
        case 20:  // 3D highlight
            return palette.color(QPalette::Light);
        case 21:  // 3D dark shadow
            return palette.color(QPalette::Dark);
        case 22: {  // 3D light: between the face and the highlight
            // Not QPalette::Midlight: styles such as Fusion make that darker
            // than the face, which greys out a whole dialog.
            const QColor face = palette.color(QPalette::Button), light = palette.color(QPalette::Light);
            return QColor((face.red() + light.red()) / 2, (face.green() + light.green()) / 2,
                          (face.blue() + light.blue()) / 2);
        }
        case 15:  // button face
        default:
            return palette.color(QPalette::Button);
    }
}

QPixmap QtPixmap(Picture picture) {
    static const bool registered = (InitTervalonResources(), true);
    (void)registered;
    switch (picture) {
        case Picture::EnabledIcon:
            return QPixmap(QStringLiteral(":/tervalon/enabled.png"));
        case Picture::DisabledIcon:
            return QPixmap(QStringLiteral(":/tervalon/disabled.png"));
        case Picture::None:
            break;
    }
    return {};
}

QIcon QtIcon(Picture picture) {
    QPixmap pixmap = QtPixmap(picture);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace tervalon::linux_layer
