#pragma once
// The device table's model: the discovered devices in display order, thirteen columns, a check flag per
// device (kept in the record, so it moves with it), sorting by name, MAC or IP address as text. Edits of
// the name and MAC cells are reported through modifyData(), never stored. GUI thread.

#include <QAbstractTableModel>
#include <QList>

#include "core/RDLocalize.h"

class DeviceRecord;
class DeviceModelDelegate;
class CheckBoxHeaderView;
class QTableView;

class DeviceModel : public QAbstractTableModel, public RDLocalize {
    Q_OBJECT
public:
    enum Column {
        CheckColumn,
        NumberColumn,
        PlayColumn,
        NameColumn,
        MacColumn,
        IpColumn,
        NetmaskColumn,
        GatewayColumn,
        SipColumn,
        RtpColumn,
        VersionColumn,
        VolumeColumn,
        SystemColumn,
        ColumnCount
    };
    // The check flag of column 0, as a boolean.
    static constexpr int CheckedRole = Qt::UserRole;

    // Installs itself, its delegate and its check-box header on view, which becomes its parent.
    explicit DeviceModel(QTableView* view);
    ~DeviceModel() override;  // releases every record

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Takes over the list's references and releases the records held before.
    void setDevices(const QList<DeviceRecord*>& devices);
    void clearDevices();
    // Shows the records' current values (after a settings dialog changed them).
    void refresh();
    DeviceRecord* deviceAt(int row) const;  // nullptr when out of range
    QList<DeviceRecord*> checkedDevices() const;
    QList<DeviceRecord*> allDevices() const { return m_records; }

    DeviceModelDelegate* delegate() const { return m_delegate; }
    CheckBoxHeaderView* header() const { return m_header; }

    void retranslate() override;

signals:
    // An edit of the name or MAC cell; the model stores nothing.
    void modifyData(const QModelIndex& index, const QVariant& value, int role);

public slots:
    // Gives every record the header check box's state.
    void allCheckBoxChecked(bool checked);

private:
    QString displayText(const DeviceRecord* record, int row, int column) const;
    void releaseAll();
    // The header's box is checked exactly when there are rows and every one is checked.
    void followRowsInHeader();

    QList<DeviceRecord*> m_records;
    DeviceModelDelegate* m_delegate;
    CheckBoxHeaderView* m_header;
};
