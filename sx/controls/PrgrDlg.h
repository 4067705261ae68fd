#pragma once

// The window of the progress service's abort dialog: which operation runs,
// how far it is, how long it has taken and may still take, and whether to
// abort it ("&Прервать", 6), all operations ("&Прервать все", 8) or neither
// ("&Нет", 7). The controls library installs it into the progress service
// when it loads.

#include <QDateTime>
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TTextLabel;

class TProgressAbortForm : public QDialog
{
    Q_OBJECT

public:
    explicit TProgressAbortForm(QWidget* parent = nullptr);
    ~TProgressAbortForm() override;

    // Fills the labels for an operation begun at StartTime and Percent done, as seen at Now.
    void Prepare(const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent,
        const QDateTime& now = QDateTime::currentDateTime());

    QLabel* Label2;
    TTextLabel* LabelProgressText;
    QLabel* Label3;
    QLabel* LabelCompleteValue;
    QLabel* LabelTime;
    QLabel* LabelTimeValue;
    QLabel* LabelTimeRest;
    QLabel* LabelTimeRestValue;
    QFrame* Bevel1;
    QLabel* Label1;
    QPushButton* ButtonYes;
    QPushButton* ButtonAll;
    QPushButton* ButtonNo;

public Q_SLOTS:
    // Esc and the window's close button answer "&Нет".
    void reject() override;
};

// A span as hours, minutes, seconds and tenths ("0:01:05.3"); the hours
// count on past a day.
QString FormatProgressClock(std::int64_t milliseconds);
// The dialog's text of a span: the clock, one blank and the unit ("0:01:05.3 с").
QString FormatProgressDuration(std::int64_t milliseconds);

// Shows the dialog modally over the active window and answers its modal result.
int ShowProgressAbortForm(const QString& text, bool abortAllVisible, const QDateTime& startTime, double percent);

// Unit initialisation and finalisation: installs and removes the dialog in the progress service.
void InitializePrgrDlg();
void FinalizePrgrDlg();
