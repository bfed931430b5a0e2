import QtQuick
import Zelvane

PlaceholderScreen {
    objectName: "logsScreen"
    title: qsTr("Logs")
}
