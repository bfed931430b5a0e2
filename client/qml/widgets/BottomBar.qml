import QtQuick
import QtQuick.Controls
import Zelvane

// The short bar at the bottom of the window: the message bar's latest text, for 3 s.
Item {
    id: bar
    Rectangle {
        id: body
        objectName: "messageBar"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 }
        width: Math.min(bar.width - 48, label.implicitWidth + 32)
        height: 40
        radius: 6
        color: Theme.textPrimary
        opacity: 0
        visible: opacity > 0
        Accessible.role: Accessible.AlertMessage
        Accessible.name: label.text
        Text {
            id: label
            objectName: "messageBarText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, bar.width - 80)
            elide: Text.ElideRight
            text: MessageBar.text
            textFormat: Text.PlainText
            color: Theme.textOnPrimary
            font: Theme.bodyMedium.font
        }
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }
    Timer {
        id: hide
        interval: 3000
        onTriggered: body.opacity = 0
    }
    Connections {
        target: MessageBar
        function onShown() { body.opacity = 1; hide.restart() }
    }
}
