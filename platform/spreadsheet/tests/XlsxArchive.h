#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gsf/gsf-infile-zip.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <gtest/gtest.h>

#include <map>

// The parts of an .xlsx file, read back as the zip archive it is, so that
// what the writer claims is checked against what another reader finds.
class XlsxArchive
{
public:
    explicit XlsxArchive(const QString& path)
    {
        GError* error = nullptr;
        GsfInput* input = gsf_input_stdio_new(QFile::encodeName(path).constData(), &error);
        if (!input) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
            g_clear_error(&error);
            return;
        }
        m_zip = gsf_infile_zip_new(input, &error);
        g_object_unref(input);
        if (!m_zip) {
            ADD_FAILURE() << "not a zip archive: " << path.toStdString();
            g_clear_error(&error);
        }
    }
    ~XlsxArchive()
    {
        if (m_zip) {
            g_object_unref(m_zip);
        }
    }

    QString part(const char* folder, const char* subfolder, const char* name) const
    {
        if (!m_zip) {
            return {};
        }
        GsfInput* child = subfolder ? gsf_infile_child_by_vname(m_zip, folder, subfolder, name, nullptr)
                                    : gsf_infile_child_by_vname(m_zip, folder, name, nullptr);
        if (!child) {
            return {};
        }
        QByteArray bytes(gsf_input_size(child), Qt::Uninitialized);
        gsf_input_read(child, bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
        g_object_unref(child);
        return QString::fromUtf8(bytes);
    }

    // The paths of the archive's parts ("xl/worksheets/sheet1.xml"), in the archive's order.
    QStringList partNames() const
    {
        QStringList names;
        if (m_zip) {
            collectNames(m_zip, QString(), names);
        }
        return names;
    }

    // The bytes of the part at path; empty when there is none.
    QByteArray bytes(const QString& path) const
    {
        if (!m_zip) {
            return {};
        }
        GsfInput* node = GSF_INPUT(g_object_ref(m_zip));
        for (const QString& name : path.split(QLatin1Char('/'))) {
            GsfInput* child
                = GSF_IS_INFILE(node) ? gsf_infile_child_by_name(GSF_INFILE(node), name.toUtf8().constData()) : nullptr;
            g_object_unref(node);
            if (!child) {
                return {};
            }
            node = child;
        }
        QByteArray bytes(gsf_input_size(node), Qt::Uninitialized);
        gsf_input_read(node, bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
        g_object_unref(node);
        return bytes;
    }

    QStringList sheetNames() const
    {
        QStringList names;
        static const QRegularExpression sheet(QStringLiteral("<sheet name=\"([^\"]*)\""));
        for (const auto& match : sheet.globalMatch(part("xl", nullptr, "workbook.xml"))) {
            names << match.captured(1);
        }
        return names;
    }

    // A cell as another reader finds it: its text (through the shared
    // strings), or its number as written and the code of its number format.
    struct Cell
    {
        QString text;
        bool isNumber = false;
        QString numberFormat;
    };

    // The cells of a sheet by reference ("A1").
    std::map<QString, Cell> allCells(int sheet) const
    {
        QStringList strings;
        static const QRegularExpression item(QStringLiteral("<si><t[^>]*>([^<]*)</t></si>"));
        for (const auto& match : item.globalMatch(part("xl", nullptr, "sharedStrings.xml"))) {
            strings << match.captured(1);
        }
        const QStringList styles = styleFormats();
        std::map<QString, Cell> result;
        const QByteArray name = QStringLiteral("sheet%1.xml").arg(sheet).toUtf8();
        static const QRegularExpression cell(QStringLiteral("<c r=\"([A-Z]+[0-9]+)\"([^>]*)><v>([^<]*)</v>"));
        static const QRegularExpression style(QStringLiteral("s=\"([0-9]+)\""));
        for (const auto& match : cell.globalMatch(part("xl", "worksheets", name.constData()))) {
            const QString attributes = match.captured(2);
            Cell& c = result[match.captured(1)];
            if (attributes.contains(QStringLiteral("t=\"s\""))) {
                c.text = strings.value(match.captured(3).toInt());
                continue;
            }
            c.text = match.captured(3);
            c.isNumber = !attributes.contains(QStringLiteral("t=\""));
            const auto s = style.match(attributes);
            c.numberFormat = s.hasMatch() ? styles.value(s.captured(1).toInt()) : QString();
        }
        return result;
    }

    // The texts of a sheet's cells by reference: shared strings and numbers as written.
    std::map<QString, QString> cells(int sheet) const
    {
        std::map<QString, QString> result;
        for (const auto& [reference, cell] : allCells(sheet)) {
            result[reference] = cell.text;
        }
        return result;
    }

private:
    static void collectNames(GsfInfile* folder, const QString& prefix, QStringList& names)
    {
        for (int i = 0; i < gsf_infile_num_children(folder); ++i) {
            const QString name = prefix + QString::fromUtf8(gsf_infile_name_by_index(folder, i));
            GsfInput* child = gsf_infile_child_by_index(folder, i);
            if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
                collectNames(GSF_INFILE(child), name + QLatin1Char('/'), names);
            } else {
                names << name;
            }
            g_object_unref(child);
        }
    }

    // The number format code of each cell style, by the style's index; empty for the general format.
    QStringList styleFormats() const
    {
        const QString styles = part("xl", nullptr, "styles.xml");
        // The built-in formats a writer names by number alone.
        std::map<int, QString> codes {{1, QStringLiteral("0")}, {2, QStringLiteral("0.00")}};
        static const QRegularExpression numFmt(QStringLiteral("<numFmt numFmtId=\"([0-9]+)\" formatCode=\"([^\"]*)\""));
        for (const auto& match : numFmt.globalMatch(styles)) {
            codes[match.captured(1).toInt()] = match.captured(2);
        }
        QStringList formats;
        const qsizetype from = styles.indexOf(QStringLiteral("<cellXfs"));
        const qsizetype to = styles.indexOf(QStringLiteral("</cellXfs>"));
        static const QRegularExpression xf(QStringLiteral("<xf numFmtId=\"([0-9]+)\""));
        for (const auto& match : xf.globalMatch(styles.mid(from, to - from))) {
            const int id = match.captured(1).toInt();
            formats << (codes.count(id) ? codes[id] : QString());
        }
        return formats;
    }

    GsfInfile* m_zip = nullptr;
};
