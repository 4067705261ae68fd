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

    QStringList sheetNames() const
    {
        QStringList names;
        static const QRegularExpression sheet(QStringLiteral("<sheet name=\"([^\"]*)\""));
        for (const auto& match : sheet.globalMatch(part("xl", nullptr, "workbook.xml"))) {
            names << match.captured(1);
        }
        return names;
    }

    // The texts of a sheet's cells by reference ("A1"), through the shared strings.
    std::map<QString, QString> cells(int sheet) const
    {
        QStringList strings;
        static const QRegularExpression item(QStringLiteral("<si><t[^>]*>([^<]*)</t></si>"));
        for (const auto& match : item.globalMatch(part("xl", nullptr, "sharedStrings.xml"))) {
            strings << match.captured(1);
        }
        std::map<QString, QString> result;
        const QByteArray name = QStringLiteral("sheet%1.xml").arg(sheet).toUtf8();
        static const QRegularExpression cell(
            QStringLiteral("<c r=\"([A-Z]+[0-9]+)\"[^>]*t=\"s\"[^>]*><v>([0-9]+)</v>"));
        for (const auto& match : cell.globalMatch(part("xl", "worksheets", name.constData()))) {
            result[match.captured(1)] = strings.value(match.captured(2).toInt());
        }
        return result;
    }

private:
    GsfInfile* m_zip = nullptr;
};
