import QtQuick
import QtQuick.Controls
import Zelvane

// The server chooser: a sheet at the window's bottom right (the sidebar stays visible) with the
// servers in ConnectionScreenModel's order and the latency test. A tap outside closes it.
Popup {
    id: chooser
    parent: Overlay.overlay
    width: parent ? parent.width - 120 : 0
    height: parent ? parent.height * 0.7 : 0
    x: parent ? parent.width - width : 0
    y: parent ? parent.height - height : 0
    modal: true
    dim: false
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    // Takes the focus when it opens, so Tab walks its rows and Escape closes it.
    focus: true
    onClosed: ConnectionScreenModel.closeChooser()

    Connections {
        target: ConnectionScreenModel
        function onChooserOpenChanged() {
            if (ConnectionScreenModel.chooserOpen) chooser.open()
            else chooser.close()
        }
    }

    background: Rectangle {
        color: Theme.surface
        radius: 16
        // Square bottom corners.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: Theme.surface }
    }

    contentItem: Item {
        Text {
            id: title
            objectName: "chooserTitle"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 20
            text: qsTr("Select Server")
            textFormat: Text.PlainText
            font: Theme.titleMedium.font
            color: Theme.textPrimary
        }
        ToolIconButton {
            objectName: "chooserCloseButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: title.verticalCenter
            iconName: "close"
            tooltip: qsTr("Close")
            onClicked: ConnectionScreenModel.closeChooser()
        }
        ListView {
            id: list
            objectName: "serverList"
            anchors.top: title.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: testButton.top
            anchors.margins: 20
            clip: true
            spacing: 8
            model: ConnectionScreenModel.servers
            delegate: Rectangle {
                id: row
                objectName: "serverRow"
                required property int index
                required property string name
                required property string latencyText
                required property string latencyColor
                required property bool selected
                width: ListView.view.width
                height: 56
                radius: 10
                color: selected ? Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.1) : Theme.surface
                border.width: selected ? 2 : Theme.inputBorderWidth
                border.color: selected ? Theme.success : Theme.inputBorder
                Accessible.role: Accessible.Button
                Accessible.name: name
                Accessible.description: latencyText
                Accessible.onPressAction: ConnectionScreenModel.chooseServer(index)
                activeFocusOnTab: true
                Keys.onReturnPressed: ConnectionScreenModel.chooseServer(index)
                Keys.onEnterPressed: ConnectionScreenModel.chooseServer(index)
                Keys.onSpacePressed: ConnectionScreenModel.chooseServer(index)

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    Text {
                        objectName: "serverRowName"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.name
                        textFormat: Text.PlainText
                        font: row.selected ? Theme.bodyMediumBold : Theme.bodyMedium.font
                        color: Theme.textPrimary
                    }
                    ServerLatencyBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.latencyText
                        tint: row.latencyColor
                    }
                }
                ConnectionIcon {
                    objectName: "serverRowCheck"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.selected
                    name: "tick"
                    size: 20
                    color: Theme.success
                }
                // Inside the row: the list clips at its edges.
                FocusRing { radius: 10; pressed: rowArea.pressed }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    onClicked: ConnectionScreenModel.chooseServer(row.index)
                }
            }
        }
        Button {
            id: testButton
            objectName: "testLatencyButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            enabled: !ConnectionScreenModel.latencyTesting
            text: ConnectionScreenModel.testButtonText
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: ConnectionScreenModel.testLatency()
            FocusRing { inset: -4; radius: 12 }
            contentItem: Row {
                spacing: 8
                BusyIndicator {
                    objectName: "latencyProgress"
                    visible: ConnectionScreenModel.latencyTesting
                    running: visible
                    width: 18; height: 18
                    anchors.verticalCenter: parent.verticalCenter
                }
                ConnectionIcon {
                    visible: !ConnectionScreenModel.latencyTesting
                    name: "speed"
                    size: 18
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: testButton.text
                    textFormat: Text.PlainText
                    font: Theme.bodyMediumBold
                    color: Theme.textOnPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            background: Rectangle {
                implicitHeight: 40
                radius: 8
                color: Theme.primary
                opacity: testButton.enabled ? 1 : 0.6
            }
        }
    }
}
