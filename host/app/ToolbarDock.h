#pragma once

// The strip at the top of the main window on which the window's toolbar set
// (TDocToolbars) docks its bars. The bars sit in rows in the order of their
// places, top first, then left, each row as high as its highest bar, a row
// wrapping where the next bar would not fit; the dock is as high as its rows.
// It carries the set in its "toolbarSet" property, where the toolbars'
// shared menu looks for it.

#include <QPointer>
#include <QWidget>

class TDocToolbars;

class ToolbarDock : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QObject* toolbarSet READ toolbarSet)
public:
    explicit ToolbarDock(QWidget* parent = nullptr);

    QObject* toolbarSet() const;
    void setToolbarSet(TDocToolbars* set);

    // Places the shown bars now.
    void arrange();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleArrange();

    QPointer<TDocToolbars> m_set;
    int m_height = 0;
    bool m_scheduled = false;
};
