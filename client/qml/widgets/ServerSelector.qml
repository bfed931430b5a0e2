import QtQuick
import Zelvane

// The selected server's box: its name, its latency badge and a down arrow. Inactive (no
// reaction, the arrow dimmed) while `active` is false; a tap otherwise asks to open the chooser.
Rectangle {
    id: selector
    property string serverName
    property string latencyText
    property color latencyColor
    property bool active: true
    signal chooserRequested()

    width: 340
    height: 68
    radius: 12
    color: Theme.surface
    border.width: Theme.inputBorderWidth
    border.color: Theme.inputBorder
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Server")
    Accessible.description: serverName
    Accessible.onPressAction: if (selector.active) selector.chooserRequested()
    Keys.onSpacePressed: if (selector.active) selector.chooserRequested()
    Keys.onReturnPressed: if (selector.active) selector.chooserRequested()
    Keys.onEnterPressed: if (selector.active) selector.chooserRequested()

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: arrow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "selectedServerName"
            width: parent.width
            text: selector.serverName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.bodyMediumBold
            color: Theme.textPrimary
        }
        ServerLatencyBadge {
            objectName: "selectedServerLatency"
            text: selector.latencyText
            tint: selector.latencyColor
        }
    }
    ConnectionIcon {
        id: arrow
        objectName: "serverSelectorArrow"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "expand"
        size: 24
        color: Theme.secondary
        opacity: selector.active ? 1 : 0.3
    }
    FocusRing { inset: -4; radius: 16; pressed: area.pressed }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: selector.active
        cursorShape: Qt.PointingHandCursor
        onClicked: selector.chooserRequested()
    }
}
