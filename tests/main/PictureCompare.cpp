/*
 * Compares a rendered picture with a stored reference pixel by pixel, and keeps the pictures
 * needed to judge a mismatch in a folder made for this run. testRunFolder creates that folder on
 * first use, and the comparison saves through testOutputPath. Mismatches are reported as non-fatal
 * GoogleTest failures, so the calling test goes on. Two small helpers make a blank picture and
 * find the drawn area of one.
 */
#include "tests/main/PictureCompare.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

class RunFolder
{
public:
    explicit RunFolder(const QString& outputDir)
        : m_made(QDir().mkpath(outputDir))
        , m_folder(outputDir + QStringLiteral("/run-XXXXXX"))
    {
        if (!m_made || !m_folder.isValid()) {
            std::fprintf(
                stderr, "no output folder under %s: %s\n", qPrintable(outputDir), qPrintable(m_folder.errorString()));
            std::abort();
        }
    }
    // Made in a test, after the test framework's own state, and so let go before it.
    ~RunFolder()
    {
        // Runs at program exit, when the result of all tests is known. The members are destroyed
        // after this body, so turning off the removal here is still in time to keep the folder.
        if (!testing::UnitTest::GetInstance()->Passed()) {
            m_folder.setAutoRemove(false);
            std::fprintf(stderr, "the outputs of this run are kept in %s\n", qPrintable(m_folder.path()));
        }
    }
    QString path() const { return m_folder.path(); }

private:
    // Has to stay declared before m_folder: members are initialised in this order, and
    // QTemporaryDir needs the parent folder to exist.
    bool m_made;
    QTemporaryDir m_folder;
};

} // namespace

QString testRunFolder(const QString& outputDir)
{
    static const RunFolder folder(outputDir);
    return folder.path();
}

QString testOutputPath(const QString& outputDir, const QString& name)
{
    return testRunFolder(outputDir) + u'/' + name;
}

void expectPictureMatches(const QImage& rendered, const QString& dataDir, const QString& outputDir, const QString& name,
    int channelTolerance, int maxDifferentPixels)
{
    const QImage actual = rendered.convertToFormat(QImage::Format_RGB32);
    const QString referencePath = dataDir + u'/' + name;
    // Both pictures are brought to one format, so a different pixel format is no difference. A
    // file that cannot be loaded gives a null image, which stays null through the conversion.
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_RGB32);
    if (reference.isNull()) {
        const QString saved = testOutputPath(outputDir, name);
        actual.save(saved);
        ADD_FAILURE() << "no reference " << referencePath.toStdString() << "; the rendering is saved as "
                      << saved.toStdString();
        return;
    }
    // Checked before the pixel loop, which uses the rendering's size to index the reference as
    // well.
    if (actual.size() != reference.size()) {
        const QString base = QFileInfo(name).completeBaseName();
        actual.save(testOutputPath(outputDir, base + QLatin1String("-rendered.png")));
        ADD_FAILURE() << "the rendering is " << actual.width() << "x" << actual.height() << ", the reference "
                      << name.toStdString() << " " << reference.width() << "x" << reference.height();
        return;
    }

    QImage difference(actual.size(), QImage::Format_RGB32);
    difference.fill(Qt::white);
    int different = 0;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb r = reference.pixel(x, y);
            // The channel that is furthest off decides. With a tolerance of 8, (100, 100, 100)
            // against (108, 100, 92) still matches, and 109 in any channel would not.
            const int delta = std::max(
                {std::abs(qRed(a) - qRed(r)), std::abs(qGreen(a) - qGreen(r)), std::abs(qBlue(a) - qBlue(r))});
            if (delta > channelTolerance) {
                ++different;
                difference.setPixel(x, y, qRgb(255, 0, 0));
            } else if (qGray(r) < 250) {
                // Reference pixels with a grey value of 250 or more count as paper and stay white.
                difference.setPixel(x, y, qRgb(210, 210, 210));
            }
        }
    }
    if (different > maxDifferentPixels) {
        const QString base = QFileInfo(name).completeBaseName();
        actual.save(testOutputPath(outputDir, base + QLatin1String("-rendered.png")));
        difference.save(testOutputPath(outputDir, base + QLatin1String("-difference.png")));
        ADD_FAILURE() << different << " pixels differ from " << name.toStdString() << " (at most " << maxDifferentPixels
                      << " may); see " << testRunFolder(outputDir).toStdString();
    }
}

QImage whiteImage(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

QRect inkBounds(const QImage& image)
{
    // Starts as a null rectangle, which an all-white image gives back unchanged. Ink at (2, 3) and
    // (5, 4) gives a rectangle at (2, 3), 4 wide and 2 high.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The comparison is exact and includes alpha, so an off-white or transparent pixel
            // counts as ink.
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}
