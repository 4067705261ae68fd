/*
 * Asks the user whether to abort a running operation, showing its progress, the time spent and an
 * estimate of the time left. Installing the hook makes ShowProgressAbortForm the function called
 * through ProgressAbortDialogHook. Each call builds a new form, fills it once, places it and runs
 * it modally, so the figures stand still while it is open. The button's code is the result of the
 * call.
 */
#include "sx/controls/PrgrDlg.h"

#include "sx/base/GeomDefs.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/controls/Forms2.h"
#include "sx/controls/FrmtText.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* newLabel(QWidget* parent, const char* name, const QString& caption = QString())
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// parent must be a QDialog, as the cast is not checked. A click ends that dialog with modalResult,
// which exec() then returns.
QPushButton* newButton(QWidget* parent, const char* name, const QString& caption, int modalResult)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    auto* dialog = static_cast<QDialog*>(parent);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, modalResult] { dialog->done(modalResult); });
    return button;
}

} // namespace

TProgressAbortForm::TProgressAbortForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ProgressAbortForm"));
    setWindowTitle(QStringLiteral("Прерывание операции"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Label2 = newLabel(this, "Label2", QStringLiteral("Операция:"));
    LabelProgressText = new TTextLabel(this);
    LabelProgressText->setObjectName(QStringLiteral("LabelProgressText"));
    LabelProgressText->setStyle(tlsSimpleEndEllipsis);
    // The label keeps its own width, so a long operation name does not widen the window, whose
    // size follows the layout.
    LabelProgressText->setAutoSize(false);
    LabelProgressText->setMinimumWidth(260);
    Label3 = newLabel(this, "Label3", QStringLiteral("Выполнено:"));
    LabelCompleteValue = newLabel(this, "LabelCompleteValue");
    LabelTime = newLabel(this, "LabelTime", QStringLiteral("Время выполнения:"));
    LabelTimeValue = newLabel(this, "LabelTimeValue");
    LabelTimeRest = newLabel(this, "LabelTimeRest", QStringLiteral("Времени осталось:"));
    LabelTimeRestValue = newLabel(this, "LabelTimeRestValue");
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Label1 = newLabel(this, "Label1", QStringLiteral("Прервать выполнение операции?"));
    ButtonYes = newButton(this, "ButtonYes", QStringLiteral("&Прервать"), paAbortCurrent);
    ButtonAll = newButton(this, "ButtonAll", QStringLiteral("&Прервать все"), paAbortAll);
    ButtonNo = newButton(this, "ButtonNo", QStringLiteral("&Нет"), paContinue);
    ButtonNo->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(LabelProgressText, 0, 1);
    grid->addWidget(Label3, 1, 0);
    grid->addWidget(LabelCompleteValue, 1, 1);
    grid->addWidget(LabelTime, 2, 0);
    grid->addWidget(LabelTimeValue, 2, 1);
    grid->addWidget(LabelTimeRest, 3, 0);
    grid->addWidget(LabelTimeRestValue, 3, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonYes);
    buttons->addWidget(ButtonAll);
    buttons->addWidget(ButtonNo);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Bevel1);
    layout->addWidget(Label1);
    layout->addLayout(buttons);
    // The window follows the layout's size hint, so it also adapts when Prepare hides ButtonAll.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TProgressAbortForm::~TProgressAbortForm() = default;

void TProgressAbortForm::Prepare(
    const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent, const QDateTime& now)
{
    ButtonAll->setVisible(abortAllVisible);
    LabelProgressText->setCaption(text);
    // asprintf writes a point whatever the locale, so it is replaced afterwards: 45.678 becomes
    // 45.7%, or 45,7% where the separator is a comma.
    LabelCompleteValue->setText(QString::asprintf("%3.1f%%", percent).replace(QLatin1Char('.'), decimalSeparator()));
    // An invalid start, or one later than now, counts as no time spent.
    const std::int64_t elapsed = startTime.isValid() ? std::max<std::int64_t>(startTime.msecsTo(now), 0) : 0;
    LabelTimeValue->setText(FormatProgressDuration(elapsed));
    QString rest;
    if (percent != 0) {
        // Assumes a steady pace: 25 per cent after 30000 ms leaves (100 / 25 - 1) * 30000 = 90000
        // ms, shown as 0:01:30.0. At 0 per cent there is no pace to go by and the field stays
        // empty.
        const double remaining = (100 / percent - 1) * double(elapsed);
        // Past 100 per cent, or beyond any span a clock can show, there is nothing sensible to say.
        if (std::isfinite(remaining) && remaining >= 0 && remaining < 1e15) {
            rest = FormatProgressDuration(std::int64_t(std::llround(remaining)));
        }
    }
    LabelTimeRestValue->setText(rest);
}

// Escape and the title bar's close button arrive here. The plain QDialog version would return
// Rejected instead of one of the pa codes, so closing is made to mean the same as ButtonNo.
void TProgressAbortForm::reject()
{
    done(paContinue);
}

// Negative spans count as 0, hours are neither padded nor wrapped at 24, and tenths are cut off,
// not rounded: 3725450 ms gives 1:02:05.4.
QString FormatProgressClock(std::int64_t milliseconds)
{
    milliseconds = std::max<std::int64_t>(milliseconds, 0);
    const std::int64_t hours = milliseconds / 3600000;
    const int minutes = int(milliseconds / 60000 % 60);
    const int seconds = int(milliseconds / 1000 % 60);
    const int tenths = int(milliseconds % 1000 / 100);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(tenths);
}

QString FormatProgressDuration(std::int64_t milliseconds)
{
    return FormatProgressClock(milliseconds) + QStringLiteral(" с");
}

int ShowProgressAbortForm(const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent)
{
    TProgressAbortForm form(QApplication::activeWindow());
    form.Prepare(text, abortAllVisible, startTime, percent);
    // Comes after Prepare, which sets the texts and hides or shows ButtonAll, so the size is
    // settled before the position is worked out.
    form.adjustSize();
    int x = 0;
    int y = 0;
    AdjustFormPosition(&form, poOwnerFormCenter, x, y);
    form.move(x, y);
    return form.exec();
}

void InitializePrgrDlg()
{
    ProgressAbortDialogHook = &ShowProgressAbortForm;
}

void FinalizePrgrDlg()
{
    // A hook that someone else installed in the meantime is left in place.
    if (ProgressAbortDialogHook == &ShowProgressAbortForm) {
        ProgressAbortDialogHook = nullptr;
    }
}
