#include "web/auth/WebUserStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/RDPaths.h"
#include "web/auth/WebPassword.h"

namespace {

constexpr int kMaxNameLength = 64;
constexpr int kMinPasswordLength = 8;
constexpr int kMaxPasswordLength = 1024;

// What tells one version of the file from the next: device, inode, size and change time.
QByteArray fileStamp(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QByteArrayLiteral("missing");
    }
    return QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(info.st_ino)) + ':' +
           QByteArray::number(static_cast<qlonglong>(info.st_size)) + ':' +
           QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_nsec));
}

bool readBounded(const QString& path, QByteArray* bytes, QString* error) {
    QFile file(path);
    if (!file.exists()) {
        bytes->clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.read(WebUserStore::kMaxFileBytes + 1);
    if (bytes->size() > WebUserStore::kMaxFileBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(WebUserStore::kMaxFileBytes);
        return false;
    }
    return true;
}

// An exclusive lock on "<path>.lock" while it lives; other writers wait.
class WriteLock {
public:
    explicit WriteLock(const QString& path) {
        m_fd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~WriteLock() {
        if (m_fd >= 0) {
            ::close(m_fd);  // releases the lock
        }
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

QString webRoleName(WebRole role) {
    return role == WebRole::Admin ? QStringLiteral("admin") : QStringLiteral("operator");
}

std::optional<WebRole> webRoleFromName(const QString& name) {
    if (name == QLatin1String("admin")) {
        return WebRole::Admin;
    }
    if (name == QLatin1String("operator")) {
        return WebRole::Operator;
    }
    return std::nullopt;
}

QString WebUserStore::defaultPath() {
    return QDir(RDPaths::dataDirectory()).filePath(QStringLiteral("users.json"));
}

WebUserStore::WebUserStore(QString path) : m_path(std::move(path)) {}

bool WebUserStore::refresh() {
    QMutexLocker lock(&m_mutex);
    return refreshLocked();
}

bool WebUserStore::refreshLocked() {
    const QByteArray stamp = fileStamp(m_path);
    if (stamp == m_fileStamp) {
        return m_error.isEmpty();
    }
    m_fileStamp = stamp;
    QByteArray bytes;
    QString error;
    QList<WebAccount> accounts;
    if (!readBounded(m_path, &bytes, &error) || (!bytes.isEmpty() && !parse(bytes, &accounts, &error))) {
        m_accounts.clear();  // a damaged file lets nobody in rather than the wrong people
        m_error = error;
        return false;
    }
    m_accounts = accounts;
    m_error.clear();
    return true;
}

QString WebUserStore::error() const {
    QMutexLocker lock(&m_mutex);
    return m_error;
}

QList<WebAccount> WebUserStore::accounts() {
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    return m_accounts;
}

int WebUserStore::indexOf(const QString& name) const {
    for (int i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).name == name) {
            return i;
        }
    }
    return -1;
}

std::optional<WebAccount> WebUserStore::find(const QString& name) {
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    const int index = indexOf(name);
    return index < 0 ? std::nullopt : std::optional<WebAccount>(m_accounts.at(index));
}

bool WebUserStore::hasAdmin() {
    for (const WebAccount& account : accounts()) {
        if (account.role == WebRole::Admin) {
            return true;
        }
    }
    return false;
}

std::optional<WebAccount> WebUserStore::verify(const QString& name, const QString& password) {
    const std::optional<WebAccount> account = find(name);
    if (!account) {
        WebPassword::verifyNothing(password);
        return std::nullopt;
    }
    return WebPassword::verify(account->passwordHash, password) ? account : std::nullopt;
}

template <typename Change>
bool WebUserStore::modify(Change change, QString* error) {
    QMutexLocker lock(&m_mutex);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        *error = QStringLiteral("cannot create the folder of %1").arg(m_path);
        return false;
    }
    WriteLock fileLock(m_path);
    if (!fileLock.ok()) {
        *error = QStringLiteral("cannot lock %1.lock").arg(m_path);
        return false;
    }
    m_fileStamp.clear();  // read what other writers left, whatever the time stamps say
    if (!refreshLocked()) {
        *error = QStringLiteral("%1 is damaged (%2); fix or move it away first").arg(m_path, m_error);
        return false;
    }
    QList<WebAccount> accounts = m_accounts;
    if (!change(accounts, error) || !writeFile(accounts, error)) {
        return false;
    }
    m_accounts = accounts;
    m_fileStamp = fileStamp(m_path);
    return true;
}

bool WebUserStore::writeFile(const QList<WebAccount>& accounts, QString* error) {
    const QByteArray bytes = serialise(accounts);
    const QByteArray target = QFile::encodeName(m_path);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());  // left by a writer that died
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n <= 0) {
            break;
        }
        written += n;
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);  // the rename itself survives a power cut
        ::close(folder);
    }
    return true;
}

bool WebUserStore::add(const QString& name, WebRole role, const QString& password, QString* error,
                       bool mustChangePassword) {
    QString problem = checkName(name);
    problem = problem.isEmpty() ? checkPassword(password) : problem;
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    const QByteArray hash = WebPassword::hash(password);
    if (hash.isEmpty()) {
        *error = QStringLiteral("the password could not be hashed (out of memory?)");
        return false;
    }
    return modify(
        [&](QList<WebAccount>& accounts, QString* why) {
            for (const WebAccount& account : accounts) {
                if (account.name.toCaseFolded() == name.toCaseFolded()) {
                    *why = QStringLiteral("an account named \"%1\" exists already").arg(account.name);
                    return false;
                }
            }
            if (accounts.size() >= kMaxAccounts) {
                *why = QStringLiteral("there are %1 accounts already").arg(kMaxAccounts);
                return false;
            }
            accounts.append(WebAccount{name, role, hash, mustChangePassword});
            return true;
        },
        error);
}

