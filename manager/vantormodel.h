#pragma once

#include <halvik/networkinterfaces.h>
#include <halvik/vantormap.h>

#include <QAbstractTableModel>
#include <QString>

#include <memory>
#include <vector>

namespace halvik {
class VantorManager;
}

/// The device table: one row per discovered Vantor (serial, IP), in the serials' byte order.
/// Editing an IP cell asks that device to change its address, then discovers again.
class VantorModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /// Discovers through every interface that can broadcast, port 4365.
    explicit VantorModel(QObject* parent);
    /// Discovers on this broadcast address and port; an empty address: through every interface.
    VantorModel(const QString& broadcastAddress, quint16 port, QObject* parent);
    ~VantorModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /// Runs a blocking 1500 ms discovery, replaces the snapshot, returns the device count.
    /// Through every interface, the list is read each time and the links are opened anew when
    /// it changed.
    int refresh();
    /// Address of a serial in the snapshot; empty text when the serial is not there.
    QString addressOf(const QString& serial) const;
    /// "Answered on eth0 10.1.0.1/24", flagged when the device's address lies outside that
    /// subnet; empty when the discovery did not go through interfaces.
    QString whereAnswered(const QString& serial) const;
    /// Why the last discovery could not run (the broadcast link failed); empty when it ran.
    QString linkError() const { return lastLinkError; }

signals:
    void editCompleted(QString);
    void showMessage(QString message, int delay);

private:
    /// Opens the discovery client when there is none; with followInterfaces, also when the
    /// interfaces that can broadcast are no longer those its links were opened for.
    bool ensureManager(bool followInterfaces);

    halvik::VantorMap devices;
    halvik::VantorInterfaces heardOn;
    std::unique_ptr<halvik::VantorManager> manager;
    /// The interfaces listed when the client was opened (through every interface only).
    std::vector<halvik::BroadcastInterface> interfacesInUse;
    std::string broadcastAddress;
    quint16 port;
    QString lastLinkError;
};
