// No caption of the plug-in's dialogs is cut at the default font: every
// label, check box, radio button, push button and group box is at least as
// large as its text asks.

#include "platform/registry/Registry.h"
#include "plugin/HHeatSrc.h"
#include "plugin/HNode.h"
#include "plugin/HPipe.h"
#include "plugin/HPump.h"
#include "plugin/HResults.h"
#include "plugin/HUser.h"
#include "plugin/PNSetup.h"
#include "plugin/PNUseMap.h"
#include "plugin/PipeNets.h"
#include "sx/controls/FrmtText.h"
#include "tests/main/PictureCompare.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// What a widget shows of its caption, for the failure message.
QString captionOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        return box->title();
    }
    if (const auto* label = qobject_cast<const TTextLabel*>(widget)) {
        return label->caption();
    }
    return widget->objectName();
}

bool showsCaption(const QWidget* widget)
{
    if (!widget->isVisible()) {
        return false;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->text().isEmpty();
    }
    if (const auto* label = qobject_cast<const TTextLabel*>(widget)) {
        return !label->caption().isEmpty();
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        return !box->title().isEmpty();
    }
    // Tool buttons and the edits' arrow buttons show pictures.
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button && !qobject_cast<const QToolButton*>(widget) && !button->text().isEmpty();
}

// The width a widget needs to show its whole caption.
int widthWanted(const QWidget* widget)
{
    if (qobject_cast<const QGroupBox*>(widget)) {
        return widget->minimumSizeHint().width();
    }
    // A push button's hint has a least width of the style's own; the text
    // needs its width, the style's margin and the button's frame.
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        const QStyle* style = button->style();
        return button->fontMetrics().horizontalAdvance(button->text())
            + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
            + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    return widget->sizeHint().width();
}

void expectCaptionsFit(QDialog& dialog, const char* name)
{
    dialog.show();
    QApplication::processEvents();
    // The picture to look at when a caption does not fit.
    dialog.grab().save(outputPath(QStringLiteral("Dialog%1.png").arg(QLatin1String(name))));
    int checked = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (!showsCaption(widget)) {
            continue;
        }
        ++checked;
        EXPECT_GE(widget->width(), widthWanted(widget)) << captionOf(widget).toStdString();
        // A line of text; what a style adds around it for the focus is no part of the caption.
        EXPECT_GE(widget->height(), widget->fontMetrics().height()) << captionOf(widget).toStdString();
        // Inside the dialog, not cut by its edge.
        const QRect inDialog(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog)) << captionOf(widget).toStdString();
    }
    EXPECT_GT(checked, 0);
    dialog.close();
}

struct DialogCase
{
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
};

class DialogCaptions : public testing::TestWithParam<DialogCase>
{
protected:
    void SetUp() override { Registry::useMemoryStore(); }
};

TEST_P(DialogCaptions, FitTheirTexts)
{
    std::unique_ptr<QDialog> dialog = GetParam().make();
    expectCaptionsFit(*dialog, GetParam().name);
}

template<class T> std::function<std::unique_ptr<QDialog>()> make()
{
    return [] { return std::unique_ptr<QDialog>(std::make_unique<T>()); };
}

INSTANTIATE_TEST_SUITE_P(Plugin, DialogCaptions,
    testing::Values(DialogCase {"Pipe", make<TFormHeatPipe>()}, DialogCase {"Consumer", make<TFormHeatUser>()},
        DialogCase {"Pump", make<TFormHeatPump>()}, DialogCase {"Source", make<TFormHeatSrc>()},
        DialogCase {"Node", make<TFormHeatNode>()}, DialogCase {"Settings", make<TSetupForm>()},
        DialogCase {"UseMap", make<TUseMapForm>()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DialogCaptionsResults, FitTheirTexts)
{
    Registry::useMemoryStore();
    const ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    TFormHeatResults form(*net, nullptr);
    form.Prepare();
    expectCaptionsFit(form, "Results");
}

} // namespace
