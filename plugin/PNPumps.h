#pragma once

// The pump catalogue of a pipe network: pumps with head-flow curves of up to
// twelve points, read from a table of the pump database.
//
// Where the table lives: "DatabaseName" names a folder whose tables are kept
// in the SQLite file "torrevane.sqlite" inside it (an empty name is the
// current folder), or is a URL "postgresql://user:password@host:port/database"
// of a PostgreSQL server reached through Qt's psql driver; query items of the
// URL ("?sslmode=require") become the driver's connection options.
// "PumpTableName" names the table, quoted as an identifier. Its fields, found
// by name:
//   "Name" text, "ID" integer, "Apprx" integer, "PointCount" integer,
//   "Data" blob of PointCount pairs of little-endian IEEE doubles (flow, head),
//   "Pmin", "Pmax", "Qmin", "Qmax" floats.

#include "platform/core/Exception.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TPipeNet;

// A failure to open or read the pump table: what failed in Russian, naming the
// database file or server, the engine's own text in parentheses, and the
// setting that chooses the database or the table.
TV_DECLARE_EXCEPTION(EPumpTableError, Exception);

inline constexpr int MaxPumpPoints = 12;
inline constexpr char16_t PumpDatabaseFileName[] = u"torrevane.sqlite";
inline constexpr char16_t DefaultPumpTableName[] = u"d_Pumps";
// The section of the plug-in's settings that holds "DatabaseName" and "PumpTableName".
inline constexpr char16_t PumpSettingsRegistryKey[] = u"Software\\Brennovik\\Torrevane\\Settings\\Names";

struct TPumpFactor
{
    std::int32_t ID = 0;
    QString Name;
    std::array<double, MaxPumpPoints> Q {};
    std::array<double, MaxPumpPoints> H {};
    std::int32_t PointCount = 0;
    double Pmin = 0;
    double Pmax = 0;
    double Qmin = 0;
    double Qmax = 0;
    // 0 piecewise linear; 1 and 2 are reserved and give no head.
    std::uint8_t Apprx = 0;
    bool Modified = false;
};

// The catalogue's location, shared by every network of the process.
struct TPumpTableSettings
{
    QString DatabaseName;
    QString PumpTableName = QString::fromUtf16(DefaultPumpTableName);
};
TPumpTableSettings& PumpTableSettings();
// Reads "DatabaseName" and "PumpTableName" from the plug-in's settings in the registry.
void ReadPumpTableSettings();

// How a "DatabaseName" reaches its database through Qt Sql.
struct TPumpDatabase
{
    QString driver; // "QSQLITE" or "QPSQL"
    QString databaseName; // the SQLite file, or the server's database
    QString hostName;
    int port = -1;
    QString userName;
    QString password;
    QString connectOptions;
    // The location as the user may be shown it: no password.
    QString displayName;
};
// Raises EPumpTableError for a server URL that cannot be parsed.
TPumpDatabase PumpDatabaseFor(const QString& databaseName);

class TPumpsData
{
public:
    explicit TPumpsData(TPipeNet* owner);
    ~TPumpsData();
    TPumpsData(const TPumpsData&) = delete;
    TPumpsData& operator=(const TPumpsData&) = delete;

    TPipeNet* owner() const { return m_owner; }

    // Appends a pump whose ID is one more than the largest in the catalogue.
    std::shared_ptr<TPumpFactor> AddPump(const QString& name);
    int PumpCount() const { return static_cast<int>(m_pumps.size()); }
    // Raises EPumpTableError for an index out of range.
    std::shared_ptr<TPumpFactor> PumpAt(int index) const;
    void Clear();

    // Replaces the catalogue with the table that PumpTableSettings() names.
    void LoadFromTable();
    void LoadFromTable(const QString& databaseName, const QString& tableName);

    // Inserts a point in flow order; a thirteenth point is dropped.
    static void AddPoint(TPumpFactor& pump, double q, double h);
    // The curve's head at flow q; 0 outside the open range (Qmin, Qmax).
    static double PumpHead(const TPumpFactor& pump, double q);

private:
    TPipeNet* m_owner;
    // Shared, so that a rib that holds a pump keeps its curve when the catalogue is reloaded.
    std::vector<std::shared_ptr<TPumpFactor>> m_pumps;
};
