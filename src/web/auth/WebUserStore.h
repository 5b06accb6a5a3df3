#pragma once
// The accounts of the web interface: "users.json" in the data folder, one entry per account with its
// role and Argon2id password hash, written atomically with mode 0600 under a lock file, so that
// "quorvactl user" and a running service may change it at the same time.
// Any thread (one mutex); the methods that take a password run Argon2 and take about 0.1 s.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <optional>

enum class WebRole { Operator = 0, Admin = 1 };

// "operator", "admin".
QString webRoleName(WebRole role);
std::optional<WebRole> webRoleFromName(const QString& name);

struct WebAccount {
    QString name;
    WebRole role = WebRole::Operator;
    QByteArray passwordHash;
    // A password someone else chose (the first account of a server): the web interface asks for a new
    // one before anything else. Stored only while true, so files without it read as before.
    bool mustChangePassword = false;
};

class WebUserStore {
public:
    // The store of the current data folder: <data folder>/users.json.
    static QString defaultPath();
    explicit WebUserStore(QString path = defaultPath());

    QString path() const { return m_path; }
    // Reads the file again when it changed on disk since it was read; false when it is damaged (then no
    // account is known and error() says why). A missing file is an empty store.
    bool refresh();
    QString error() const;
    QList<WebAccount> accounts();
    std::optional<WebAccount> find(const QString& name);
    bool hasAdmin();

    // The account when name and password match; nullopt otherwise (same time either way).
    std::optional<WebAccount> verify(const QString& name, const QString& password);

    // Changes re-read the file under its lock, apply, and write it back. False with *error (nothing
    // changed then).
    bool add(const QString& name, WebRole role, const QString& password, QString* error,
             bool mustChangePassword = false);
    // A password the account's user chose: clears mustChangePassword.
    bool setPassword(const QString& name, const QString& password, QString* error);
    // Refuses to make the last admin an operator.
    bool setRole(const QString& name, WebRole role, QString* error);
    // Refuses to delete the last admin unless allowLastAdmin (the command line's way back in).
    bool remove(const QString& name, bool allowLastAdmin, QString* error);

    // Rules for what users type; empty text when fine, else the reason.
    static QString checkName(const QString& name);
    static QString checkPassword(const QString& password);
    // The file's text: parse() accepts only what serialise() writes (bounded, every entry checked).
    static bool parse(const QByteArray& bytes, QList<WebAccount>* accounts, QString* error);
    static QByteArray serialise(const QList<WebAccount>& accounts);

    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static constexpr int kMaxAccounts = 1000;

private:
    bool refreshLocked();
    int indexOf(const QString& name) const;
    // Runs change on a fresh copy of the file under the lock file and writes the result.
    template <typename Change>
    bool modify(Change change, QString* error);
    bool writeFile(const QList<WebAccount>& accounts, QString* error);

    QString m_path;
    mutable QMutex m_mutex;
    QList<WebAccount> m_accounts;
    QString m_error;
    QByteArray m_fileStamp;  // identity and time of the file last read; empty: never read
};
