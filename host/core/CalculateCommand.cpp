#include "host/core/CalculateCommand.h"

#include "host/api/HostDialogs.h"
#include "host/core/Application.h"
#include "host/core/MapFile.h"
#include "host/core/MapWindow.h"
#include "host/core/PluginHost.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"
#include "platform/com/ErrorInfo.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QSizeF>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const QString calculateModeId = QStringLiteral("Tvane_Calculate");
const QString setupActionName = QStringLiteral("Brennovik_Torrevane_UseMap");
// The plug-in's flags of a map: used for the calculation, modes set up on opening.
const QString useMapName = QStringLiteral("UseTorrevane");
const QString setupModesName = QStringLiteral("TorrevaneSetupMapModes");

// The window of the map view a user would have: what its tolerances in view
// units come to on the map.
const QSizeF nominalViewSize(1024, 768);

// Texts of several lines as one line each on the console.
QString consoleText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    while (text.endsWith(u'\n')) {
        text.chop(1);
    }
    return text;
}

// What the host calls its own object types in the list of captions.
QString objectTypeName(std::int32_t kind)
{
    switch (kind) {
    case 36:
        return QStringLiteral("участок");
    case 98:
        return QStringLiteral("насос");
    case 127:
    case 151:
        return QStringLiteral("потребитель");
    case 152:
        return QStringLiteral("источник");
    case 153:
        return QStringLiteral("узел");
    case 55:
    case 56:
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 71:
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 139:
    case 140:
    case 149:
        return QStringLiteral("арматура");
    default:
        return QStringLiteral("объект %1").arg(kind);
    }
}

// "участок 11 «Уч. 1», подпись 0: Gп=36 т/ч; dHп=0.1 м"
QString captionLine(const Map& map, const Feature& caption)
{
    const Feature* owner = map.feature(caption.owner());
    QString line = owner ? objectTypeName(owner->kind()) : QStringLiteral("объект");
    line += u' ';
    line += QString::number(caption.owner());
    if (owner) {
        const OleVariant name = owner->attribute(QStringLiteral("Name"));
        if (name.vt() == varOleStr && !name.toString().isEmpty()) {
            line += QStringLiteral(" «");
            line += name.toString();
            line += u'»';
        }
    }
    line += QStringLiteral(", подпись ");
    line += QString::number(caption.labelIndex());
    line += QStringLiteral(": ");
    QString text = caption.text();
    if (text.contains(u'\r') || text.contains(u'\n')) {
        text = consoleText(text).replace(u'\n', QStringLiteral("; "));
    }
    line += text;
    return line;
}

QList<Feature*> captionsOf(const Map& map)
{
    QList<Feature*> result;
    for (const MapLayer* layer : map.layers()) {
        for (const ComPtr<Feature>& feature : layer->features()) {
            if (feature->isLabel()) {
                result.append(feature.get());
            }
        }
    }
    return result;
}

bool flagOf(const NamedValues& values, const QString& name)
{
    OleVariant flag;
    return SUCCEEDED(values.value(name).changeType(varBoolean, flag)) && flag.toBool();
}

QString valueText(const NamedValues& values, const QString& name)
{
    if (!values.contains(name)) {
        return QStringLiteral("not set");
    }
    OleVariant text;
    return SUCCEEDED(values.value(name).changeType(varOleStr, text)) ? text.toString() : QStringLiteral("?");
}

} // namespace

