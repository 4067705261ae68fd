#pragma once

// The registry: hierarchical keys holding typed values, one process-wide
// instance. Key paths use backslashes ("Software\\Brennovik\\Torrevane"); a
// leading backslash is ignored; names of keys and values compare without
// regard to case and keep the case they were created with. The default value
// of a key has the empty name.
//
// The file store is one JSON document, rewritten whole after every change
// (WriteWholeFile: a file that is a link is followed to the file it ends at,
// which is replaced, the link staying):
//   { "format": "Brennovik registry", "version": 1,
//     "HKEY_CURRENT_USER": <key>, "HKEY_LOCAL_MACHINE": <key>, "HKEY_CLASSES_ROOT": <key> }
//   <key> = { "values": { "<name>": { "type": "string", "data": "<text>" }
//                                  | { "type": "integer", "data": <int32> }
//                                  | { "type": "binary", "data": "<base64>" }, ... },
//             "keys": { "<name>": <key>, ... } }
// Empty members may be left out. A file that is not such a document (or is
// no regular file, or is larger than 64 MiB) is renamed to
// "<file>.damaged-<yyyyMMdd-hhmmss-zzz>" beside it, never onto a name that is
// taken, with a warning, and the registry starts empty; it is never
// overwritten. A damaged file a link under the name leads to is no file of
// ours to move: it and the link stay as they are, the registry starts empty
// and keeps no changes. Changes made by another process are picked up before
// the next read, and every change reads the file anew: writers hold a POSIX
// lock on "<file>.lock" (a file kept beside it, made without following a
// link, never removed) from that reading to their write, so that two
// processes do not lose each other's changes.

#include "platform/core/Exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

TV_DECLARE_EXCEPTION(ERegistryException, Exception);

enum class RegistryRoot {
    CurrentUser,
    LocalMachine, // machine-wide defaults, read by some callers
    ClassesRoot,
};

enum class RegistryValueType { String, Integer, Binary };

struct RegistryValue
{
    RegistryValueType type = RegistryValueType::String;
    QString text;
    std::int32_t integer = 0;
    QByteArray binary;
};

class RegistryStore;

class Registry
{
public:
    // The process-wide registry. Unless a test chose otherwise, it is the file
    // store under the user's configuration folder.
    static Registry& instance();

    // Replaces the process-wide store by an empty in-memory one (tests).
    static void useMemoryStore();
    // Replaces the process-wide store by the file at path (created when missing).
    static void useFileStore(const QString& path);
    // How long a writer waits for another process that holds the file (10 s
    // unless a test chose otherwise). A lock not taken raises
    // ERegistryException naming what holds it, or why no lock file can be made.
    static void setLockWait(std::chrono::milliseconds wait);
    // Where the file store lives by default.
    static QString defaultFilePath();

    bool keyExists(RegistryRoot root, const QString& path) const;
    // Creates the key and every missing parent; does nothing when it exists.
    void createKey(RegistryRoot root, const QString& path);
    // Deletes the key with everything below it; false when it did not exist.
    bool deleteKey(RegistryRoot root, const QString& path);
    QStringList subKeys(RegistryRoot root, const QString& path) const;
    QStringList valueNames(RegistryRoot root, const QString& path) const;

    bool valueExists(RegistryRoot root, const QString& path, const QString& name) const;
    std::optional<RegistryValue> value(RegistryRoot root, const QString& path, const QString& name) const;
    bool deleteValue(RegistryRoot root, const QString& path, const QString& name);

    // Readers answer the default when the key or value is missing or holds another type.
    QString readString(RegistryRoot root, const QString& path, const QString& name, const QString& def = {}) const;
    std::int32_t readInteger(RegistryRoot root, const QString& path, const QString& name, std::int32_t def = 0) const;
    QByteArray readBinary(
        RegistryRoot root, const QString& path, const QString& name, const QByteArray& def = {}) const;

    // Writers create the key when missing. A failure to persist raises ERegistryException.
    void writeString(RegistryRoot root, const QString& path, const QString& name, const QString& value);
    void writeInteger(RegistryRoot root, const QString& path, const QString& name, std::int32_t value);
    void writeBinary(RegistryRoot root, const QString& path, const QString& name, const QByteArray& value);

    // Runs work as one change: what work reads is the file as it is now, with
    // work's own writes, no other process writes in between, and the file is
    // written once, when work ends, if anything changed. What work throws, and
    // ERegistryException for a change that cannot be persisted, leave the
    // registry as it was. work does not choose another store.
    void changeTogether(const std::function<void()>& work);

    ~Registry();

private:
    Registry();
    RegistryStore& store() const;
    mutable std::unique_ptr<RegistryStore> m_store;
};