bool WebUserStore::setPassword(const QString& name, const QString& password, QString* error) {
    const QString problem = checkPassword(password);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    const QByteArray hash = WebPassword::hash(password);
    if (hash.isEmpty()) {
        *error = QStringLiteral("the password could not be hashed (out of memory?)");
        return false;
    }
    return modify(
        [&](QList<WebAccount>& accounts, QString* why) {
            for (WebAccount& account : accounts) {
                if (account.name == name) {
                    account.passwordHash = hash;
                    account.mustChangePassword = false;
                    return true;
                }
            }
            *why = QStringLiteral("no account named \"%1\"").arg(name);
            return false;
        },
        error);
}

namespace {

int adminCount(const QList<WebAccount>& accounts) {
    return static_cast<int>(std::count_if(accounts.begin(), accounts.end(),
                                          [](const WebAccount& a) { return a.role == WebRole::Admin; }));
}

}  // namespace

bool WebUserStore::setRole(const QString& name, WebRole role, QString* error) {
    return modify(
        [&](QList<WebAccount>& accounts, QString* why) {
            for (WebAccount& account : accounts) {
                if (account.name != name) {
                    continue;
                }
                if (account.role == WebRole::Admin && role != WebRole::Admin && adminCount(accounts) == 1) {
                    *why = QStringLiteral("\"%1\" is the last admin; make another account admin first")
                               .arg(name);
                    return false;
                }
                account.role = role;
                return true;
            }
            *why = QStringLiteral("no account named \"%1\"").arg(name);
            return false;
        },
        error);
}

bool WebUserStore::remove(const QString& name, bool allowLastAdmin, QString* error) {
    return modify(
        [&](QList<WebAccount>& accounts, QString* why) {
            for (int i = 0; i < accounts.size(); ++i) {
                if (accounts.at(i).name != name) {
                    continue;
                }
                if (!allowLastAdmin && accounts.at(i).role == WebRole::Admin && adminCount(accounts) == 1) {
                    *why = QStringLiteral("\"%1\" is the last admin and cannot be deleted").arg(name);
                    return false;
                }
                accounts.removeAt(i);
                return true;
            }
            *why = QStringLiteral("no account named \"%1\"").arg(name);
            return false;
        },
        error);
}

QString WebUserStore::checkName(const QString& name) {
    if (name.isEmpty() || name.size() > kMaxNameLength) {
        return QStringLiteral("a user name has 1 to %1 characters").arg(kMaxNameLength);
    }
    if (!name.at(0).isLetterOrNumber()) {
        return QStringLiteral("a user name starts with a letter or a digit");
    }
    for (const QChar c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_') &&
            c != QLatin1Char('-') && c != QLatin1Char('@')) {
            return QStringLiteral("a user name holds only letters, digits and . _ - @");
        }
    }
    return {};
}

QString WebUserStore::checkPassword(const QString& password) {
    if (password.size() < kMinPasswordLength) {
        return QStringLiteral("a password has at least %1 characters").arg(kMinPasswordLength);
    }
    if (password.size() > kMaxPasswordLength) {
        return QStringLiteral("a password has at most %1 characters").arg(kMaxPasswordLength);
    }
    for (const QChar c : password) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("a password holds no control characters");
        }
    }
    return {};
}

bool WebUserStore::parse(const QByteArray& bytes, QList<WebAccount>* accounts, QString* error) {
    accounts->clear();
    if (bytes.size() > kMaxFileBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value("version").toInt() != 1 || !root.value("accounts").isArray()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? QStringLiteral("not JSON: %1 at byte %2")
                           .arg(parseError.errorString())
                           .arg(parseError.offset)
                     : QStringLiteral("not an account list of version 1");
        return false;
    }
    const QJsonArray list = root.value("accounts").toArray();
    if (list.size() > kMaxAccounts) {
        *error = QStringLiteral("more than %1 accounts").arg(kMaxAccounts);
        return false;
    }
    QSet<QString> names;
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        WebAccount account;
        account.name = entry.value("name").toString();
        const std::optional<WebRole> role = webRoleFromName(entry.value("role").toString());
        account.passwordHash = entry.value("password").toString().toUtf8();
        // The one optional member is only ever written as true.
        account.mustChangePassword = entry.value("mustChangePassword").toBool(false);
        const qsizetype members = account.mustChangePassword ? 4 : 3;
        if (!value.isObject() || entry.size() != members || !checkName(account.name).isEmpty() || !role ||
            !WebPassword::looksLikeHash(account.passwordHash)) {
            *error = QStringLiteral("account %1 is not a valid entry").arg(accounts->size() + 1);
            accounts->clear();
            return false;
        }
        if (names.contains(account.name.toCaseFolded())) {
            *error = QStringLiteral("the account \"%1\" is listed twice").arg(account.name);
            accounts->clear();
            return false;
        }
        names.insert(account.name.toCaseFolded());
        account.role = *role;
        accounts->append(account);
    }
    return true;
}

QByteArray WebUserStore::serialise(const QList<WebAccount>& accounts) {
    QJsonArray list;
    for (const WebAccount& account : accounts) {
        QJsonObject entry{{"name", account.name},
                          {"role", webRoleName(account.role)},
                          {"password", QString::fromUtf8(account.passwordHash)}};
        if (account.mustChangePassword) {
            entry.insert("mustChangePassword", true);
        }
        list.append(entry);
    }
    return QJsonDocument(QJsonObject{{"version", 1}, {"accounts", list}}).toJson(QJsonDocument::Indented);
}
