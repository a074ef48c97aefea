// The embedded application icon has every rendered size, so a desktop or a
// scale factor never gets a blown-up small one, and the window class matches
// the desktop entry.
#include <gtest/gtest.h>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include "ui/app_icon.h"

namespace qm::test {
namespace {

TEST(AppIcon, EveryRenderedSizeIsEmbedded) {
    const QList<QSize> sizes = ui::application_icon().availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
    }
    // At twice the scale a 32 px icon is drawn from the 64 px rendering.
    const QPixmap doubled = ui::application_icon().pixmap(QSize(32, 32), 2.0);
    EXPECT_EQ(doubled.size(), QSize(64, 64));
    EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
}

TEST(AppIcon, DesktopIdentityMatchesTheDesktopEntry) {
    ui::set_desktop_identity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("quillmate"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("quillmate"));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());

    QFile entry(QStringLiteral(QM_SOURCE_DIR "/packaging/quillmate.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains("\nStartupWMClass=quillmate\n"));
    EXPECT_TRUE(text.contains("\nIcon=quillmate\n"));
}

}  // namespace
}  // namespace qm::test
