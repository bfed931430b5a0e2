import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// One log entry: a card tinted in its level's colour with the round level icon, the level and
// module badges, the time, a copy button, a thin line and the message (plain text). A tap on
// the card or the copy button asks for a copy.
Rectangle {
    id: card
    property string level
    property string levelName
    property color levelColor
    property string module
    property string timeText
    property string message
    signal copyRequested()

    implicitHeight: content.implicitHeight + 24
    radius: Theme.cardRadius
    color: Qt.rgba(levelColor.r, levelColor.g, levelColor.b, 0.06)
    border.width: 1
    border.color: Qt.rgba(levelColor.r, levelColor.g, levelColor.b, 0.3)
    Accessible.role: Accessible.ListItem
    Accessible.name: levelName + " " + module + " " + timeText + " " + message

    TapHandler { onTapped: card.copyRequested() }

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                radius: 14
                color: Qt.rgba(card.levelColor.r, card.levelColor.g, card.levelColor.b, 0.15)
                LineIcon {
                    anchors.centerIn: parent
                    name: card.level
                    color: card.levelColor
                    size: 18
                }
            }
            Badge {
                text: card.levelName
                tint: card.levelColor
                strong: true
            }
            Badge {
                objectName: "logModule"
                text: card.module
                tint: Theme.secondary
                Layout.maximumWidth: 180
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "logTime"
                text: card.timeText
                textFormat: Text.PlainText
                font: Theme.labelSmall.font
                color: Theme.textSecondary
            }
            ToolIconButton {
                objectName: "copyLogButton"
                iconName: "copy"
                iconSize: 16
                implicitWidth: 28
                implicitHeight: 28
                tooltip: qsTr("Copy")
                onClicked: card.copyRequested()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Qt.rgba(card.levelColor.r, card.levelColor.g, card.levelColor.b, 0.2)
        }
        Text {
            objectName: "logMessage"
            Layout.fillWidth: true
            text: card.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }
    }
}
