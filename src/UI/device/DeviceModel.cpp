#include "UI/device/DeviceModel.h"

#include <QCheckBox>
#include <QIcon>
#include <QTableView>
#include <algorithm>

#include "UI/device/CheckBoxHeaderView.h"
#include "UI/device/DeviceModelDelegate.h"
#include "device/DeviceRecord.h"

namespace {

struct ColumnInfo {
    const char* title;
    int width;
};

const ColumnInfo kColumns[DeviceModel::ColumnCount] = {
    {"", 30},
    {"No.", 40},
    {"", 30},
    {"Device Name", 130},
    {"MAC", 200},
    {"IP Address", 150},
    {"Netmask", 150},
    {"Gateway", 150},
    {"SIP Account", 150},
    {"RTP Multicast IP", 150},
    {"Firmware Version", 150},
    {"Volume", 80},
    {"System", 150},
};

}  // namespace

DeviceModel::DeviceModel(QTableView* view)
    : QAbstractTableModel(view),
      m_delegate(new DeviceModelDelegate(view, this)),
      m_header(new CheckBoxHeaderView(view)) {
    connect(m_header->checkBox(), &QCheckBox::clicked, this, &DeviceModel::allCheckBoxChecked);
    view->setModel(this);
    view->setItemDelegate(m_delegate);
    view->setHorizontalHeader(m_header);
    for (int column = 0; column < ColumnCount; ++column) {
        m_header->resizeSection(column, kColumns[column].width);
    }
}

DeviceModel::~DeviceModel() {
    releaseAll();
}

int DeviceModel::rowCount(const QModelIndex&) const {
    return static_cast<int>(m_records.size());
}

int DeviceModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QString DeviceModel::displayText(const DeviceRecord* record, int row, int column) const {
    switch (column) {
        case NumberColumn:
            return QString::number(row + 1);
        case NameColumn:
            return record->name;
        case MacColumn:
            return record->mac;
        case IpColumn:
            return record->ip;
        case NetmaskColumn:
            return record->netmask;
        case GatewayColumn:
            return record->gateway;
        case SipColumn:
            return record->extra(QStringLiteral("sipInfo"));
        case RtpColumn:
            return record->extra(QStringLiteral("rtpInfo"));
        case VersionColumn:
            return record->version;
        case VolumeColumn:
            return QStringLiteral("%1,%2").arg(record->extra(QStringLiteral("micVolume")),
                                               record->extra(QStringLiteral("outVolume")));
        case SystemColumn:
            return record->account();
        default:
            return QString();
    }
}

QVariant DeviceModel::data(const QModelIndex& index, int role) const {
    const DeviceRecord* record = index.isValid() ? deviceAt(index.row()) : nullptr;
    if (!record) {
        return QVariant();
    }
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (column == CheckColumn || column == PlayColumn) {
                return QVariant();
            }
            return displayText(record, index.row(), column);
        case Qt::DecorationRole:
            if (column == PlayColumn) {
                static const QIcon play(QStringLiteral(":/resources/play.png"));
                return play;
            }
            return QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        case CheckedRole:
            return column == CheckColumn ? QVariant(record->checked) : QVariant();
        default:
            return QVariant();
    }
}

QVariant DeviceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) {
        return QVariant();
    }
    const char* title = kColumns[section].title;
    return *title ? translate(QString::fromLatin1(title)) : QString();
}

Qt::ItemFlags DeviceModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    switch (index.column()) {
        case CheckColumn:
        case PlayColumn:
            return Qt::ItemIsEnabled;
        case NameColumn:
        case MacColumn:
            return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
        default:
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
}

bool DeviceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    DeviceRecord* record = index.isValid() ? deviceAt(index.row()) : nullptr;
    if (!record) {
        return false;
    }
    switch (index.column()) {
        case CheckColumn:
            if (role == CheckedRole) {
                record->checked = value.typeId() == QMetaType::Bool && value.toBool();
            } else if (role == Qt::CheckStateRole) {
                record->checked = value.toInt() == Qt::Checked;
            } else {
                return true;
            }
            emit dataChanged(index, index, {role});
            followRowsInHeader();
            return true;
        case NameColumn:
        case MacColumn:
            emit modifyData(index, value, role);
            return false;
        default:
            return false;
    }
}

void DeviceModel::sort(int column, Qt::SortOrder order) {
    if (m_records.isEmpty()) {
        return;
    }
    using Less = bool (*)(const DeviceRecord*, const DeviceRecord*);
    Less less = nullptr;
    const bool ascending = order == Qt::AscendingOrder;
    switch (column) {
        case NameColumn:
            less = ascending ? DeviceRecord::lessByName : DeviceRecord::greaterByName;
            break;
        case MacColumn:
            less = ascending ? DeviceRecord::lessByMac : DeviceRecord::greaterByMac;
            break;
        case IpColumn:
            less = ascending ? DeviceRecord::lessByIp : DeviceRecord::greaterByIp;
            break;
        default:
            return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QList<DeviceRecord*> before = m_records;
    std::sort(m_records.begin(), m_records.end(), less);
    // Selection and current cell follow their records.
    const QModelIndexList persistent = persistentIndexList();
    for (const QModelIndex& old : persistent) {
        const int row = static_cast<int>(m_records.indexOf(before.at(old.row())));
        changePersistentIndex(old, index(row, old.column()));
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DeviceModel::setDevices(const QList<DeviceRecord*>& devices) {
    beginResetModel();
    releaseAll();
    m_records = devices;
    endResetModel();
    followRowsInHeader();
}

void DeviceModel::clearDevices() {
    setDevices({});
}

void DeviceModel::refresh() {
    if (!m_records.isEmpty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

DeviceRecord* DeviceModel::deviceAt(int row) const {
    return row >= 0 && row < m_records.size() ? m_records.at(row) : nullptr;
}

QList<DeviceRecord*> DeviceModel::checkedDevices() const {
    QList<DeviceRecord*> checked;
    for (DeviceRecord* record : m_records) {
        if (record->checked) {
            checked.append(record);
        }
    }
    return checked;
}

void DeviceModel::allCheckBoxChecked(bool) {
    const bool checked = m_header->checkBox()->isChecked();
    for (DeviceRecord* record : m_records) {
        record->checked = checked;
    }
    if (!m_records.isEmpty()) {
        emit dataChanged(index(0, CheckColumn), index(rowCount() - 1, CheckColumn), {CheckedRole});
    }
}

void DeviceModel::followRowsInHeader() {
    const bool all =
        !m_records.isEmpty() && std::all_of(m_records.cbegin(), m_records.cend(),
                                            [](const DeviceRecord* record) { return record->checked; });
    m_header->checkBox()->setChecked(all);
}

void DeviceModel::retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void DeviceModel::releaseAll() {
    for (DeviceRecord* record : m_records) {
        record->release();
    }
    m_records.clear();
}
