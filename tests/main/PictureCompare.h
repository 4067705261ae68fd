#pragma once

// Picture tests: a rendering against a reference PNG of the test folder's
// tests/data. A pixel differs when one of its channels is more than
// channelTolerance away; the picture matches when at most maxDifferentPixels
// differ. On a mismatch the rendering and a difference image (differing
// pixels red, the reference's ink grey) go to the run's output folder;
// without a reference the rendering is saved there under its name.
//
// Every run of a test executable writes into a folder of its own under the
// test folder's output folder (build/test-output/TARGET/run-XXXXXX), so that
// two runs at once, of one build or of two, never write the same file. The
// folder goes when the run ends with every test passed; when one failed it
// stays, for a person to look at, and the run says where it is.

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

// This run's folder under outputDir, made at the first call; every call of
// one run gives the same folder, whatever outputDir it names.
QString testRunFolder(const QString& outputDir);
// A file of this run's folder under outputDir.
QString testOutputPath(const QString& outputDir, const QString& name);

#if defined(TEST_DATA_DIR) && defined(TEST_OUTPUT_DIR)
inline void expectMatchesReference(
    const QImage& rendered, const QString& name, int channelTolerance, int maxDifferentPixels)
{
    expectPictureMatches(rendered, QStringLiteral(TEST_DATA_DIR), QStringLiteral(TEST_OUTPUT_DIR), name,
        channelTolerance, maxDifferentPixels);
}

// A file of this run's output folder: a picture kept for a person to look
// at, or a file a test writes and reads back.
inline QString outputPath(const QString& name)
{
    return testOutputPath(QStringLiteral(TEST_OUTPUT_DIR), name);
}
#endif
