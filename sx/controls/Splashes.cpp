/*
 * Builds and shows a modal about window whose version and date are drawn with pictures of digits
 * instead of text. The constructor loads the pictures first, because the window's size comes from
 * one of them, then reads the version, sets the size, creates the controls and finds a position.
 * Painting covers the artwork, the bottom strip and the version line; links, labels and the close
 * button are child widgets on two stacked notebooks. One shared pointer tracks the current form:
 * ShowBrennovikAbout replaces and frees it, BrennovikAboutForm reads it. A missing picture raises
 * to the caller, while a link that fails to open ends in a message box.
 */
#include "sx/controls/Splashes.h"

#include "platform/com/ClassFactory.h"
#include "platform/registry/Registry.h"
#include "sx/controls/GotoWebs.h"
#include "sx/controls/GrpUtils.h"
#include "sx/controls/StdImgs.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE must not be used inside a
// namespace.
static void initSplashResources()
{
    // The initialiser of a local static runs once, so every form can call this and the
    // registration still happens a single time.
    static const bool registered = [] {
        Q_INIT_RESOURCE(Splashes);
        return true;
    }();
    (void)registered;
}

namespace {

const QString SharedPrefix = QStringLiteral("Splash_Brennovik");

// The QPointer turns null by itself when the form is destroyed, whoever destroys it, so no reader
// is left with a dangling pointer.
QPointer<TBrennovikAboutForm>& aboutForm()
{
    static QPointer<TBrennovikAboutForm> form;
    return form;
}

// For artwork the window can't do without: a picture that comes back null raises, so callers may
// use its width and height unchecked.
QImage loadPicture(const QString& name)
{
    QImage picture = ReadPngResource(QStringLiteral(":/splashes/") + name + QStringLiteral(".png"));
    if (picture.isNull()) {
        throw EResNotFound(QStringLiteral("Ресурс %1 не найден").arg(name));
    }
    return picture;
}

// The parent owns the label, so callers may ignore the result. The geometry is relative to that
// parent.
QLabel* splashLabel(const QString& name, const QString& text, QWidget* parent, QRect geometry)
{
    auto* result = new QLabel(text, parent);
    result->setObjectName(name);
    result->setGeometry(geometry);
    return result;
}

TLinkLabel* linkLabel(const QString& name, const QString& text, QWidget* parent, QRect geometry)
{
    auto* result = new TLinkLabel(text, parent);
    result->setObjectName(name);
    result->setGeometry(geometry);
    return result;
}

// The value of the form-state storage: a decimal string, or an integer where a writer stored one.
int storedInteger(const QString& key, const QString& name)
{
    const std::optional<RegistryValue> value = Registry::instance().value(RegistryRoot::CurrentUser, key, name);
    if (!value) {
        return 0;
    }
    // Text that is no number gives 0, the same as a missing value; " 3 " gives 3.
    return value->type == RegistryValueType::Integer ? value->integer : value->text.trimmed().toInt();
}

} // namespace

QString AboutVersionText(const TFileVersion& version)
{
    if (version.Major <= 0) {
        return {};
    }
    QString text = QStringLiteral("%1.%2.%3").arg(version.Major).arg(version.Minor).arg(version.Release);
    // A build number of 0 or less is left out together with its dot.
    if (version.Build >= 1) {
        text += u'.' + QString::number(version.Build);
    }
    return text;
}

// The format yields only digits and dots, the characters drawDigits has pictures for.
QString AboutDateText(const TFileVersion& version)
{
    if (version.Major <= 0 || !version.Date.isValid()) {
        return {};
    }
    return version.Date.toString(QStringLiteral("dd.MM.yyyy"));
}

QPoint AboutCentreFromRegistry(const QString& registryBaseKey, QPoint screenCentre)
{
    const QString key = registryBaseKey + QStringLiteral("\\Forms\\TMainForm");
    const QString normPos = Registry::instance().readString(RegistryRoot::CurrentUser, key, QStringLiteral("NormPos"));
    // A missing "ShowCmd" reads as 0 and so lets the recorded rectangle count.
    if (storedInteger(key, QStringLiteral("ShowCmd")) >= 2 || normPos.isEmpty()) {
        return screenCentre;
    }
    static const QRegularExpression separators(QStringLiteral("[ ,]+"));
    const QStringList words = normPos.split(separators, Qt::SkipEmptyParts);
    // value() gives an empty string past the end of the list, so a missing or unreadable word
    // counts as 0 instead of failing.
    auto word = [&words](int index) { return words.value(index).toInt(); };
    // The words are left, top, right and bottom: "100,50,900,650" gives the centre (500, 350).
    return QPoint((word(0) + word(2)) / 2, (word(1) + word(3)) / 2);
}

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    setPalette(blue);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The release counts only inside the label, so dragging off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

