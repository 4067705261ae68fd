#pragma once

// Picture tests: a rendering against a reference PNG of the test folder's
// tests/data. A pixel differs when one of its channels is more than
// channelTolerance away; the picture matches when at most maxDifferentPixels
// differ. On a mismatch the rendering and a difference image (differing
// pixels red, the reference's ink grey) go to the test folder's output
// folder; without a reference the rendering is saved there under its name.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

// A white picture to draw on.
QImage whiteImage(const QSize& size);
// The smallest rectangle holding every pixel that is not white.
QRect inkBounds(const QImage& image);

void expectPictureMatches(const QImage& rendered, const QString& dataDir, const QString& outputDir, const QString& name,
    int channelTolerance, int maxDifferentPixels);

// A file of the test folder's output folder, which is created.
QString testOutputPath(const QString& outputDir, const QString& name);

#if defined(TEST_DATA_DIR) && defined(TEST_OUTPUT_DIR)
inline void expectMatchesReference(
    const QImage& rendered, const QString& name, int channelTolerance, int maxDifferentPixels)
{
    expectPictureMatches(rendered, QStringLiteral(TEST_DATA_DIR), QStringLiteral(TEST_OUTPUT_DIR), name,
        channelTolerance, maxDifferentPixels);
}

inline QString outputPath(const QString& name)
{
    return testOutputPath(QStringLiteral(TEST_OUTPUT_DIR), name);
}
#endif
