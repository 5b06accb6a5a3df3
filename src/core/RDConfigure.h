#pragma once
// Typed access to the four user settings in "conf.ini" (where RDPaths::configurationFile() puts it).
// Short-lived: construct where a value is needed; the file is the only shared state. Main thread.

#include <QObject>
#include <QString>

class QSettings;

class RDConfigure : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultSipPort = 5060;

    RDConfigure();
    // On another file (tests, tools that are told where the settings are).
    explicit RDConfigure(const QString& path);
    ~RDConfigure() override;

    // Writes "language" = "English" and "run start up" = false when they are absent.
    void initDefaults();

    QString language() const;
    void storeLanguage(const QString& language);
    QString network() const;
    void storeNetwork(const QString& pcapName);
    bool runAtStartup() const;
    void storeRunAtStartup(bool enabled);
    int localSipPort() const;
    void storeLocalSipPort(int port);

    // The settings file every RDConfigure() opens.
    static QString filePath();

private:
    QSettings* m_settings;
};
