// "quorvactl user": the accounts of the web interface (users.json in the data folder). Passwords are
// read from the terminal without echo (twice) or, for scripts, from standard input; never from the
// command line, where other users of the machine could see them.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <string>

#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "web/auth/WebPassword.h"
#include "web/auth/WebUserStore.h"

namespace {

using QuorvactlOutput::printError;
using QuorvactlOutput::printLine;

const char* const kUsage =
    "usage: quorvactl user add NAME --role admin|operator [--password-stdin | --random-password]\n"
    "       quorvactl user passwd NAME [--password-stdin]\n"
    "       quorvactl user role NAME admin|operator\n"
    "       quorvactl user delete NAME\n"
    "       quorvactl user list [--json]";

constexpr size_t kMaxPasswordBytes = 4096;

int usage(const QString& problem = QString()) {
    if (!problem.isEmpty()) {
        printError(QStringLiteral("quorvactl user: %1").arg(problem));
    }
    printError(QString::fromLatin1(kUsage));
    return 2;
}

// One line from fd without its line end; false at the end of input or when the line is too long.
bool readLine(int fd, std::string* line) {
    line->clear();
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') {
            break;
        }
        if (line->size() >= kMaxPasswordBytes) {
            return false;
        }
        line->push_back(c);
        c = 0;
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return c == '\n' || !line->empty();
}

// Asks on the terminal with echo off.
bool askOnTerminal(int tty, const char* prompt, std::string* answer) {
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt, std::char_traits<char>::length(prompt));
    const bool ok = readLine(tty, answer);
    if (isTerminal) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    }
    return ok;
}

// The new password: standard input's first line, or asked twice on the terminal. Empty on failure
// (said why).
bool newPassword(bool fromStdin, QString* password) {
    std::string first;
    if (fromStdin) {
        if (!readLine(STDIN_FILENO, &first)) {
            printError(QStringLiteral("quorvactl user: no password on standard input"));
            return false;
        }
        *password = QString::fromStdString(first);
        return true;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        printError(
            QStringLiteral("quorvactl user: no terminal to ask for the password on; use --password-stdin"));
        return false;
    }
    std::string second;
    const bool ok =
        askOnTerminal(tty, "Password: ", &first) && askOnTerminal(tty, "Password again: ", &second);
    ::close(tty);
    if (!ok || first != second) {
        printError(QStringLiteral("quorvactl user: the two passwords differ; nothing changed"));
        return false;
    }
    *password = QString::fromStdString(first);
    return true;
}

// A first password for someone else to sign in with once: 96 random bits, URL-safe characters.
QString randomPassword() {
    return QString::fromLatin1(WebPassword::randomToken(12));
}

int addUser(const QStringList& arguments) {
    QString name;
    QString roleName;
    bool fromStdin = false;
    bool random = false;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == "--role" && i + 1 < arguments.size()) {
            roleName = arguments.at(++i);
        } else if (arguments.at(i) == "--password-stdin") {
            fromStdin = true;
        } else if (arguments.at(i) == "--random-password") {
            random = true;
        } else if (name.isEmpty() && !arguments.at(i).startsWith("--")) {
            name = arguments.at(i);
        } else {
            return usage(QStringLiteral("unexpected \"%1\"").arg(arguments.at(i)));
        }
    }
    const std::optional<WebRole> role = webRoleFromName(roleName);
    if (name.isEmpty() || !role) {
        return usage(QStringLiteral("add needs NAME and --role admin or --role operator"));
    }
    const QString problem = WebUserStore::checkName(name);
    if (!problem.isEmpty()) {
        return usage(problem);
    }
    if (fromStdin && random) {
        return usage(QStringLiteral("--password-stdin and --random-password exclude each other"));
    }
    QString password = random ? randomPassword() : QString();
    if (!random && !newPassword(fromStdin, &password)) {
        return 2;
    }
    if (password.isEmpty() || !WebUserStore::checkPassword(password).isEmpty()) {
        return password.isEmpty() ? 1 : usage(WebUserStore::checkPassword(password));
    }
    WebUserStore store;
    QString error;
    if (!store.add(name, *role, password, &error, random)) {
        printError(QStringLiteral("quorvactl user: %1").arg(error));
        return 1;
    }
    printLine(QStringLiteral("added user %1 (%2) to %3").arg(name, webRoleName(*role), store.path()));
    if (random) {
        // Shown here once and kept nowhere else: only whoever ran the command sees it.
        printLine(QStringLiteral("password: %1 (the web page asks for a new one at the first sign-in)")
                      .arg(password));
    }
    return 0;
}

