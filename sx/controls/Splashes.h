#pragma once

// The about window of the maker's products: the product's caption artwork and
// picture, the maker's logo, the module's version and build date drawn with
// digit pictures, a label that tells a pre-release, special, private or debug
// build, and links to the maker's support mail, web site and download site.
//
// Its pictures are PNG resources ":/splashes/<name>.png": for a resource base
// name B (the plug-in's is "Splash_Torrevane") "Caption_" + B and "Picture_"
// + B, which the product brings, and the shared "Splash_BrennovikLogo",
// "...Version", "...From", "...0" to "...9" and "...Dot" of this library.
//
//   y = 0    caption artwork (drawn from x = -1), build-type label at the right
//   y = 48   product picture, full width
//            link page (Notebook): mail, web site, downloads, "Закрыть"
//   bottom   24-pixel strip: version line at the left, logo at the right

#include "sx/base/VersionInfo.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QString>

class QStackedWidget;

// What the maker's links open.
inline constexpr char16_t BrennovikSupportMail[] = u"support@brennovik.example";
inline constexpr char16_t BrennovikWebSite[] = u"https://www.brennovik.example";
inline constexpr char16_t BrennovikUpdateSite[] = u"https://www.brennovik.example/download";

// "7.0.12", or "7.0.12.345" with a build number; empty for a major number of 0.
QString AboutVersionText(const TFileVersion& version);
// "dd.mm.yyyy" of the version's date; empty for a major number of 0.
QString AboutDateText(const TFileVersion& version);

// Where the window's centre goes when no form is active: the host's main
// window as its form-state storage recorded it under registryBaseKey +
// "\Forms\TMainForm", when "ShowCmd" is below 2 and "NormPos" holds its
// rectangle, else the screen's centre.
QPoint AboutCentreFromRegistry(const QString& registryBaseKey, QPoint screenCentre);

// A label that reacts to a click like a link.
class TLinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);
Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TBrennovikAboutForm : public QDialog
{
    Q_OBJECT
public:
    // Loads the pictures (EResNotFound "Ресурс %s не найден" when one is
    // missing) and the icon (iconName, else "Icon_" + the base name from its
    // eighth character; a missing icon is ignored), reads the version of
    // versionFile (this module's file when empty), sizes and places itself.
    TBrennovikAboutForm(const QString& resourceBaseName, const QString& registryBaseKey,
        const QString& iconName = QString(), const QString& versionFile = QString(), QWidget* parent = nullptr);
    ~TBrennovikAboutForm() override;

    QString VersionText() const { return m_versionText; }
    QString DateText() const { return m_dateText; }
    QStackedWidget* Notebook() const { return m_notebook; }
    QStackedWidget* NotebookBuildType() const { return m_notebookBuildType; }
    // Shows the notebook page of that name ("About", "Loading").
    void ShowPage(const QString& name);

    static constexpr int CaptionHeight = 48;
    static constexpr int NotebookHeight = 88;
    static constexpr int StripHeight = 24;

public Q_SLOTS:
    void SendEMail();
    void BrennovikWebSiteClick();
    void BrennovikUpdateSiteClick();
    void B_UpdateClick() { }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void createLinkPage();
    void createBuildTypePage(const QString& name, const QString& text);
    void place();
    void openLink(void (*open)(const QString&), const QString& address);
    // Draws text with the digit and dot pictures from x; answers where the next picture goes.
    int drawDigits(QPainter& painter, int x, int y, const QString& text) const;

    QImage m_caption;
    QImage m_picture;
    QImage m_logo;
    QImage m_version;
    QImage m_from;
    QList<QImage> m_digits; // "0" to "9"
    QImage m_dot;
    QString m_versionText;
    QString m_dateText;
    std::uint8_t m_buildType = btRelease;
    QString m_registryBaseKey;
    QStackedWidget* m_notebook = nullptr;
    QStackedWidget* m_notebookBuildType = nullptr;
};

// The about window while it exists, else null.
TBrennovikAboutForm* BrennovikAboutForm();

// Frees any previous about window, creates a new one on its "About" page and
// shows it modally, then frees it (also when showing raises). Where nobody can
// answer a modal window (the offscreen platform) it is shown and closed at once.
// moduleFileName is what the caller names itself by; the window reads its own
// module's version.
void ShowBrennovikAbout(const QString& resourceBaseName, const QString& moduleFileName, const QString& registryBaseKey,
    const QString& iconName);
