#pragma once
// The zone store "RTP.db": table RTP (one row per zone, schema "1.0.2") and the statements that read
// and write it. One process-wide instance, opened at start-up and closed at shutdown.
// Threads: openInstance/closeInstance on the main thread; statements from any thread (serialised).

#include <QList>
#include <QString>

#include "zones/ZoneRecord.h"
#include "zones/store/SqliteStore.h"

class ZoneStore : public SqliteStore {
public:
    static const char* const kConnectionName;  // "rtp"
    static const char* const kTable;           // "RTP"
    static const char* const kTableVersion;    // "1.0.2"
    static const char* const kCreateStatement;
    static const char* const kSelectStatement;
    static const char* const kInsertStatement;
    static const char* const kUpdateStatement;
    static const char* const kSortIndexStatement;
    static const char* const kDeleteStatement;

    // "<database folder>/RTP.db".
    static QString defaultPath();
    // The process-wide instance from openInstance until closeInstance, open or not (isOpen).
    static ZoneStore* instance();
    // Opens path (default: defaultPath()) under connection "rtp" and prepares the zone table. On
    // failure (false) the instance stays, not open: the file is left as it is, statements fail, and
    // reopenIfNeeded (the zone manager's loadZones) tries it again.
    static bool openInstance(const QString& path = QString());
    static void closeInstance();

    // Upgrades table RTP to the current schema (rows and ids kept), or creates it.
    bool prepareZoneTable();
    // Every stored zone with an id of 0 or more, ordered by sortIndex, then id. *ok false on failure.
    QList<ZoneRecord> loadZones(bool* ok = nullptr);
    // Inserts zone (its id is ignored); *newId gets the row id.
    bool insertZone(const ZoneRecord& zone, int* newId = nullptr);
    bool updateZone(const ZoneRecord& zone);
    bool setSortIndex(int id, int sortIndex);
    // Deletes the zone and its SIP Contact token.
    bool deleteZone(int id);
    // The SIP Contact token of zone id (table SipContactToken beside RTP, which stays as it was):
    // the stored one, else candidate once stored. Empty when it can be neither read nor stored.
    QString sipContactToken(int id, const QString& candidate);
};
