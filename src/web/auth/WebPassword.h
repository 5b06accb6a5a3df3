#pragma once
// Secrets of the web interface: Argon2id password hashes and random tokens, both from libsodium.
// Any thread. Hashing and verifying take about 0.1 s and 64 MiB each: never on an I/O thread.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace WebPassword {

// Initialises libsodium once; false when it cannot run on this machine.
bool ready();
// An Argon2id hash in the standard "$argon2id$..." text form; empty when hashing failed.
QByteArray hash(const QString& password);
// True when password matches the stored hash.
bool verify(const QByteArray& storedHash, const QString& password);
// True when text has the form of a hash made by hash() (not checked against any password).
bool looksLikeHash(const QByteArray& text);
// Makes what verifyNothing() checks against (one hash): at start-up, so that the first unknown name is
// not answered later than the others.
void prepare();
// Burns the same time as verify() against an unknown account, so that answers do not tell names apart.
void verifyNothing(const QString& password);
// How many hashes were made and checked in this process since it started (the work guessing costs).
struct Work {
    quint64 hashed = 0;
    quint64 verified = 0;
};
Work work();
// bytes random bytes from the system's generator, as URL-safe base64 without padding.
QByteArray randomToken(int bytes);
// A short keyed digest of text (BLAKE2b, 16 bytes, hex): how secrets are looked up without being kept.
QByteArray digest(QByteArrayView text);

}  // namespace WebPassword