TBrennovikAboutForm::TBrennovikAboutForm(const QString& resourceBaseName, const QString& registryBaseKey,
    const QString& iconName, const QString& versionFile, QWidget* parent)
    : QDialog(parent)
    , m_registryBaseKey(registryBaseKey)
{
    // Has to come before the first loadPicture, which looks its pictures up among the registered
    // resources.
    initSplashResources();
    setObjectName(QStringLiteral("BrennovikAboutForm"));
    setWindowTitle(QStringLiteral("О программе..."));
    m_caption = loadPicture(QStringLiteral("Caption_") + resourceBaseName);
    m_picture = loadPicture(QStringLiteral("Picture_") + resourceBaseName);
    m_logo = loadPicture(SharedPrefix + QStringLiteral("Logo"));
    m_version = loadPicture(SharedPrefix + QStringLiteral("Version"));
    m_from = loadPicture(SharedPrefix + QStringLiteral("From"));
    // Loaded in ascending order because drawDigits uses the digit's value as the index into this
    // list.
    for (int digit = 0; digit <= 9; ++digit) {
        m_digits.append(loadPicture(SharedPrefix + QString::number(digit)));
    }
    m_dot = loadPicture(SharedPrefix + QStringLiteral("Dot"));
    // Read directly instead of through loadPicture, since a missing icon must not raise. mid(7)
    // drops a seven-character prefix: "Splash_Demo" looks for "Icon_Demo".
    const QImage icon = ReadPngResource(QStringLiteral(":/splashes/")
        + (iconName.isEmpty() ? QStringLiteral("Icon_") + resourceBaseName.mid(7) : iconName) + QStringLiteral(".png"));
    if (!icon.isNull()) {
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }

    // The address of a function compiled into this module tells modulePathOf which file to name,
    // so inside a library it is the library's version that shows, not the host program's.
    const TFileVersion version = ReadFileVersion(
        versionFile.isEmpty() ? modulePathOf(reinterpret_cast<const void*>(&AboutVersionText)) : versionFile);
    m_versionText = AboutVersionText(version);
    m_dateText = AboutDateText(version);
    m_buildType = version.BuildType;

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    // A pixel size keeps the text in proportion to the controls, which are also laid out in fixed
    // pixels.
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    // 81 is the caption's 48, the strip's 24 and a gap of 9 between notebook and strip.
    // createControls and place both use the resulting size, so it is set before them.
    setFixedSize(m_picture.width(), m_picture.height() + NotebookHeight + 81);
    createControls();
    place();
}

TBrennovikAboutForm::~TBrennovikAboutForm() = default;

void TBrennovikAboutForm::createControls()
{
    m_notebook = new QStackedWidget(this);
    m_notebook->setObjectName(QStringLiteral("Notebook"));
    m_notebook->setGeometry(0, CaptionHeight + m_picture.height(), width(), NotebookHeight);
    // Added first, so the link page is the one showing until ShowPage picks another.
    createLinkPage();

    auto* loading = new QWidget(m_notebook);
    loading->setObjectName(QStringLiteral("Loading"));
    auto* progress = new QProgressBar(loading);
    progress->setObjectName(QStringLiteral("ProgressBar"));
    progress->setGeometry(12, 30, width() - 24, 14);
    progress->setTextVisible(false);
    // Hidden explicitly, so showing the "Loading" page does not bring the bar up with it; the same
    // holds for "LabelAbort" below.
    progress->hide();
    splashLabel(QStringLiteral("LabelProgressComment"), QStringLiteral("Загрузка системы..."), loading,
        QRect(12, 8, width() - 24, 16));
    splashLabel(QStringLiteral("LabelAbort"), QStringLiteral("Нажмите ESC для отмены"), loading,
        QRect(12, 52, width() - 24, 16))
        ->hide();
    m_notebook->addWidget(loading);

    m_notebookBuildType = new QStackedWidget(this);
    m_notebookBuildType->setObjectName(QStringLiteral("NotebookBuildType"));
    // Leaves 4 pixels at the right edge, and 4 above and below within the 48-pixel caption.
    m_notebookBuildType->setGeometry(width() - 176, 4, 172, 40);
    // The build type's number is the page index, so the order of these five calls decides which
    // text a build shows.
    createBuildTypePage(QStringLiteral("Release"), QString());
    createBuildTypePage(
        QStringLiteral("PreRelease"), QStringLiteral("Релиз-кандидат. Версия для финального тестирования"));
    createBuildTypePage(QStringLiteral("Special"), QStringLiteral("Специальная версия.   Не для широкого применения!"));
    createBuildTypePage(
        QStringLiteral("Private"), QStringLiteral("Специальная версия для внутреннего   использования!"));
    createBuildTypePage(QStringLiteral("Debug"), QStringLiteral("Отладочная версия   для внутреннего тестирования!"));
    // A build type above btDebug falls back to the debug page instead of an index without a page.
    m_notebookBuildType->setCurrentIndex(qMin<int>(m_buildType, btDebug));
    m_notebookBuildType->setVisible(m_buildType > btRelease);
}