void writeConsoleLine(std::FILE* stream, const QString& line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

std::optional<QPointF> parseModelPoint(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const QLocale c = QLocale::c();
    bool xOk = false;
    bool yOk = false;
    const double x = c.toDouble(parts.at(0).trimmed(), &xOk);
    const double y = c.toDouble(parts.at(1).trimmed(), &yOk);
    if (!xOk || !yOk || !std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    return QPointF(x, y);
}

OpenedMap openMapDocument(
    Application& application, const MapDocument& document, const QString& caption, const QSizeF& viewSize)
{
    OpenedMap opened;
    opened.project = application.newProject(caption);
    opened.item = opened.project->addMap(caption, document.map);
    ProjectMap* item = opened.item.get();
    for (const auto& [name, value] : document.values) {
        item->namedValues()->setValue(name, value);
    }
    Map* map = item->map();
    map->view()->setScale(MapContainer::fitScale(map->extent(), viewSize));
    // A map used for the calculation opens with the plug-in's modes, whether
    // or not it keeps its toolbars set up; the map keeps its own choice.
    NamedValues* values = item->namedValues();
    const bool setupStored = values->contains(setupModesName);
    const OleVariant setupChoice = values->value(setupModesName);
    if (flagOf(*values, useMapName)) {
        values->setValue(setupModesName, OleVariant(true));
    }
    opened.window = opened.project->openMap(item);
    if (setupStored) {
        values->setValue(setupModesName, setupChoice);
    } else {
        values->remove(setupModesName);
    }
    return opened;
}

int runCalculateCommand(const CalculateRequest& request, std::FILE* out, std::FILE* err)
{
    auto report = [err](const QString& message) { writeConsoleLine(err, QStringLiteral("geldarro: ") + message); };

    MapDocument document;
    try {
        document = readMapFile(request.mapFileName);
    } catch (const EMapFileError& e) {
        report(e.message());
        return CalculateUsage;
    }
    const QString caption
        = document.caption.isEmpty() ? QFileInfo(request.mapFileName).completeBaseName() : document.caption;

    bool failed = false;
    const ComPtr<Application> application = makeComObject<Application>();
    application->setEventFailureHandler([&](const QString& event, HRESULT status) {
        failed = true;
        QString description;
        if (const ComPtr<IErrorInfo> info = takeErrorInfo()) {
            info->GetDescription(&description);
        }
        report(QStringLiteral("the plug-in failed the event %1: %2")
                   .arg(event, description.isEmpty() ? hresultMessage(status) : description));
    });
    // What the message boxes told, so that a failure they told already is not told twice.
    QSet<QString> told;
    const HostMessageBoxScope boxes([&](const HostMessageBox& box) {
        told.insert(consoleText(box.text));
        writeConsoleLine(err, consoleText(box.text));
        if (box.isError()) {
            failed = true;
        }
        return box.defaultAnswer();
    });

    // The results window's output; only this command's run asks for it.
    HostHeadlessResults headless;
    headless.enabled = true;
    headless.tables = request.outFileName == QLatin1String("-") ? err : out;
    headless.workbookPath = request.workbookFileName;
    headless.screenshotPath = request.screenshotFileName;
    setHostHeadlessResults(headless);
    const auto headlessDone = qScopeGuard([] { setHostHeadlessResults({}); });

    PluginHost plugin(application.get(), request.moduleFileName);
    try {
        plugin.start();
    } catch (const Exception& e) {
        report(e.message());
        return CalculateFailed;
    }

    const OpenedMap opened = openMapDocument(*application, document, caption, nominalViewSize);
    const ComPtr<ProjectMap>& item = opened.item;
    const ComPtr<MapWindow>& window = opened.window;
    Map* map = item->map();
    NamedValues* values = item->namedValues();

    // A map the plug-in did not set up on opening is set up as its set-up
    // action does it, with the defaults of its dialog.
    if (!map->modes()->find(calculateModeId)) {
        if (Action* setup = map->actions()->find(setupActionName)) {
            const ComPtr<Action> held(setup);
            if (FAILED(setup->execute())) {
                failed = true;
            }
        }
    }
    CustomMapMode* mode = map->modes()->find(calculateModeId);
    if (!mode) {
        report(QStringLiteral("%1: the plug-in set up no map mode \"%2\" on the map (\"UseTorrevane\" %3, "
                              "\"TorrevaneSetupMapModes\" %4)")
                   .arg(request.mapFileName, calculateModeId, valueText(*values, useMapName),
                       valueText(*values, setupModesName)));
        return CalculateFailed;
    }

    QHash<const Feature*, int> writesBefore;
    for (const Feature* caption : captionsOf(*map)) {
        writesBefore.insert(caption, caption->textWriteCount());
    }
    for (const ModeClickResult& result : {window->chooseMode(mode), window->clickMode(request.at)}) {
        if (FAILED(result.status)) {
            failed = true;
            if (!told.contains(consoleText(result.description))) {
                report(result.description);
            }
        }
    }

    QList<Feature*> written;
    for (Feature* caption : captionsOf(*map)) {
        if (caption->textWriteCount() > writesBefore.value(caption, 0)) {
            written.append(caption);
        }
    }
    std::sort(written.begin(), written.end(), [](const Feature* a, const Feature* b) {
        return a->owner() != b->owner() ? a->owner() < b->owner() : a->labelIndex() < b->labelIndex();
    });

    if (request.outFileName == QLatin1String("-")) {
        const QByteArray text = mapDocumentText(item->caption(), *map, item->namedValues());
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out);
    } else {
        QString list;
        for (const Feature* caption : std::as_const(written)) {
            list += captionLine(*map, *caption);
            list += u'\n';
        }
        const QByteArray bytes = list.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out);
        if (!request.outFileName.isEmpty()) {
            try {
                writeMapFile(request.outFileName, *item);
            } catch (const EMapFileError& e) {
                report(e.message());
                failed = true;
            }
        }
    }
    std::fflush(out);

    try {
        plugin.stop();
    } catch (const Exception& e) {
        report(e.message());
        failed = true;
    }
    if (failed) {
        return CalculateFailed;
    }
    if (written.isEmpty()) {
        report(QStringLiteral("%1: the plug-in found no network at (%2, %3)")
                   .arg(request.mapFileName)
                   .arg(request.at.x())
                   .arg(request.at.y()));
        return CalculateUsage;
    }
    return CalculateDone;
}
