import QtQuick
import Zelvane

// A server's latency: a speed icon and the text, tinted in the latency's colour.
Rectangle {
    id: badge
    property string text
    property color tint

    implicitWidth: content.implicitWidth + 12
    implicitHeight: 20
    radius: 10
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.4)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4
        ConnectionIcon { anchors.verticalCenter: parent.verticalCenter; name: "speed"; size: 12; color: badge.tint }
        Text {
            objectName: "latencyText"
            anchors.verticalCenter: parent.verticalCenter
            text: badge.text
            textFormat: Text.PlainText
            color: badge.tint
            font: Theme.labelSmallBold
        }
    }
}