void TBrennovikAboutForm::createLinkPage()
{
    auto* page = new QWidget(m_notebook);
    page->setObjectName(QStringLiteral("About"));
    constexpr int column0 = 12;
    constexpr int column1 = 84;
    constexpr int column2 = 206;
    // The addresses take what is left of column 2 less a 12-pixel margin: a window 400 wide gives
    // them 182.
    const int addressWidth = width() - column2 - 12;
    splashLabel(QStringLiteral("LabelEMail"), QStringLiteral("E-mail:"), page, QRect(column0, 6, 100, 16));
    auto* mail = linkLabel(QStringLiteral("LabelEMail_"), QString::fromUtf16(BrennovikSupportMail), page,
        QRect(column2, 6, addressWidth, 16));
    splashLabel(QStringLiteral("LabelWeb"), QStringLiteral("Интернет:"), page, QRect(column0, 24, 70, 16));
    splashLabel(QStringLiteral("Label1"), QStringLiteral("официальный сайт:"), page, QRect(column1, 24, 120, 16));
    auto* web = linkLabel(
        QStringLiteral("LabelWeb_"), QString::fromUtf16(BrennovikWebSite), page, QRect(column2, 24, addressWidth, 16));
    splashLabel(QStringLiteral("LabelUpdate"), QStringLiteral("обновления:"), page, QRect(column1, 42, 120, 16));
    auto* update = linkLabel(QStringLiteral("LabelUpdate_"), QString::fromUtf16(BrennovikUpdateSite), page,
        QRect(column2, 42, addressWidth, 16));
    auto* ok = new QPushButton(QStringLiteral("Закрыть"), page);
    ok->setObjectName(QStringLiteral("ButtonOK"));
    ok->setGeometry(width() - 12 - 90, NotebookHeight - 30, 90, 24);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(mail, &TLinkLabel::clicked, this, &TBrennovikAboutForm::SendEMail);
    connect(web, &TLinkLabel::clicked, this, &TBrennovikAboutForm::BrennovikWebSiteClick);
    connect(update, &TLinkLabel::clicked, this, &TBrennovikAboutForm::BrennovikUpdateSiteClick);
    m_notebook->addWidget(page);
}

void TBrennovikAboutForm::createBuildTypePage(const QString& name, const QString& text)
{
    auto* page = new QWidget(m_notebookBuildType);
    page->setObjectName(name);
    // The release page stays empty; its notebook is hidden for that build type anyway.
    if (!text.isEmpty()) {
        QLabel* caption = splashLabel(QStringLiteral("Label") + name, text, page, QRect(0, 0, 172, 40));
        caption->setWordWrap(true);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QPalette red = caption->palette();
        red.setColor(QPalette::WindowText, QColor(200, 0, 0));
        caption->setPalette(red);
    }
    m_notebookBuildType->addWidget(page);
}

// Pages are found by object name among the notebook's direct children. An unknown name leaves the
// current page as it is.
void TBrennovikAboutForm::ShowPage(const QString& name)
{
    if (auto* page = m_notebook->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly)) {
        m_notebook->setCurrentWidget(page);
    }
}