int changePassword(const QStringList& arguments) {
    const bool fromStdin = arguments.contains("--password-stdin");
    QStringList rest = arguments;
    rest.removeAll("--password-stdin");
    if (rest.size() != 1) {
        return usage(QStringLiteral("passwd needs one NAME"));
    }
    WebUserStore store;
    if (!store.find(rest.first())) {
        printError(QStringLiteral("quorvactl user: no user named \"%1\"%2")
                       .arg(rest.first(), store.error().isEmpty() ? "" : " (" + store.error() + ")"));
        return 1;
    }
    QString password;
    if (!newPassword(fromStdin, &password)) {
        return 2;
    }
    if (!WebUserStore::checkPassword(password).isEmpty()) {
        return usage(WebUserStore::checkPassword(password));
    }
    QString error;
    if (!store.setPassword(rest.first(), password, &error)) {
        printError(QStringLiteral("quorvactl user: %1").arg(error));
        return 1;
    }
    printLine(QStringLiteral("changed the password of %1; its open sessions end").arg(rest.first()));
    return 0;
}

int changeRole(const QStringList& arguments) {
    const std::optional<WebRole> role =
        arguments.size() == 2 ? webRoleFromName(arguments.at(1)) : std::nullopt;
    if (!role) {
        return usage(QStringLiteral("role needs NAME and admin or operator"));
    }
    WebUserStore store;
    QString error;
    if (!store.setRole(arguments.at(0), *role, &error)) {
        printError(QStringLiteral("quorvactl user: %1").arg(error));
        return 1;
    }
    printLine(QStringLiteral("%1 is now %2").arg(arguments.at(0), webRoleName(*role)));
    return 0;
}

int deleteUser(const QStringList& arguments) {
    if (arguments.size() != 1) {
        return usage(QStringLiteral("delete needs one NAME"));
    }
    WebUserStore store;
    QString error;
    // The command line may remove the last admin (the web pages may not): it can also add one back.
    if (!store.remove(arguments.first(), true, &error)) {
        printError(QStringLiteral("quorvactl user: %1").arg(error));
        return 1;
    }
    printLine(QStringLiteral("deleted user %1").arg(arguments.first()));
    if (!store.hasAdmin()) {
        printLine(QStringLiteral("no admin is left: add one with \"quorvactl user add NAME --role admin\""));
    }
    return 0;
}

int listUsers(const QStringList& arguments) {
    const bool json = arguments.contains("--json");
    if (arguments.size() > (json ? 1 : 0)) {
        return usage(QStringLiteral("list takes only --json"));
    }
    WebUserStore store;
    const QList<WebAccount> accounts = store.accounts();
    if (!store.error().isEmpty()) {
        printError(QStringLiteral("quorvactl user: %1 is damaged: %2").arg(store.path(), store.error()));
        return 1;
    }
    if (json) {
        QJsonArray list;
        for (const WebAccount& account : accounts) {
            list.append(QJsonObject{{"name", account.name}, {"role", webRoleName(account.role)}});
        }
        std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    if (accounts.isEmpty()) {
        printLine(
            QStringLiteral("no users yet: add the first with \"quorvactl user add NAME --role admin\""));
        return 0;
    }
    for (const WebAccount& account : accounts) {
        printLine(QStringLiteral("%1  %2").arg(account.name, -24).arg(webRoleName(account.role)));
    }
    return 0;
}

int runUser(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        return usage();
    }
    const QString action = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (action == "add") {
        return addUser(rest);
    }
    if (action == "passwd") {
        return changePassword(rest);
    }
    if (action == "role") {
        return changeRole(rest);
    }
    if (action == "delete") {
        return deleteUser(rest);
    }
    if (action == "list") {
        return listUsers(rest);
    }
    return usage(QStringLiteral("unknown action \"%1\"").arg(action));
}

}  // namespace

QUORVACTL_COMMAND("user", "add|passwd|role|delete|list ...",
                  "accounts of the web interface: quorvactl user add NAME --role admin|operator", runUser);
