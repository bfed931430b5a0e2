import QtQuick
import QtQuick.Layouts
import Zelvane

// The statistics page: the connection state in its colour, the tunnel's interface and the traffic
// totals, as the statistics model reads them from the application state.
Rectangle {
    objectName: "statisticsScreen"
    color: Theme.pageBackground

    ColumnLayout {
        anchors { fill: parent; margins: 24 }
        spacing: 16
        Text {
            objectName: "statisticsTitle"
            text: qsTr("Statistics")
            textFormat: Text.PlainText
            font: Theme.headlineMedium.font
            color: Theme.textPrimary
        }
        InfoCard {
            Layout.fillWidth: true
            StatRow {
                label: qsTr("Status")
                value: StatisticsModel.statusText
                valueColor: StatisticsModel.statusColor
                valueName: "statStatus"
            }
            StatRow { label: qsTr("Interface"); value: StatisticsModel.interfaceName; valueName: "statInterface" }
            StatRow { label: qsTr("Upload"); value: StatisticsModel.upload; valueName: "statUpload" }
            StatRow { label: qsTr("Download"); value: StatisticsModel.download; valueName: "statDownload" }
            StatRow { label: qsTr("Local IP"); value: StatisticsModel.localIp; valueName: "statLocalIp" }
            StatRow { label: qsTr("Cloud IP"); value: StatisticsModel.cloudIp; valueName: "statCloudIp"; last: true }
        }
        Item { Layout.fillHeight: true }
    }
}