void TBrennovikAboutForm::place()
{
    QWidget* active = QApplication::activeWindow();
    QPoint centre;
    // The form must not centre on itself should it already be the active window.
    if (active && active != this) {
        centre = active->frameGeometry().center();
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without any screen the fallback is the point (0, 0).
        centre = AboutCentreFromRegistry(m_registryBaseKey, screen ? screen->geometry().center() : QPoint());
    }
    move(centre.x() - width() / 2, centre.y() - height() / 2);
}

// Catches here because an exception must not travel out of a slot through Qt's event loop. Only
// Exception and types derived from it are handled.
void TBrennovikAboutForm::openLink(void (*open)(const QString&), const QString& address)
{
    try {
        open(address);
    } catch (const Exception& e) {
        QMessageBox::critical(this, windowTitle(), e.message());
    }
}

void TBrennovikAboutForm::SendEMail()
{
    openLink(&SendMailTo, QString::fromUtf16(BrennovikSupportMail));
}

void TBrennovikAboutForm::BrennovikWebSiteClick()
{
    openLink(&OpenUrl, QString::fromUtf16(BrennovikWebSite));
}

void TBrennovikAboutForm::BrennovikUpdateSiteClick()
{
    openLink(&OpenUrl, QString::fromUtf16(BrennovikUpdateSite));
}

// Characters other than digits and the dot draw nothing and take no room.
int TBrennovikAboutForm::drawDigits(QPainter& painter, int x, int y, const QString& text) const
{
    for (QChar c : text) {
        const QImage* picture = c == u'.' ? &m_dot : (c.isDigit() ? &m_digits[c.digitValue()] : nullptr);
        if (picture) {
            painter.drawImage(x, y, *picture);
            // Neighbouring pictures overlap by 7 pixels: one 15 wide moves the next on by 8.
            x += picture->width() - 7;
        }
    }
    return x;
}

void TBrennovikAboutForm::paintEvent(QPaintEvent*)
{
    // No glass frame here: the 24-pixel strip at the bottom stands for the frame.
    constexpr int inset = 8;
    QPainter painter(this);
    painter.drawImage(inset - 9, 0, m_caption);
    painter.drawImage(0, CaptionHeight, m_picture);
    // The strip's shade depends on activation, and changeEvent requests the repaint when that
    // changes.
    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    painter.fillRect(QRect(0, height() - StripHeight, width(), StripHeight),
        QApplication::palette().color(group, QPalette::Window).darker(group == QPalette::Active ? 108 : 103));
    constexpr int rightInset = 5;
    // The logo's lowest pixel row falls just below the window's edge. The version line hangs on
    // the same y, so a logo of another height moves both.
    const int y = height() - m_logo.height() + 1;
    painter.drawImage(width() - m_logo.width() - rightInset, y, m_logo);
    int x = rightInset;
    if (!m_versionText.isEmpty()) {
        painter.drawImage(x, y + 3, m_version);
        // The returned x is where the date part goes on. Without a version text x stays at the
        // left inset and the date starts there.
        x = drawDigits(painter, x + m_version.width() - 3, y + 3, m_versionText);
    }
    if (!m_dateText.isEmpty()) {
        x += 5;
        painter.drawImage(x, y + 3, m_from);
        drawDigits(painter, x + m_from.width() - 3, y + 3, m_dateText);
    }
}

void TBrennovikAboutForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Without this the strip could keep the shade of the former activation state.
    if (event->type() == QEvent::ActivationChange) {
        update();
    }
}

TBrennovikAboutForm* BrennovikAboutForm()
{
    return aboutForm().data();
}

void ShowBrennovikAbout(
    const QString& resourceBaseName, const QString&, const QString& registryBaseKey, const QString& iconName)
{
    QPointer<TBrennovikAboutForm>& form = aboutForm();
    // Deleting clears the shared pointer, so if the constructor below raises, BrennovikAboutForm
    // answers null.
    delete form.data();
    form = new TBrennovikAboutForm(resourceBaseName, registryBaseKey, iconName);
    // Set up only once the form exists. It goes through the shared pointer, so a form already
    // destroyed by then reads as null and deleting it does nothing.
    const auto freeForm = qScopeGuard([&form] { delete form.data(); });
    form->ShowPage(QStringLiteral("About"));
    if (QGuiApplication::platformName() == u"offscreen") {
        form->show();
        form->close();
        return;
    }
    form->exec();
}
